// The sandbox replaces Lua's pattern functions and some table functions with
// versions that watch the clock. They must behave exactly like the library
// they replace: every case here runs in the sandbox and in a plain Lua state
// and the two transcripts must be equal.

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "corvalen/automation/lua_sandbox.h"

namespace corvalen::automation {
namespace {

// Runs Lua snippets twice, once in a stock state and once through LuaSandbox, and compares the
// texts that come back. The behaviour tests join the shared transcript helpers with calls of their
// own, and each add() turns one call's results into one transcript line. The error tests run one
// failing call at a time and compare messages instead. No expected values are written down: the
// linked Lua library is the reference, so a change of its behaviour changes what the sandbox has
// to match.
std::string plain_lua(const std::string& source) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string out;
    // When loading or running fails, the message is on top of the stack, where a successful run
    // leaves its one result, so the read below serves both outcomes. The = in the chunk name makes
    // Lua show it as plain test in positions such as test:1:.
    if (luaL_loadbuffer(L, source.data(), source.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        out = "error: ";
    }
    const char* text = lua_tostring(L, -1);
    // The text belongs to the state and must be copied before lua_close frees it. A value that is
    // neither string nor number gives a null pointer, which becomes an empty text.
    out += text ? text : "";
    lua_close(L);
    return out;
}

// Loads the source under the name test and calls it with no arguments for one result. A failure at
// any stage comes back as text, so tests can compare it like a result. After error: follows the
// sandbox's own wording, which names a kind such as runtime error:.
std::string sandboxed_lua(const std::string& source) {
    // These transcripts are about results, not limits: a loaded machine
    // must not turn them into time-outs.
    auto sandbox = LuaSandbox::create({.time = std::chrono::seconds(3600)});
    if (!sandbox) return "no sandbox: " + sandbox.error();
    if (auto loaded = sandbox->load(source, "test"); !loaded) return "error: " + loaded.error();
    if (auto called = sandbox->call(0, 1); !called) return "error: " + called.error();
    const char* text = lua_tostring(sandbox->state(), -1);
    return text ? text : "";
}

// Start of a chunk, to be followed by calls to add() and a final return that joins out. The count
// in front keeps nils visible: finding (h)(e) in hello gives 4:1|2|h|e, a failed match gives
// 1:nil, and a call with no results gives 0:.
constexpr const char* kTranscriptHelpers = R"lua(
    local out = {}
    local function add(...)
        local n = select('#', ...)
        local parts = {}
        for i = 1, n do parts[i] = tostring((select(i, ...))) end
        out[#out + 1] = n .. ":" .. table.concat(parts, "|")
    end
)lua";

// Runs each subject and pattern from five start positions: -3 counts from the end, 0 acts as 1,
// and 100 lies past the end of these subjects. The gsub calls then cover each kind of replacement.
// With a function or table, false or nil keeps the matched text, so l = false leaves an l in place
// while o = 0 writes a 0.
TEST(GuardedLibrary, PatternFunctionsMatchTheLibrary) {
    const std::string source = std::string(kTranscriptHelpers) + R"lua(
        local cases = {
            {"hello world", "o w"}, {"hello world", "l+"}, {"hello", "(h)(e)"},
            {"hello", "()ll()"}, {"  trim me  ", "^%s*(.-)%s*$"}, {"key=value", "(%w+)=(%w+)"},
            {"THE (quick) fox", "%((%a+)%)"}, {"f(a(b)c)d", "%b()"}, {"THE (quick) fox", "%f[%a]%a+"},
            {"abcabc", "(abc)%1"}, {"a.b.c", "%."}, {"a.b.c", "."}, {"", ".*"}, {"abc", ""},
            {"a1b2c3", "%d"}, {"a1b2c3", "[%a]"}, {"a-b-c", "[a-b]"}, {"x^y", "[^x]"},
            {"x]y", "[]]"}, {"aaa", "a-b"}, {"aaab", "a-b"}, {"aaa", "a?a?a?a"}, {"hello", "l*"},
            {"hello", "$"}, {"he$llo", "e$l"}, {"hello", "^h"}, {"hello", "^e"},
            {"a,b,,c", "([^,]*)"}, {"abc\0def", "c\0d"}, {"r\195\169sum\195\169", "[\128-\255]+"},
            {"CamelCaseWord", "%u%l+"}, {"x = 10, y = 20", "(%w+)%s*=%s*(%d+)"},
            {"[[x]]", "%[(.-)%]"}, {"tab\there", "%c"}, {"A-Z", "[%-]"}, {"abc", "[^%a]"},
            {"one two  three", "%S+"}, {"0x1F", "%x+"}, {"a+b", "a+b"}, {"aab", "a*()b"},
            {"THE END", "%f[%w]%w+%f[%W]"}, {"((a))", "%b()%b()"}, {"abba", "(a)(b)%2%1"},
        }
        for _, c in ipairs(cases) do
            local s, p = c[1], c[2]
            for _, init in ipairs({1, 2, -3, 0, 100}) do
                add(string.find(s, p, init))
                add(string.match(s, p, init))
                for a, b in string.gmatch(s, p, init) do add(a, b) end
            end
            add(string.find(s, p, 1, true))
            add(string.gsub(s, p, "<%0>"))
            add(string.gsub(s, p, "%%", 2))
            add(string.gsub(s, p, "[%1]"))
            add(string.gsub(s, p, function(x) return tostring(x) .. "!" end))
            add(string.gsub(s, p, function() return false end))
            add(string.gsub(s, p, {hello = "HI", o = 0, l = false, a = "A"}))
            add(s:gsub(p, "-"))
            add(s:find(p))
        end
        return table.concat(out, "\n")
    )lua";
    const std::string expected = plain_lua(source);
    // An error here means the transcript chunk itself failed in stock Lua, so there is nothing to
    // compare with and the test stops with the message.
    ASSERT_FALSE(expected.starts_with("error: ")) << expected;
    EXPECT_EQ(sandboxed_lua(source), expected);
}

TEST(GuardedLibrary, PatternErrorsMatchTheLibrary) {
    // Besides malformed patterns and bad arguments, two entries aim at the matcher's own limits:
    // 33 position captures are one more than Lua's usual 32, and 300 optional items in a row
    // recurse too deeply.
    const char* calls[] = {
        "string.find('a', '%')",
        "string.find('a', '[a')",
        "string.find('a', '[a%')",
        "string.match('a', '(a')",
        "string.match('a', 'a)')",
        "string.find('a', '%b')",
        "string.find('a', '%fa')",
        "string.find('a', '%1')",
        "string.find('aa', '(a)%2')",
        "string.gsub('a', 'a', '%2')",
        "string.gsub('a', 'a', '%x')",
        "string.gsub('a', 'a', {a = {}})",
        "string.gsub('a', 'a', true)",
        "string.gsub('a', '(a', '%1')",
        "string.find('a', string.rep('()', 33))",
        "string.match(string.rep('a', 300), string.rep('a?', 300))",
        "string.find({}, 'a')",
        "string.gmatch('a', 'a', 'x')",
        "string.find('a', 'a', 'x')",
    };
    for (const char* call : calls) {
        // pcall catches the error, so plain_lua returns the bare message without its own prefix.
        // If stock Lua accepts the call, the text is no error, and the comparison below fails
        // because the sandbox raises no such message.
        const std::string expected =
            plain_lua(std::string("local ok, e = pcall(function() return ") + call +
                      " end) return ok and 'no error' or e");
        const std::string actual = sandboxed_lua(std::string("return ") + call);
        EXPECT_EQ(actual, "error: runtime error: " + expected) << call;
    }
}

// dump takes an explicit length so that slots past the end show too: after the first insert it
// gives 1,2,3,4,nil. The two moves overlap in opposite directions; moving 1..3 to 3 must give
// 1,2,1,2,3, which needs copying from the back. The proxy holds no elements, so 10 20 30 40
// appears only if __index and __len are honoured. Sorting zero or one element accepts 5 as
// comparator, since Lua checks it only when there is something to compare.
TEST(GuardedLibrary, TableFunctionsMatchTheLibrary) {
    const std::string source = std::string(kTranscriptHelpers) + R"lua(
        local function dump(t, n)
            local parts = {}
            for i = 1, n do parts[i] = tostring(t[i]) end
            return table.concat(parts, ",")
        end
        local t = {1, 2, 3}
        table.insert(t, 4) add(dump(t, 5))
        table.insert(t, 1, 0) add(dump(t, 6))
        table.insert(t, #t + 1, 9) add(dump(t, 7))
        add(table.remove(t)) add(dump(t, 7))
        add(table.remove(t, 1)) add(dump(t, 7))
        add(table.remove({})) add(table.remove({}, 0))
        add(table.remove(t, #t + 1)) add(dump(t, 7))
        local m = table.move({1, 2, 3, 4, 5}, 2, 4, 1) add(dump(m, 5))
        m = table.move({1, 2, 3, 4, 5}, 1, 3, 3) add(dump(m, 6))
        local dest = table.move({1, 2, 3}, 1, 3, 2, {}) add(dump(dest, 4))
        add(table.move({}, 3, 1, 1) ~= nil)
        add(table.concat({}), table.concat({1, "a", 2.5}, "-"), table.concat({1, 2, 3}, ", ", 2, 3))
        add(table.concat({1, 2, 3}, "", 3, 2))
        add(table.unpack({1, 2, 3})) add(table.unpack({1, 2, 3}, 2)) add(table.unpack({1, 2, 3}, 2, 5))
        add(table.unpack({}, 3, 1))
        local proxy = setmetatable({}, {
            __index = function(_, i) return i * 10 end,
            __len = function() return 4 end,
        })
        add(table.concat(proxy, " ")) add(table.unpack(proxy))
        local s = {5, 3, 8, 1, 9, 2, 7}
        table.sort(s) add(dump(s, 7))
        table.sort(s, function(a, b) return a > b end) add(dump(s, 7))
        local words = {"pear", "Apple", "fig", "banana"}
        table.sort(words) add(dump(words, 4))
        table.sort({}, 5) table.sort({1}, 5)
        local big = {}
        for i = 1, 500 do big[i] = (i * 7919) % 1000 end
        table.sort(big) add(big[1], big[250], big[500])
        return table.concat(out, "\n")
    )lua";
    const std::string expected = plain_lua(source);
    ASSERT_FALSE(expected.starts_with("error: ")) << expected;
    EXPECT_EQ(sandboxed_lua(source), expected);
}

TEST(GuardedLibrary, TableErrorsMatchTheLibrary) {
    // Both moves would run past math.maxinteger, so the range has to be checked before copying
    // starts. Comparing a number with a string names the two types in the order they were
    // compared, which ties the sort to the library's order of comparisons as well.
    const char* calls[] = {
        "table.insert({}, 1, 2, 3)",
        "table.insert({}, 5, 1)",
        "table.insert(1, 2)",
        "table.remove({1}, 5)",
        "table.move({}, 1, math.maxinteger, 2)",
        "table.move({}, 1, 2, math.maxinteger)",
        "table.concat({1, {}, 3})",
        "table.concat(5)",
        "table.unpack({}, 1, 1e8)",
        "table.sort({3, 2, 1}, 5)",
        "table.sort({3, 1, 'a'})",
        "table.sort(7)",
    };
    for (const char* call : calls) {
        const std::string expected =
            plain_lua(std::string("local ok, e = pcall(function() return ") + call +
                      " end) return ok and 'no error' or e");
        const std::string actual = sandboxed_lua(std::string("return ") + call);
        // The first prefix comes from sandboxed_lua and the second from the sandbox; the rest must
        // equal the stock message, including any position in it.
        EXPECT_EQ(actual, "error: runtime error: " + expected) << call;
    }
}

}  // namespace
}  // namespace corvalen::automation
