/*
 * Converts values both ways between a Lua state and JSON trees, and turns Lua call arguments into
 * checked UTF-8 text. Towards JSON, convert_to_json hands tables to convert_table, which sends
 * their children through convert_member and so back into convert_to_json; ConversionScratch
 * carries the open-table path, the running byte total and the failure text through that recursion.
 * Towards Lua, convert_to_lua recurses with a shrinking depth budget. The two directions meet in
 * the array marker, a registry metatable that install_array_marker has to create before arrays are
 * pushed. Failures leave as Lua errors, which jump over the C++ frames in between.
 */
#include "lua_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "sandbox_core.h"

namespace corvalen::automation::detail {
namespace {

// The registry key of the array marker: the address of this object.
const char kArrayMarkerKey = 0;

// Rough bytes of one JSON node besides its text; only an upper bound on the
// work of a conversion depends on it.
constexpr std::size_t kConvertedNodeBytes = 32;

// Argument errors are short; the longest names a type and a UTF-8 error.
constexpr std::size_t kArgumentMessageBytes = 192;

// None and nil share one name, so an absent argument reads as "nil" in error texts. Numbers are
// split by subtype: 3 is "integer", 3.0 is "number".
std::string_view type_name(lua_State* L, int index) {
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return "boolean";
    case LUA_TLIGHTUSERDATA:
        return "lightuserdata";
    case LUA_TNUMBER:
        return lua_isinteger(L, index) ? "integer" : "number";
    case LUA_TSTRING:
        return "string";
    case LUA_TTABLE:
        return "table";
    case LUA_TFUNCTION:
        return "function";
    case LUA_TTHREAD:
        return "thread";
    case LUA_TUSERDATA:
        return "userdata";
    default:
        return "other";
    }
}

// Returns the sequence length promised by a first byte, or 0 when no sequence can start with it:
// 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
// upwards would pass U+10FFFF.
std::size_t utf8_width(unsigned char first) {
    if (first < 0x80) return 1;
    if (first < 0xC2) return 0;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    if (first < 0xF5) return 4;
    return 0;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Raises Lua's own out-of-memory error: an allocation the limit refuses
// whatever the collector frees.
[[noreturn]] void raise_memory_error(lua_State* L) {
    lua_newuserdatauv(L, core_of(L).limit + 1, 0);
    std::abort();  // not reached: the allocation above always fails
}

[[noreturn]] void raise_deserialize(lua_State* L, ConversionScratch& scratch, std::string_view reason) {
    // Built in the caller's scratch string because the raise skips destructors; a local
    // std::string would leak its buffer.
    scratch.message = "deserialize error: ";
    scratch.message += reason;
    raise_sandbox_error(L, scratch.message);
}

bool has_array_marker(lua_State* L, int index) {
    // Nothing is pushed when there is no metatable, so this early return needs no pop. Past it,
    // two values are on the stack.
    if (!lua_getmetatable(L, index)) return false;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kArrayMarkerKey);
    const bool marked = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return marked;
}

// Decides array or object for a table: {10, x = 1} counts as a sequence because its raw length is
// 1, while an empty table counts as one only if it carries the marker.
bool is_sequence_like(lua_State* L, int index) {
    return has_array_marker(L, index) || lua_rawlen(L, index) > 0;
}

// A float as a key is described in its shortest plain decimal form, with
// ".0" when that form has no decimal point.
void append_float_key(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
        return;
    }
    // Fixed notation has no exponent, so extreme doubles get long: the largest takes 309 digits,
    // the smallest about 326 characters. Both fit here, which is why the result's error code is
    // not consulted.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
}

struct ToJson {
    lua_State* L;
    ConversionScratch& scratch;
    StepClock clock;
};

void convert_to_json(ToJson& c, int index, Json& out);

// Charges one node before it is built. A string value pays twice, once as a node and once for its
// text: "abc" costs 32 + 35 = 67. Testing cost against limit first keeps limit - cost from
// wrapping below zero.
void count_node(ToJson& c, std::size_t extra_bytes) {
    tick(c.L, c.clock);
    auto& total = c.scratch.converted_bytes;
    const std::size_t limit = core_of(c.L).limit;
    const std::size_t cost = kConvertedNodeBytes + extra_bytes;
    if (cost > limit || total > limit - cost) raise_memory_error(c.L);
    total += cost;
}

// Explains a key that cannot become a JSON member name. `first` changes only the ending of the
// text. Types with no JSON counterpart raise inside the switch and so get no "expected" ending.
[[noreturn]] void raise_bad_key(ToJson& c, int key, bool first) {
    lua_State* L = c.L;
    std::string& m = c.scratch.message;
    m = "deserialize error: ";
    switch (lua_type(L, key)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, key)) {
            m += "invalid type: integer `";
            m += std::to_string(lua_tointeger(L, key));
        } else {
            m += "invalid type: floating point `";
            append_float_key(m, lua_tonumber(L, key));
        }
        m += "`";
        break;
    case LUA_TBOOLEAN:
        m += lua_toboolean(L, key) ? "invalid type: boolean `true`" : "invalid type: boolean `false`";
        break;
    // A string key arrives here only after failing check_utf8, hence the wording as bytes.
    case LUA_TSTRING:
        m += "invalid type: byte array";
        break;
    case LUA_TTABLE:
        m += is_sequence_like(L, key) ? "invalid type: sequence" : "invalid type: map";
        break;
    case LUA_TLIGHTUSERDATA:
        if (lua_touserdata(L, key) == nullptr) {
            m += "invalid type: Option value";
            break;
        }
        [[fallthrough]];
    default:
        m += "unsupported value type `";
        m += type_name(L, key);
        m += "`";
        raise_sandbox_error(L, m);
    }
    m += first ? ", expected a string key" : ", expected a string";
    raise_sandbox_error(L, m);
}

// Converts the value on top of the stack (a member or an element) into
// `slot`: the open-table check comes before the table is entered.
void convert_member(ToJson& c, Json& slot) {
    lua_State* L = c.L;
    if (lua_type(L, -1) == LUA_TTABLE) {
        const void* table = lua_topointer(L, -1);
        // Only tables on the current path are compared, so a table that contains itself is
        // refused, while one table shared by two siblings is converted twice.
        for (std::size_t i = 0; i < c.scratch.open_count; ++i) {
            if (c.scratch.open[i] == table) raise_deserialize(L, c.scratch, "recursive table detected");
        }
    }
    convert_to_json(c, lua_gettop(L), slot);
}

void convert_table(ToJson& c, int index, Json& out) {
    lua_State* L = c.L;
    auto& scratch = c.scratch;
    // Has to come before the store below, which would otherwise write past the end of `open`. With
    // 128 tables open, entering the 129th raises.
    if (scratch.open_count >= kLuaJsonDepth) raise_deserialize(L, scratch, "recursion limit exceeded");
    // Four slots cover the deepest use at this level: the key and value from lua_next, plus the
    // metatable and marker that has_array_marker pushes when a bad key is itself a table.
    luaL_checkstack(L, 4, nullptr);
    scratch.open[scratch.open_count++] = lua_topointer(L, index);
    if (is_sequence_like(L, index)) {
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        const lua_Unsigned length = lua_rawlen(L, index);
        for (lua_Integer i = 1;; ++i) {
            const int type = lua_rawgeti(L, index, i);
            // Nil inside the raw length becomes a JSON null, and only nil beyond it ends the loop.
            // With length 3, {1, nil, 3} gives [1, null, 3]. Elements found past the reported
            // length are still taken, and non-index keys of a sequence are ignored.
            if (static_cast<lua_Unsigned>(i) > length && type == LUA_TNIL) {
                lua_pop(L, 1);
                break;
            }
            elements.emplace_back();
            convert_member(c, elements.back());
            lua_pop(L, 1);
        }
    } else {
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        bool first = true;
        lua_pushnil(L);
        while (lua_next(L, index) != 0) {
            std::size_t length = 0;
            // lua_tolstring is called on real strings only: on a number it would convert the key
            // in place and confuse the next lua_next.
            const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : nullptr;
            Utf8Error bad;
            if (key == nullptr || !check_utf8(std::string_view(key, length), bad)) raise_bad_key(c, -2, first);
            first = false;
            count_node(c, length);
            // The temporary key string is destroyed at the end of this statement, before
            // convert_member can raise. The slot reference stays valid because the recursion adds
            // to the child, not to `members`.
            Json& slot = members.emplace(std::string(key, length), nullptr).first->second;
            convert_member(c, slot);
            lua_pop(L, 1);
        }
    }
    // Closes the table so that a later sibling may refer to it again. A raise skips this line,
    // which is why lua_value_to_json resets the count.
    --scratch.open_count;
}

// `index` must be absolute, since convert_table pushes values while still using it.
void convert_to_json(ToJson& c, int index, Json& out) {
    lua_State* L = c.L;
    count_node(c, 0);
    switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
        out = nullptr;
        return;
    case LUA_TBOOLEAN:
        out = lua_toboolean(L, index) != 0;
        return;
    case LUA_TLIGHTUSERDATA:
        if (lua_touserdata(L, index) != nullptr) raise_deserialize(L, c.scratch, "unsupported value type `lightuserdata`");
        out = nullptr;
        return;
    case LUA_TNUMBER:
        if (lua_isinteger(L, index)) {
            const lua_Integer value = lua_tointeger(L, index);
            // The sign picks the JSON integer kind: -7 is stored as signed, 0 and 7 as unsigned.
            // The float 7.0 takes the other branch and stays a float.
            if (value < 0) {
                out = static_cast<std::int64_t>(value);
            } else {
                out = static_cast<std::uint64_t>(value);
            }
        } else {
            const double value = lua_tonumber(L, index);
            // JSON has no notation for NaN or infinity, so they become null instead of failing.
            if (std::isfinite(value)) {
                out = value;
            } else {
                out = nullptr;
            }
        }
        return;
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        Utf8Error bad;
        if (!check_utf8(std::string_view(text, length), bad)) {
            raise_deserialize(L, c.scratch, "invalid type: byte array, expected any valid JSON value");
        }
        // The text is charged before it is copied, so an over-limit string is refused without
        // being allocated again.
        count_node(c, length);
        out = std::string(text, length);
        return;
    }
    case LUA_TTABLE:
        convert_table(c, index, out);
        return;
    default:
        c.scratch.message = "deserialize error: unsupported value type `";
        c.scratch.message += type_name(L, index);
        c.scratch.message += "`";
        raise_sandbox_error(L, c.scratch.message);
    }
}

constexpr std::string_view kSerializeDepthText = "serialize error: recursion limit exceeded";

// Leaves exactly one new value on the stack. `budget` is the number of container levels still
// allowed: starting from 128, 128 nested arrays pass, a scalar inside the innermost is fine at
// budget 0, and a 129th container raises.
void convert_to_lua(lua_State* L, const Json& value, std::size_t budget, StepClock& clock) {
    tick(L, clock);
    luaL_checkstack(L, 3, nullptr);
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        // Null cannot be pushed as nil: storing nil in a table removes the entry, so members would
        // vanish and arrays would get holes.
        lua_pushlightuserdata(L, nullptr);
        return;
    case Json::value_t::boolean:
        lua_pushboolean(L, value.get<bool>() ? 1 : 0);
        return;
    case Json::value_t::number_integer:
        lua_pushinteger(L, static_cast<lua_Integer>(value.get<std::int64_t>()));
        return;
    case Json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Values up to 9223372036854775807 keep integer precision; larger ones become floats and
        // may be rounded.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<lua_Integer>::max())) {
            lua_pushinteger(L, static_cast<lua_Integer>(number));
        } else {
            lua_pushnumber(L, static_cast<lua_Number>(number));
        }
        return;
    }
    case Json::value_t::number_float:
        lua_pushnumber(L, value.get<double>());
        return;
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case Json::value_t::binary:
        lua_pushlightuserdata(L, nullptr);
        return;
    case Json::value_t::array: {
        if (budget == 0) raise_sandbox_error(L, kSerializeDepthText);
        const auto& elements = value.get_ref<const Json::array_t&>();
        // The hint only presizes the table. Above a million elements it is dropped, which keeps
        // the cast to int in range and lets the table grow as it is filled.
        const int size_hint = elements.size() > 1'000'000 ? 0 : static_cast<int>(elements.size());
        lua_createtable(L, size_hint, 0);
        // If the registry held no marker, this would push nil and the table would get no
        // metatable, so an empty array would convert back as an object.
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kArrayMarkerKey);
        lua_setmetatable(L, -2);
        lua_Integer position = 1;
        for (const Json& element : elements) {
            convert_to_lua(L, element, budget - 1, clock);
            lua_rawseti(L, -2, position++);
        }
        return;
    }
    case Json::value_t::object: {
        if (budget == 0) raise_sandbox_error(L, kSerializeDepthText);
        const auto& members = value.get_ref<const Json::object_t&>();
        const int size_hint = members.size() > 1'000'000 ? 0 : static_cast<int>(members.size());
        lua_createtable(L, 0, size_hint);
        for (auto it = members.begin(); it != members.end(); ++it) {
            lua_pushlstring(L, it->first.data(), it->first.size());
            convert_to_lua(L, it->second, budget - 1, clock);
            lua_rawset(L, -3);
        }
        return;
    }
    }
}

// Writes the argument text of the number at `index` into `buffer` and
// returns its length.
std::size_t format_number(lua_State* L, int index, char (&buffer)[64]) {
    if (lua_isinteger(L, index)) {
        const auto written = std::to_chars(buffer, buffer + sizeof buffer, lua_tointeger(L, index));
        return static_cast<std::size_t>(written.ptr - buffer);
    }
    const double value = lua_tonumber(L, index);
    // Fifteen digits give the tidy form, and the value is read back to see whether they suffice:
    // 0.1 stays "0.1", but 0.1 + 0.2 reads back differently and is redone with 17 digits as
    // "0.30000000000000004". Two bytes are held back for the ".0" below.
    auto written = std::to_chars(buffer, buffer + sizeof buffer - 2, value, std::chars_format::general, 15);
    double back = 0;
    const auto read = std::from_chars(buffer, written.ptr, back);
    if (read.ec != std::errc() || back != value) {
        written = std::to_chars(buffer, buffer + sizeof buffer - 2, value, std::chars_format::general, 17);
    }
    std::size_t length = static_cast<std::size_t>(written.ptr - buffer);
    bool plain = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (!(buffer[i] == '-' || (buffer[i] >= '0' && buffer[i] <= '9'))) plain = false;
    }
    // Only digits and a minus sign means the float looks like an integer, so 3.0 becomes "3.0"
    // rather than "3". Forms such as "1e+100" or "inf" contain other characters and are left
    // alone.
    if (plain) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return length;
}

[[noreturn]] void raise_argument_error(lua_State* L, int position, std::string_view type,
                                       std::string_view cause) {
    char message[kArgumentMessageBytes];
    const int length = std::snprintf(message, sizeof message, "bad argument #%d: error converting Lua %.*s to String (%.*s)",
                                     position, static_cast<int>(type.size()), type.data(),
                                     static_cast<int>(cause.size()), cause.data());
    // snprintf reports the length the full text would have had, so a truncated message is clamped
    // to the 191 characters actually stored.
    const std::size_t size = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), sizeof message - 1);
    raise_sandbox_error(L, std::string_view(message, size));
}

}  // namespace

// Empty input is valid, and `error` is written only on failure. For "a" followed by E2 82 and the
// end of the text, it becomes {1, 0}: the sequence starts at index 1 and is incomplete.
bool check_utf8(std::string_view bytes, Utf8Error& error) noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char first = data[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const std::size_t width = utf8_width(first);
        const auto fail = [&](std::size_t length) {
            error = {start, length};
            return false;
        };
        if (width == 0) return fail(1);
        if (i + 1 >= size) return fail(0);
        const unsigned char second = data[i + 1];
        bool second_ok = is_continuation(second);
        if (width == 3) {
            // The second byte carries the extra limits: after E0 it rules out overlong forms,
            // after ED the surrogates U+D800 to U+DFFF.
            if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
            if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
        } else if (width == 4) {
            // Likewise, F0 needs at least 0x90 to avoid an overlong form, and F4 at most 0x8F to
            // stay within U+10FFFF.
            if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
            if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
        }
        if (!second_ok) return fail(1);
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= size) return fail(0);
            // The bytes before the bad one count as the faulty sequence: E2 82 41 reports length
            // 2.
            if (!is_continuation(data[i + k])) return fail(k);
        }
        i += width;
    }
    return true;
}

void install_array_marker(lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kArrayMarkerKey);
}

void lua_value_to_json(lua_State* L, int index, Json& out, ConversionScratch& scratch) {
    // An earlier conversion that raised may have left tables counted as open. converted_bytes is
    // deliberately not reset, since its limit covers the whole run.
    scratch.open_count = 0;
    ToJson c{L, scratch, {}};
    convert_to_json(c, lua_absindex(L, index), out);
}

void json_value_to_lua(lua_State* L, const Json& value) {
    StepClock clock;
    convert_to_lua(L, value, kLuaJsonDepth, clock);
}

std::string_view read_string_argument(lua_State* L, int position) {
    switch (lua_type(L, position)) {
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, position, &length);
        Utf8Error bad;
        if (check_utf8(std::string_view(text, length), bad)) return std::string_view(text, length);
        char cause[96];
        const int written =
            bad.error_len == 0
                ? std::snprintf(cause, sizeof cause, "incomplete utf-8 byte sequence from index %zu", bad.valid_up_to)
                : std::snprintf(cause, sizeof cause, "invalid utf-8 sequence of %zu bytes from index %zu",
                                bad.error_len, bad.valid_up_to);
        raise_argument_error(L, position, "string", std::string_view(cause, written < 0 ? 0 : static_cast<std::size_t>(written)));
    }
    case LUA_TNUMBER: {
        char buffer[64];
        const std::size_t length = format_number(L, position, buffer);
        lua_pushlstring(L, buffer, length);
        // Anchors the new string in the argument's slot; popped instead, it could be collected
        // while the returned view still points into it. `position` must be absolute, because the
        // push above shifts relative indexes.
        lua_replace(L, position);
        return std::string_view(lua_tostring(L, position), length);
    }
    default:
        raise_argument_error(L, position, type_name(L, position), "expected string or number");
    }
}

}  // namespace corvalen::automation::detail
