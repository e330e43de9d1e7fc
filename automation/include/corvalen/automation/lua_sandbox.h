#pragma once
// The restricted Lua state in which every piece of author Lua runs.
//
// World scripts come from imported and pulled worlds, so nothing in them is
// trusted. A sandbox opens only the base, table, string, utf8 and math
// libraries, removes the base functions that load code, catch errors, drive
// the collector or write output, caps the memory its allocator may hold, and
// stops a run that computes too long, also inside library calls that would
// otherwise run for a long time without executing a Lua instruction (pattern
// searches, table moves and sorts). Finalisers (`__gc`) cannot be set from
// Lua, so no author code runs outside a call that the limits watch, and the
// warning function writes nowhere.
//
// A sandbox is built for one run and dropped after it; it is used by the
// thread that built it. Failures come back as the text shown to the author:
// "syntax error: ...", "runtime error: ..." or "memory error: ...".
//
// Lua raises errors with longjmp through C frames. Code that calls the Lua
// API on `state()` must therefore do it inside `protect` (or `call`) and keep
// no C++ object with a destructor alive across a call that can raise.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct lua_State;

namespace corvalen::automation {

// Total bytes the state's allocator may hold. Large enough for any script
// a world needs, small enough that a hostile script cannot exhaust the host.
inline constexpr std::size_t kLuaMemoryLimit = 16 * 1024 * 1024;
// VM instructions a run may execute, counted by the hook in steps of
// kLuaHookInterval.
inline constexpr std::uint64_t kLuaInstructionLimit = 1'000'000;
inline constexpr int kLuaHookInterval = 1000;
// Wall time a run may take, counted from the building of the sandbox.
inline constexpr std::chrono::nanoseconds kLuaTimeLimit{100'000'000};
// Longest source text accepted, in bytes.
inline constexpr std::size_t kLuaSourceLimit = 65'536;

inline constexpr std::string_view kLuaLimitExceededText = "Lua execution limit exceeded";
inline constexpr std::string_view kLuaSourceTooLongText = "Lua source上限超過";
inline constexpr std::string_view kLuaFinalizerRefusedText = "__gc metamethods are not allowed";
inline constexpr std::string_view kWorldScriptChunkName = "world-script";

// The limits of one run. Every run of the system uses the defaults; tests
// widen one limit to observe another without depending on machine speed.
struct LuaLimits {
    std::size_t memory = kLuaMemoryLimit;
    std::uint64_t instructions = kLuaInstructionLimit;
    std::chrono::nanoseconds time = kLuaTimeLimit;
};

class LuaSandbox {
public:
    // Builds a fresh state with its limits. The clock of the time limit
    // starts here.
    static std::expected<LuaSandbox, std::string> create(const LuaLimits& limits = {});

    LuaSandbox(LuaSandbox&& other) noexcept;
    LuaSandbox& operator=(LuaSandbox&& other) noexcept;
    LuaSandbox(const LuaSandbox&) = delete;
    LuaSandbox& operator=(const LuaSandbox&) = delete;
    ~LuaSandbox();

    lua_State* state() const noexcept;

    // Compiles `source` as a text chunk (binary chunks are refused) named
    // `chunk_name` in messages, and leaves the function on top of the stack.
    // Nothing runs.
    std::expected<void, std::string> load(std::string_view source, std::string_view chunk_name);

    // Calls the function below the top `nargs` values, as lua_pcall does, and
    // leaves `nresults` results. On failure the function and its arguments
    // are gone and the rendered error text is returned.
    std::expected<void, std::string> call(int nargs, int nresults);

    // Runs `body` in protected mode with `data` as a light userdata at stack
    // index 1; results of `body` are dropped.
    std::expected<void, std::string> protect(int (*body)(lua_State*), void* data);

    // Instructions counted so far by the limit hook, and bytes the allocator
    // holds now.
    std::uint64_t instruction_count() const noexcept;
    std::size_t memory_in_use() const noexcept;

    struct Core;

private:
    explicit LuaSandbox(std::unique_ptr<Core> core) noexcept;
    std::unique_ptr<Core> core_;
};

// Raises an error whose text is shown as its own text followed by the stack
// traceback of the point where it was raised, as errors of the host API are.
// Call it only from a lua_CFunction of a sandbox, with no C++ object with a
// destructor alive in any frame up to the protected call.
[[noreturn]] void raise_sandbox_error(lua_State* L, std::string_view text);

// The syntax check of one world script: compiles `source` as the chunk
// "world-script" in a fresh sandbox and never runs it.
std::expected<void, std::string> run_world_script(std::string_view source);

}  // namespace corvalen::automation
