#pragma once
// What the sandbox's allocator, limit hook and guarded library functions
// share. Everything here is trivially destructible, because Lua errors
// longjmp through the frames that use it.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <lua.hpp>

#include "corvalen/automation/lua_sandbox.h"

namespace corvalen::automation {

struct LuaSandbox::Core {
    lua_State* L = nullptr;
    std::size_t used = 0;
    std::size_t limit = kLuaMemoryLimit;
    std::uint64_t count = 0;
    std::uint64_t instruction_limit = kLuaInstructionLimit;
    std::chrono::nanoseconds time_limit = kLuaTimeLimit;
    std::chrono::steady_clock::time_point started{};
    // Set by raise_sandbox_error just before it raises, so that the message
    // handler knows to add a traceback; cleared by the handler.
    bool host_error_pending = false;
};

namespace detail {

LuaSandbox::Core& core_of(lua_State* L);

// True once the run has used up its wall time.
bool time_exceeded(const LuaSandbox::Core& core);

// Raises "Lua execution limit exceeded" and makes every later instruction
// raise it again, so that to-be-closed handlers run while the error unwinds
// cannot compute either.
[[noreturn]] void raise_limit_exceeded(lua_State* L);

// Library loops that run without Lua instructions call this on every step;
// it reads the clock every kStepsPerClockRead steps.
inline constexpr std::uint32_t kStepsPerClockRead = 256;
struct StepClock {
    std::uint32_t steps = 0;
};
inline void tick(lua_State* L, StepClock& clock) {
    if (++clock.steps < kStepsPerClockRead) return;
    clock.steps = 0;
    if (time_exceeded(core_of(L))) raise_limit_exceeded(L);
}

// Replace string.find, string.match, string.gmatch and string.gsub (in the
// table that is on top of the stack) with versions that watch the clock.
void install_guarded_string_functions(lua_State* L);
// The same for table.concat, insert, move, remove, sort and unpack.
void install_guarded_table_functions(lua_State* L);

}  // namespace detail
}  // namespace corvalen::automation
