// One automation script run against the same source in a plain Lua 5.4
// state: the cost of the sandbox (its limits, hook and guarded library
// functions) and of the script API around the run. The pair of the ratio
// table is the run against plain Lua with the same count hook (while any
// count hook is set, Lua sends every instruction through its hook path),
// within a tenth; the three are measured in turns, thirty times each.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <string>

#include "corvalen/automation/lua_run.h"
#include "corvalen/protocol/json.h"
#include "fixtures/in_turns_main.h"

namespace {

// 10,000 iterations of arithmetic and table writes, then one action.
constexpr const char* kSource = R"lua(
local t = {}
local sum = 0
for i = 1, 10000 do
  sum = sum + i * 2 - (i % 7)
  t[i % 100 + 1] = sum
end
emit.action({type = "audio.play", asset_id = "a", value = sum})
)lua";

void BM_RunAutomationLua(benchmark::State& state) {
    const corvalen::Json script = {
        {"id", "s"}, {"source", kSource}, {"allowed_actions", corvalen::Json::array({"audio.play"})}};
    const corvalen::Json context = {{"variables", {{"session", {{"hp", 5}}}}}};
    const corvalen::Json event = {{"type", "custom.bench"}, {"payload", {{"n", 1}}}};
    const corvalen::Json policy = corvalen::Json::object();
    // The run's time limit is read on the monotonic clock, and on a loaded
    // machine a run of a millisecond can wait longer than 100 ms for a core.
    // The clock is read as often whatever the limit, so a longer one keeps
    // the measurement and stops such waits from failing it.
    corvalen::automation::LuaLimits limits;
    limits.time = std::chrono::seconds(60);
    for (auto _ : state) {
        auto ran = corvalen::automation::run_automation_lua(script, context, event, policy,
                                                            corvalen::automation::LuaRunMode::Script, limits);
        if (!ran || ran->actions.size() != 1) state.SkipWithError("the run failed");
        benchmark::DoNotOptimize(ran);
    }
}
BENCHMARK(BM_RunAutomationLua)->Repetitions(30)->MinTime(0.05);

int noop_emit(lua_State*) { return 0; }
void noop_hook(lua_State*, lua_Debug*) {}

// A fresh state with the same libraries, the same source and a no-op emit;
// with Arg(1), also a count hook every 1000 instructions that does nothing,
// as the sandbox's instruction limit needs one.
void BM_PlainLua(benchmark::State& state) {
    const bool hooked = state.range(0) != 0;
    for (auto _ : state) {
        lua_State* L = luaL_newstate();
        if (hooked) lua_sethook(L, noop_hook, LUA_MASKCOUNT, 1000);
        luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
        luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
        luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
        luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
        luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
        lua_settop(L, 0);
        lua_newtable(L);
        lua_pushcfunction(L, noop_emit);
        lua_setfield(L, -2, "action");
        lua_setglobal(L, "emit");
        if (luaL_loadbufferx(L, kSource, std::char_traits<char>::length(kSource), "=bench", "t") != LUA_OK ||
            lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError("the plain run failed");
        }
        lua_close(L);
    }
}
BENCHMARK(BM_PlainLua)->Arg(0)->Arg(1)->Repetitions(30)->MinTime(0.05);

}  // namespace

CORVALEN_BENCHMARK_MAIN_IN_TURNS();
