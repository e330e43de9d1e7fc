#pragma once
// A small language for the tests of Lua runs: JSON from text, script
// entries, one-call runs and the shape of raised errors.

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/automation/lua_run.h"
#include "corvalen/protocol/json.h"

namespace corvalen::automation::testing {

inline Json json(std::string_view text) {
    auto parsed = parse_json_value(text);
    if (!parsed) {
        ADD_FAILURE() << "bad fixture JSON: " << json_error_text(parsed.error()) << "\n" << text;
        return nullptr;
    }
    return std::move(*parsed);
}

// A time limit no test run reaches, so that results never depend on the
// speed or load of the machine.
inline constexpr LuaLimits kNoTimeLimit{.time = std::chrono::seconds(3600)};

// A script entry with the given source and allowed actions.
inline Json script_entry(std::string_view source, Json allowed = Json::array({"event.emit"})) {
    return Json::object({{"id", "s1"}, {"source", std::string(source)}, {"allowed_actions", std::move(allowed)}});
}

struct LuaCall {
    Json script;
    Json context = Json::object();
    Json event = Json::object({{"type", "custom.test"}});
    Json policy = Json::object();
    LuaRunMode mode = LuaRunMode::Script;
    LuaLimits limits = kNoTimeLimit;

    std::expected<LuaRunOutput, std::string> go() const {
        return run_automation_lua(script, context, event, policy, mode, limits);
    }
};

inline std::expected<LuaRunOutput, std::string> run_script(std::string_view source,
                                                           Json allowed = Json::array({"event.emit"})) {
    return LuaCall{script_entry(source, std::move(allowed))}.go();
}

// What a script handed to emit.event converted to, or the error.
inline std::expected<Json, std::string> emitted_value(std::string_view expression, const Json& payload = nullptr) {
    LuaCall run{script_entry("emit.event(" + std::string(expression) + ")")};
    run.event["payload"] = payload;
    auto ran = run.go();
    if (!ran) return std::unexpected(ran.error());
    if (ran->actions.size() != 1) return std::unexpected(std::string("no single action"));
    return ran->actions[0]["event"];
}

// An error raised by an API function: its text, then the traceback.
inline ::testing::AssertionResult is_raised(const std::expected<LuaRunOutput, std::string>& result,
                                            std::string_view text) {
    if (result) return ::testing::AssertionFailure() << "the run succeeded";
    const std::string expected = "runtime error: " + std::string(text) + "\nstack traceback:";
    if (!result.error().starts_with(expected) || !result.error().ends_with("\n")) {
        return ::testing::AssertionFailure() << "error was: " << result.error();
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult is_raised(const std::expected<Json, std::string>& result, std::string_view text) {
    if (result) return ::testing::AssertionFailure() << "converted to " << to_compact_json(*result);
    const std::string expected = "runtime error: " + std::string(text) + "\nstack traceback:";
    if (!result.error().starts_with(expected)) return ::testing::AssertionFailure() << "error was: " << result.error();
    return ::testing::AssertionSuccess();
}

}  // namespace corvalen::automation::testing
