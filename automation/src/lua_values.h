#pragma once
// Values crossing between a script's Lua state and the session's JSON.
//
// JSON null is a light userdata holding the null pointer; a table made from
// a JSON array carries the array marker as its metatable (whose only field,
// `__metatable = false`, hides it from getmetatable and protects it from
// setmetatable), so an empty array comes back as an array.
//
// Every function here runs inside a protected call of a sandbox and raises a
// Lua error on failure. They keep no C++ object with a destructor alive
// across a Lua call that can raise: whatever they build lives in a
// ConversionScratch or a Json owned by the caller outside the protected
// call.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "corvalen/protocol/json.h"

namespace corvalen::automation::detail {

// Tables a conversion to JSON may hold open along one path, and containers
// a conversion to Lua may nest. Both bound the C recursion on hostile
// values; 128 matches the JSON layer's own depth limit.
inline constexpr std::size_t kLuaJsonDepth = 128;

// What conversions to JSON of one run share. Lives outside the protected
// calls, for the whole run.
struct ConversionScratch {
    // Failure texts are formatted here before they are raised.
    std::string message;
    // Tables open on the current path of the conversion under way.
    std::array<const void*, kLuaJsonDepth> open{};
    std::size_t open_count = 0;
    // Estimated bytes of JSON built by every conversion of the run so far.
    // A table reached through several branches converts once per branch, so
    // a small Lua value can stand for an enormous JSON tree; the total is
    // held to the state's memory limit.
    std::size_t converted_bytes = 0;
};

// Creates the array marker in the registry. Call once per state, inside a
// protected call, before any conversion to Lua.
void install_array_marker(lua_State* L);

// Converts the Lua value at `index` into `out`, which the caller owns
// outside the protected call. Raises "deserialize error: ..." on failure.
void lua_value_to_json(lua_State* L, int index, Json& out, ConversionScratch& scratch);

// Pushes a new Lua value for `value`. Raises "serialize error: ..." on
// failure and Lua's memory error when the state runs out of memory.
void json_value_to_lua(lua_State* L, const Json& value);

// The text of argument `position` (1 for the first): a UTF-8 string as it
// is, a number in its text form (the argument slot is replaced by that
// string, which keeps the view valid while the argument stays on the
// stack). Anything else raises "bad argument #N: error converting Lua T to
// String (...)". The argument must exist on the stack (lua_settop first).
std::string_view read_string_argument(lua_State* L, int position);

// Where UTF-8 bytes go wrong, in the terms of the error text: the start of
// the bad sequence and its length, 0 when the text ends inside a sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::size_t error_len = 0;
};
bool check_utf8(std::string_view bytes, Utf8Error& error) noexcept;

}  // namespace corvalen::automation::detail
