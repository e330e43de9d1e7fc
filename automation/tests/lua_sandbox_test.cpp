/*
 * Feeds Lua source to the sandbox and compares the exact text that comes back, be it a result or
 * an error. Most tests go through run_chunk, which creates a sandbox, loads, calls and reads the
 * counters in that order and hands back a RunResult, so no Lua state is shared between those runs.
 * The LuaLimits passed in decide which limit can end a run. Tests that need a host function or two
 * calls on one state drive LuaSandbox directly, and the world-script tests check sources that are
 * compiled but not executed.
 */
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "corvalen/automation/lua_sandbox.h"

namespace corvalen::automation {
namespace {

// Runs `source` as a chunk in a fresh sandbox and returns its first result
// as text (empty when it returns none or a non-string).
struct RunResult {
    // Failures to create, load and call all land in the error side; the text's prefix, such as
    // "syntax error:" or "memory error:", tells them apart.
    std::expected<std::string, std::string> value;
    // Both counters stay 0 when creating or loading fails, because they are read only after the
    // call.
    std::uint64_t instructions = 0;
    std::size_t memory = 0;
};

// A time limit no test run reaches: tests that are not about the clock must
// not depend on the speed or load of the machine.
constexpr LuaLimits kNoTimeLimit{.time = std::chrono::seconds(3600)};
// The defaults, for tests in which the clock has to end the run.
constexpr LuaLimits kSystemLimits{};

// The sandbox is a local, so everything a test wants to see must be copied into the result before
// returning.
RunResult run_chunk(const std::string& source, const LuaLimits& limits = kNoTimeLimit) {
    auto sandbox = LuaSandbox::create(limits);
    if (!sandbox) return {std::unexpected(sandbox.error())};
    RunResult result{std::string()};
    if (auto loaded = sandbox->load(source, "test"); !loaded) {
        result.value = std::unexpected(loaded.error());
        return result;
    }
    auto called = sandbox->call(0, 1);
    // Read before the error check, so that a run stopped by a limit still reports what it used.
    result.instructions = sandbox->instruction_count();
    result.memory = sandbox->memory_in_use();
    if (!called) {
        result.value = std::unexpected(called.error());
        return result;
    }
    lua_State* L = sandbox->state();
    std::size_t length = 0;
    // The type is checked first because lua_tolstring also accepts numbers and converts them. For
    // a non-string the length stays 0, so a chunk returning 5 gives "" and not "5"; scripts here
    // call tostring where a number matters.
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : "";
    // Copied before the pop, since the pointer is only good while the string is on the stack, and
    // with its length, since Lua strings may contain zero bytes.
    result.value = std::string(text, length);
    lua_pop(L, 1);
    return result;
}

// Only the start is fixed: the traceback after it depends on the script and on where it was
// stopped.
constexpr std::string_view kLimitPrefix = "runtime error: Lua execution limit exceeded\nstack traceback:";

// The ASSERT leaves this helper only, so the calling test goes on with its own checks. Its message
// dereferences the value just when the assertion fails, which is when there is one.
void expect_limit_error(const RunResult& result) {
    ASSERT_FALSE(result.value.has_value()) << *result.value;
    const std::string& text = result.value.error();
    EXPECT_TRUE(text.starts_with(kLimitPrefix)) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
}

// Looking names up through _G turns a missing global into "nil" instead of an error. The expected
// text follows the order of the two lists, so a name added to one must be added to the other at
// the same place.
TEST(LuaSandbox, OnlyTheAllowedLibrariesAndFunctionsAreReachable) {
    auto result = run_chunk(R"lua(
        local out = {}
        for _, name in ipairs({"dofile", "loadfile", "load", "require", "collectgarbage",
                               "pcall", "xpcall", "print", "os", "io", "coroutine",
                               "package", "debug"}) do
            out[#out + 1] = name .. "=" .. type(_G[name])
        end
        for _, name in ipairs({"string", "table", "math", "utf8", "assert", "error", "warn",
                               "setmetatable", "getmetatable", "pairs", "tostring"}) do
            out[#out + 1] = name .. "=" .. type(_G[name])
        end
        return table.concat(out, " ")
    )lua");
    ASSERT_TRUE(result.value.has_value()) << result.value.error();
    EXPECT_EQ(*result.value,
              "dofile=nil loadfile=nil load=nil require=nil collectgarbage=nil pcall=nil "
              "xpcall=nil print=nil os=nil io=nil coroutine=nil package=nil debug=nil "
              "string=table table=table math=table utf8=table assert=function error=function "
              "warn=function setmetatable=function getmetatable=function pairs=function "
              "tostring=function");
}

TEST(LuaSandbox, CallingARemovedFunctionEndsTheRun) {
    auto result = run_chunk("print('hello')");
    ASSERT_FALSE(result.value.has_value());
    // "test" is the chunk name given to load in run_chunk, and 1 the line of the call. The exact
    // comparison also shows that an error raised by Lua itself carries no traceback.
    EXPECT_EQ(result.value.error(), "runtime error: test:1: attempt to call a nil value (global 'print')");
}

// Strings and numbers appear as their own text, other values only by type. error adds the position
// to string messages at its default level, so 'boom' gains "test:1:" while level 0 and the number
// 42 do not. The __tostring row loops forever if called, so its plain text shows that the
// metamethod was not used.
TEST(LuaSandbox, ErrorValuesAreRenderedWithoutRunningAuthorCode) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"error('boom')", "runtime error: test:1: boom"},
        {"error('boom', 0)", "runtime error: boom"},
        {"error(42)", "runtime error: 42"},
        {"error({})", "runtime error: (error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() while true do end end}))",
         "runtime error: (error object is a table value)"},
        {"error()", "runtime error: (error object is a nil value)"},
        {"local x = nil; return x.y", "runtime error: test:1: attempt to index a nil value (local 'x')"},
    };
    for (const auto& c : cases) {
        auto result = run_chunk(c.source);
        ASSERT_FALSE(result.value.has_value()) << c.source;
        EXPECT_EQ(result.value.error(), c.text) << c.source;
    }
}

TEST(LuaSandbox, EndlessLoopStopsAtTheInstructionLimit) {
    auto result = run_chunk("while true do end");
    expect_limit_error(result);
    // The 1000th hook call reaches the limit and continues; the 1001st stops.
    EXPECT_EQ(result.instructions, kLuaInstructionLimit + kLuaHookInterval);
}

TEST(LuaSandbox, EndlessLoopStopsAtTheTimeLimit) {
    // The largest count puts the instruction limit out of reach, leaving the default time limit to
    // end the loop.
    auto result = run_chunk("while true do end", LuaLimits{.instructions = UINT64_MAX});
    expect_limit_error(result);
}

TEST(LuaSandbox, WorkBelowTheInstructionLimitCompletes) {
    // A numeric for loop costs one instruction per round.
    auto result = run_chunk("local n = 0 for i = 1, 200000 do n = i end return tostring(n)");
    ASSERT_TRUE(result.value.has_value()) << result.value.error();
    EXPECT_EQ(*result.value, "200000");
}

// The handler starts only when the limit error unwinds the first loop, and it then loops forever
// itself. The run must still end, and with the limit error.
TEST(LuaSandbox, ToBeClosedHandlersCannotOutliveTheLimit) {
    auto result = run_chunk(R"lua(
        local guard <close> = setmetatable({}, {__close = function() while true do end end})
        while true do end
    )lua");
    expect_limit_error(result);
}

TEST(LuaSandbox, UnboundedAllocationStopsAtTheMemoryLimit) {
    // Three ways to grow: one string that doubles, a single library call asking for 1 << 30 bytes,
    // and many strings of about 64 KiB that the table keeps reachable, so that collecting garbage
    // cannot help.
    const char* sources[] = {
        "local s = 'x' while true do s = s .. s end",
        "return string.rep('x', 1 << 30)",
        "local t = {} local i = 0 while true do i = i + 1 t[i] = string.rep('x', 65536) .. i end",
    };
    for (const char* source : sources) {
        auto result = run_chunk(source);
        ASSERT_FALSE(result.value.has_value()) << source;
        EXPECT_EQ(result.value.error(), "memory error: not enough memory") << source;
        EXPECT_LE(result.memory, kLuaMemoryLimit) << source;
    }
}

TEST(LuaSandbox, BacktrackingPatternStopsAtTheTimeLimit) {
    // Single library calls that backtrack for minutes: no Lua instruction
    // runs while they search, so only the clock check inside the matcher
    // ends them. Method calls reach the same functions.
    const char* calls[] = {
        "string.find(s, '.-.-.-.-.-.-.-b')",
        "string.match(s, '(.-)(.-)(.-)(.-)(.-)(.-)b')",
        "s:find('a*a*a*a*a*a*a*b')",
        "s:gsub('.-.-.-.-.-.-.-b', '')",
        "for _ in s:gmatch('.-.-.-.-.-.-.-b') do end",
        "string.find(s, '(.-)%1%1%1b')",
        "string.find(string.rep('(', 20000), '.-.-.-%b()')",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // The subject holds no 'b', so a pattern ending in b fails only after trying the ways to
        // share out 20000 characters. The %b() case brings its own subject of opening brackets
        // that are never closed.
        auto result = run_chunk(std::string("local s = string.rep('a', 20000) ") + call, kSystemLimits);
        expect_limit_error(result);
        // Both limits give the same error text; a count below the instruction limit shows that the
        // clock ended the run.
        EXPECT_LT(result.instructions, kLuaInstructionLimit);
    }
}

TEST(LuaSandbox, LongTableLibraryLoopsStopAtTheTimeLimit) {
    // The tables are empty and only claim a huge length, so the time goes into library loops.
    // rawlen as __index and math.type as comparator are C functions, which keeps Lua instructions
    // out of the loops; rawlen answers 0, a value concat and gsub accept. The numbers just pass
    // the libraries' range checks: moving 1..maxinteger - 1 to 2 ends at maxinteger, and (1 << 31)
    // - 2 is the longest length sort takes.
    const char* sources[] = {
        "table.move({}, 1, math.maxinteger - 1, 2)",
        "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end})\n"
        "table.insert(t, 1, 'x')",
        "local t = setmetatable({}, {__len = function() return math.maxinteger - 1 end})\n"
        "table.remove(t, 1)",
        "local t = setmetatable({}, {__index = rawlen})\n"
        "return table.concat(t, '', 1, math.maxinteger - 1)",
        "local t = setmetatable({}, {__len = function() return (1 << 31) - 2 end})\n"
        "table.sort(t, math.type)",
        "local t = setmetatable({}, {__index = rawlen})\n"
        "string.gsub(string.rep('a', 4000000), 'a', t)",
    };
    for (const char* source : sources) {
        auto result = run_chunk(source, kSystemLimits);
        SCOPED_TRACE(source);
        expect_limit_error(result);
        EXPECT_LT(result.instructions, kLuaInstructionLimit);
    }
}

TEST(LuaSandbox, FinalisersCannotBeSet) {
    auto refused = run_chunk("setmetatable({}, {__gc = function() while true do end end})");
    ASSERT_FALSE(refused.value.has_value());
    EXPECT_TRUE(refused.value.error().starts_with(
        "runtime error: __gc metamethods are not allowed\nstack traceback:"))
        << refused.value.error();

    // Other metatable fields keep working: the missing key a reaches __index and gives "a!", and
    // getmetatable answers with the __metatable field instead of the table.
    auto allowed = run_chunk(R"lua(
        local t = setmetatable({}, {__index = function(_, k) return k .. "!" end})
        local locked = setmetatable({}, {__metatable = "locked"})
        return t.a .. " " .. getmetatable(locked)
    )lua");
    ASSERT_TRUE(allowed.value.has_value()) << allowed.value.error();
    EXPECT_EQ(*allowed.value, "a! locked");

    auto protected_metatable =
        run_chunk("setmetatable(setmetatable({}, {__metatable = 1}), {})");
    ASSERT_FALSE(protected_metatable.value.has_value());
    EXPECT_EQ(protected_metatable.value.error(), "runtime error: test:1: cannot change a protected metatable");
}

TEST(LuaSandbox, WarningsWriteNothing) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // In standard Lua '@on' is the control message that switches warnings on, so the second call
    // would be the one to print.
    auto result = run_chunk("warn('@on') warn('visible?') return 'done'");
    // Both captures end before the first assertion that can leave the test, so the streams are
    // restored either way.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(result.value.has_value()) << result.value.error();
    EXPECT_EQ(*result.value, "done");
}

TEST(LuaSandbox, HostErrorsCarryATraceback) {
    auto sandbox = LuaSandbox::create();
    ASSERT_TRUE(sandbox.has_value());
    lua_State* L = sandbox->state();
    // The lambda has no return statement, so it relies on raise_sandbox_error not returning.
    lua_pushcfunction(L, [](lua_State* state) -> int { raise_sandbox_error(state, "emit limit"); });
    lua_setglobal(L, "refuse");
    ASSERT_TRUE(sandbox->load("refuse()", "test").has_value());
    auto called = sandbox->call(0, 0);
    ASSERT_FALSE(called.has_value());
    EXPECT_TRUE(called.error().starts_with("runtime error: emit limit\nstack traceback:\n"))
        << called.error();
    EXPECT_TRUE(called.error().ends_with("\n"));

    // A later error of Lua code in the same state has no traceback.
    ASSERT_TRUE(sandbox->load("error('plain', 0)", "test").has_value());
    auto plain = sandbox->call(0, 0);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "runtime error: plain");
}

TEST(LuaSandbox, BinaryChunksAreRefused) {
    // A binary chunk made by a plain Lua state of the same version.
    lua_State* plain = luaL_newstate();
    luaL_openlibs(plain);
    // The dumped function stays on the stack as a string and is read with its length, since
    // bytecode contains zero bytes.
    ASSERT_EQ(luaL_dostring(plain, "return string.dump(function() return 1 end)"), LUA_OK);
    std::size_t length = 0;
    const char* bytes = lua_tolstring(plain, -1, &length);
    const std::string binary(bytes, length);
    // Closing frees the string behind bytes, so the copy above has to come first.
    lua_close(plain);

    auto sandbox = LuaSandbox::create();
    ASSERT_TRUE(sandbox.has_value());
    auto loaded = sandbox->load(binary, "test");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), "syntax error: attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(run_world_script(binary).error(),
              "syntax error: attempt to load a binary chunk (mode is 't')");
}

// Run for real, these sources would loop, exhaust memory or raise; passing means they were only
// compiled. Empty source is a valid chunk too.
TEST(WorldScript, IsCompiledAndNeverRun) {
    struct Case {
        std::string source;
        bool passes;
    };
    const Case cases[] = {
        {"", true},
        {"while true do end", true},
        {"local s = 'x' while true do s = s .. s end", true},
        {"error('never raised')", true},
        {"return function(x) return x + 1 end", true},
    };
    for (const auto& c : cases) {
        auto checked = run_world_script(c.source);
        EXPECT_EQ(checked.has_value(), c.passes) << c.source;
    }
}

TEST(WorldScript, SyntaxErrorsNameTheChunk) {
    auto checked = run_world_script("local x = = 1");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "syntax error: world-script:1: unexpected symbol near '='");

    auto second_line = run_world_script("local a = 1\nif a then");
    ASSERT_FALSE(second_line.has_value());
    EXPECT_EQ(second_line.error(), "syntax error: world-script:2: 'end' expected near <eof>");
}

TEST(WorldScript, SourceLimitCountsBytes) {
    // A comment of exactly the limit compiles; one byte more is refused
    // before any state is built.
    std::string at_limit = "--" + std::string(kLuaSourceLimit - 2, 'x');
    EXPECT_TRUE(run_world_script(at_limit).has_value());
    at_limit.push_back('x');
    // This refusal has no "syntax error:" prefix, unlike those of the compiler.
    EXPECT_EQ(run_world_script(at_limit).error(), "Lua source上限超過");

    // Multi-byte characters count by their bytes.
    std::string japanese = "--";
    while (japanese.size() + 3 <= kLuaSourceLimit) japanese += "あ";
    // The character takes three bytes in UTF-8, so 0 to 2 bytes are left over. With a limit of
    // 100, for instance, 2 + 32 × 3 = 98 bytes would leave 2 to fill.
    const std::size_t spare = kLuaSourceLimit - japanese.size();
    japanese += std::string(spare, 'x');
    EXPECT_EQ(japanese.size(), kLuaSourceLimit);
    EXPECT_TRUE(run_world_script(japanese).has_value());
    japanese += "あ";
    EXPECT_EQ(run_world_script(japanese).error(), "Lua source上限超過");
}

}  // namespace
}  // namespace corvalen::automation
