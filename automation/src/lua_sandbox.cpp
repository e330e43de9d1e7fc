/*
 * Wraps a Lua state in limits on memory, instructions and time. The allocator, the instruction
 * hook and the message handler share one Core, reached through the allocator's user data or the
 * state's extra space. create opens the libraries under protect and only then resets the counter,
 * starts the clock and sets the hook. After that, load leaves a compiled chunk on the stack for
 * call to run, and Lua failures come back as text.
 */
#include "corvalen/automation/lua_sandbox.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "sandbox_core.h"

namespace corvalen::automation {
namespace detail {

// The extra space holds a pointer to the Core, hence the double indirection. Lua copies that space
// into new coroutines, so this works for them too.
LuaSandbox::Core& core_of(lua_State* L) {
    return **static_cast<LuaSandbox::Core**>(lua_getextraspace(L));
}

bool time_exceeded(const LuaSandbox::Core& core) {
    const auto now = std::chrono::steady_clock::now();
    if (now < core.started) return false;
    return now - core.started > core.time_limit;
}

namespace {

// Counts in whole intervals, so a run can pass its limit by up to one: with an interval of 1000
// and a limit of 2500, the third call raises at 3000.
void limit_hook(lua_State* L, lua_Debug*) {
    auto& core = core_of(L);
    core.count += static_cast<std::uint64_t>(kLuaHookInterval);
    if (core.count > core.instruction_limit || time_exceeded(core)) raise_limit_exceeded(L);
}

}  // namespace

void raise_limit_exceeded(lua_State* L) {
    // From now on the hook fires at every instruction, so Lua code that still runs after this
    // error is stopped at once.
    lua_sethook(L, limit_hook, LUA_MASKCOUNT, 1);
    raise_sandbox_error(L, kLuaLimitExceededText);
}

namespace {

// The allocator holds at most core.limit bytes. Lua requires that shrinking
// never fails, so only growth is refused.
void* limited_alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* core = static_cast<LuaSandbox::Core*>(ud);
    // For a new block Lua passes the kind of object in osize, not a size, so it must not enter the
    // sums.
    if (ptr == nullptr) osize = 0;
    if (nsize == 0) {
        std::free(ptr);
        core->used -= osize;
        return nullptr;
    }
    // used never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90 in use,
    // growing a block from 20 to 35 needs 15 and is refused.
    if (nsize > osize && nsize - osize > core->limit - core->used) return nullptr;
    void* grown = std::realloc(ptr, nsize);
    if (grown == nullptr) return nsize <= osize ? ptr : nullptr;
    core->used = core->used - osize + nsize;
    return grown;
}

// An error outside every protected call is a fault of this program, never of
// a script: stop without writing anything.
int abort_on_panic(lua_State*) {
    std::abort();
}

void silent_warnings(void*, const char*, int) {}

// host_error_pending marks a text raised by raise_sandbox_error, and only such a text gets a
// traceback and a newline. The flag is cleared on every path, so it cannot mark a later error.
int message_handler(lua_State* L) {
    auto& core = core_of(L);
    if (core.host_error_pending && lua_type(L, 1) == LUA_TSTRING) {
        core.host_error_pending = false;
        luaL_traceback(L, L, lua_tostring(L, 1), 1);
        lua_pushliteral(L, "\n");
        lua_concat(L, 2);
        return 1;
    }
    core.host_error_pending = false;
    switch (lua_type(L, 1)) {
    case LUA_TSTRING:
        return 1;
    case LUA_TNUMBER:
        // Converts the number in place, so slot 1 then holds its text.
        lua_tostring(L, 1);
        lua_settop(L, 1);
        return 1;
    default:
        // Rendering through __tostring would run author code here.
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        return 1;
    }
}

// Like the base library's setmetatable, but refuses a finaliser: Lua runs
// __gc with hooks off and again when the state closes, beyond every limit.
int guarded_setmetatable(lua_State* L) {
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
        return luaL_error(L, "cannot change a protected metatable");
    }
    if (type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        // A raw read, so any value but nil counts, false included. Checking now is enough: Lua
        // marks an object for finalising only if __gc is present when the metatable is set.
        if (lua_rawget(L, 2) != LUA_TNIL) raise_sandbox_error(L, kLuaFinalizerRefusedText);
        lua_pop(L, 1);
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

constexpr const char* kRemovedGlobals[] = {
    "dofile", "loadfile", "load", "require", "collectgarbage", "pcall", "xpcall", "print",
};

int open_sandbox(lua_State* L) {
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    // Must directly follow the opening of the table library, which leaves its table on top of the
    // stack, where the new functions are written.
    install_guarded_table_functions(L);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    install_guarded_string_functions(L);
    luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
    luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
    lua_settop(L, 0);
    for (const char* name : kRemovedGlobals) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, guarded_setmetatable);
    lua_setglobal(L, "setmetatable");
    return 0;
}

// Pops the error value, so a failed load or call leaves nothing behind.
std::string render_error(lua_State* L, int status) {
    std::string text;
    switch (status) {
    case LUA_ERRSYNTAX:
        text = "syntax error: ";
        break;
    case LUA_ERRMEM:
        text = "memory error: ";
        break;
    default:
        text = "runtime error: ";
        break;
    }
    std::size_t length = 0;
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    if (message != nullptr) {
        text.append(message, length);
    } else {
        text += "(error object is not a string)";
    }
    lua_pop(L, 1);
    return text;
}

}  // namespace
}  // namespace detail

void raise_sandbox_error(lua_State* L, std::string_view text) {
    lua_pushlstring(L, text.data(), text.size());
    // Set after the push, which can itself raise a memory error that must not pass for this text.
    detail::core_of(L).host_error_pending = true;
    lua_error(L);
    std::abort();  // lua_error never returns
}

LuaSandbox::LuaSandbox(std::unique_ptr<Core> core) noexcept : core_(std::move(core)) {}
LuaSandbox::LuaSandbox(LuaSandbox&& other) noexcept = default;
LuaSandbox& LuaSandbox::operator=(LuaSandbox&& other) noexcept {
    if (this != &other) {
        // The old state is closed while its Core still exists, because lua_close frees every block
        // through the allocator, which writes to the Core.
        if (core_ && core_->L) lua_close(core_->L);
        core_ = std::move(other.core_);
    }
    return *this;
}
LuaSandbox::~LuaSandbox() {
    // The body runs before core_ is destroyed, which lua_close needs. A moved-from sandbox has no
    // Core and is skipped.
    if (core_ && core_->L) lua_close(core_->L);
}

lua_State* LuaSandbox::state() const noexcept { return core_->L; }
std::uint64_t LuaSandbox::instruction_count() const noexcept { return core_->count; }
std::size_t LuaSandbox::memory_in_use() const noexcept { return core_->used; }

std::expected<LuaSandbox, std::string> LuaSandbox::create(const LuaLimits& limits) {
    auto core = std::make_unique<Core>();
    core->limit = limits.memory;
    core->instruction_limit = limits.instructions;
    core->time_limit = limits.time;
    lua_State* L = lua_newstate(detail::limited_alloc, core.get());
    if (L == nullptr) return std::unexpected(std::string("memory error: not enough memory"));
    core->L = L;
    *static_cast<Core**>(lua_getextraspace(L)) = core.get();
    lua_atpanic(L, detail::abort_on_panic);
    lua_setwarnf(L, detail::silent_warnings, nullptr);
    // Moving the unique_ptr leaves the Core at its address, so the pointers given to Lua stay
    // valid.
    LuaSandbox sandbox(std::move(core));
    if (auto opened = sandbox.protect(detail::open_sandbox, nullptr); !opened) {
        return std::unexpected(std::move(opened.error()));
    }
    // Set-up costs no instructions or time, but the memory of the libraries stays counted. The
    // clock runs from here, not from the first call.
    sandbox.core_->count = 0;
    sandbox.core_->started = std::chrono::steady_clock::now();
    lua_sethook(L, detail::limit_hook, LUA_MASKCOUNT, kLuaHookInterval);
    return sandbox;
}

std::expected<void, std::string> LuaSandbox::load(std::string_view source,
                                                  std::string_view chunk_name) {
    lua_State* L = core_->L;
    // "=" makes Lua name the chunk as given ("world-script:1: ...").
    const std::string name = "=" + std::string(chunk_name);
    // The mode "t" accepts source text only and refuses precompiled chunks.
    const int status = luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t");
    if (status != LUA_OK) return std::unexpected(detail::render_error(L, status));
    return {};
}

std::expected<void, std::string> LuaSandbox::call(int nargs, int nresults) {
    lua_State* L = core_->L;
    // Index of the function below its arguments: with one argument and a top of 2, base is 1. The
    // handler goes in there and moves the function up to 2.
    const int base = lua_gettop(L) - nargs;
    if (!lua_checkstack(L, 1)) {
        lua_settop(L, base - 1);
        return std::unexpected(std::string("memory error: stack overflow"));
    }
    lua_pushcfunction(L, detail::message_handler);
    lua_insert(L, base);
    core_->host_error_pending = false;
    const int status = lua_pcall(L, nargs, nresults, base);
    // The handler still lies at base after success and failure alike, and removing it leaves only
    // the results or the error value.
    lua_remove(L, base);
    if (status != LUA_OK) return std::unexpected(detail::render_error(L, status));
    return {};
}

// Runs body with data as light userdata at index 1 and discards its results.
std::expected<void, std::string> LuaSandbox::protect(int (*body)(lua_State*), void* data) {
    lua_State* L = core_->L;
    if (!lua_checkstack(L, 2)) return std::unexpected(std::string("memory error: stack overflow"));
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, data);
    return call(1, 0);
}

std::expected<void, std::string> run_world_script(std::string_view source) {
    if (source.size() > kLuaSourceLimit) return std::unexpected(std::string(kLuaSourceTooLongText));
    auto sandbox = LuaSandbox::create();
    if (!sandbox) return std::unexpected(std::move(sandbox.error()));
    // Compiled only: a world script is never run by this check.
    return sandbox->load(source, kWorldScriptChunkName);
}

}  // namespace corvalen::automation
