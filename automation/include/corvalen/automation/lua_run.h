#pragma once
// One run of an automation's Lua: a world script that may emit actions,
// events and log lines, or a predicate that yields a boolean.
//
// Each run builds its own sandbox, installs the script API (the global
// tables `emit`, `policy`, `world`, `state`, `session` and `event`), runs
// the chunk and hands back what the script produced. It changes nothing:
// every value the script can read is a copy, and what it emits is only
// collected for the caller to carry out.

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/automation/lua_sandbox.h"
#include "corvalen/protocol/json.h"

namespace corvalen::automation {

// Outputs one run may emit, actions, events and log lines together.
inline constexpr std::size_t kLuaEmitLimit = 32;
// Longest log line, in bytes.
inline constexpr std::size_t kLuaLogTextLimit = 4096;

inline constexpr std::string_view kWorldPredicateChunkName = "world-predicate";

enum class LuaRunMode { Script, Predicate };

struct LuaRunOutput {
    // Emitted actions, and events as {"event": ..., "type": "event.emit"},
    // in emission order.
    std::vector<Json> actions;
    // {"audience", "message", "owner", "script_id"} per log line.
    std::vector<Json> logs;
    // Set in predicate mode only.
    std::optional<bool> predicate;
};

// `script` is a `lua_scripts` entry (`source`, `allowed_actions`,
// `audience`, `id`, `owner`); `context` the Lua context of the runtime
// (`document.objects`, `variables`, `characters`); `event` the event being
// handled (`type`, `payload`); of `policy` only `objects` is read. Failures
// are the text shown to the author. `limits` are widened or narrowed only by
// tests.
std::expected<LuaRunOutput, std::string> run_automation_lua(const Json& script, const Json& context, const Json& event,
                                                            const Json& policy, LuaRunMode mode,
                                                            const LuaLimits& limits = {});

// The syntax check of a script that predicate conditions name: compiled the
// way a predicate run loads it (as an expression first, then as a chunk
// named "world-predicate"), never run.
std::expected<void, std::string> run_world_predicate(std::string_view source);

// Ids of the scripts that "lua.predicate" conditions of the document's
// automations name and that no automation names as its `script_id`: the
// world check compiles these with run_world_predicate, every other script
// with run_world_script.
std::set<std::string, std::less<>> predicate_only_script_ids(const Json& document);

}  // namespace corvalen::automation
