// Lua's table functions that loop over a caller-given range, rebuilt with a
// clock check in the loop.
//
// With a `__len` metamethod, or explicit bounds, a script can make
// table.insert, remove, move, concat or unpack walk billions of slots, and
// with a C function as comparator table.sort compares without executing a
// Lua instruction; none of that is seen by the instruction hook. These
// versions keep the library's behaviour and tick a step clock per element.
// table.sort itself stays the library's: only its comparisons are routed
// through a ticking wrapper.
//
// Every frame here holds only plain values: Lua errors longjmp through them.

#include <climits>

#include "sandbox_core.h"

namespace corvalen::automation::detail {
namespace {

constexpr int kRead = 1;
constexpr int kWrite = 2;
constexpr int kLength = 4;

bool check_field(lua_State* L, const char* key, int n) {
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable offers what the operation needs.
void check_table(lua_State* L, int arg, int what) {
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & kRead) || check_field(L, "__index", ++n)) &&
        (!(what & kWrite) || check_field(L, "__newindex", ++n)) &&
        (!(what & kLength) || check_field(L, "__len", ++n))) {
        lua_pop(L, n);
    } else {
        luaL_checktype(L, arg, LUA_TTABLE);
    }
}

lua_Integer checked_length(lua_State* L, int arg, int what) {
    check_table(L, arg, what | kLength);
    return luaL_len(L, arg);
}

int table_insert(lua_State* L) {
    StepClock clock;
    lua_Integer e = checked_length(L, 1, kRead | kWrite);
    e = luaL_intop(+, e, 1);
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2:
        pos = e;
        break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u < static_cast<lua_Unsigned>(e), 2,
                      "position out of bounds");
        for (lua_Integer i = e; i > pos; i--) {
            tick(L, clock);
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    default:
        return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

int table_remove(lua_State* L) {
    StepClock clock;
    const lua_Integer size = checked_length(L, 1, kRead | kWrite);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size) {
        // The library of this Lua version reports the position as argument 1.
        luaL_argcheck(L, static_cast<lua_Unsigned>(pos) - 1u <= static_cast<lua_Unsigned>(size), 1,
                      "position out of bounds");
    }
    lua_geti(L, 1, pos);
    for (; pos < size; pos++) {
        tick(L, clock);
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

int table_move(lua_State* L) {
    StepClock clock;
    const lua_Integer f = luaL_checkinteger(L, 2);
    const lua_Integer e = luaL_checkinteger(L, 3);
    const lua_Integer t = luaL_checkinteger(L, 4);
    const int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    check_table(L, 1, kRead);
    check_table(L, tt, kWrite);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        const lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; i++) {
                tick(L, clock);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; i--) {
                tick(L, clock);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

void add_field(lua_State* L, luaL_Buffer* b, lua_Integer i) {
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   static_cast<LUAI_UACINT>(i));
    }
    luaL_addvalue(b);
}

int table_concat(lua_State* L) {
    StepClock clock;
    luaL_Buffer b;
    lua_Integer last = checked_length(L, 1, kRead);
    std::size_t lsep = 0;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        tick(L, clock);
        add_field(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) add_field(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

int table_unpack(lua_State* L) {
    StepClock clock;
    lua_Integer i = luaL_optinteger(L, 2, 1);
    const lua_Integer e = luaL_opt(L, luaL_checkinteger, 3, luaL_len(L, 1));
    if (i > e) return 0;
    lua_Unsigned n = static_cast<lua_Unsigned>(e) - static_cast<lua_Unsigned>(i);
    if (n >= static_cast<unsigned int>(INT_MAX) || !lua_checkstack(L, static_cast<int>(++n))) {
        return luaL_error(L, "too many results to unpack");
    }
    for (; i < e; i++) {
        tick(L, clock);
        lua_geti(L, 1, i);
    }
    lua_geti(L, 1, e);
    return static_cast<int>(n);
}

// The comparison that the library's sort calls: upvalue 1 is the caller's
// comparator (nil for "<"), upvalue 2 a light userdata holding the step
// clock of this sort.
int ticking_comparison(lua_State* L) {
    auto* clock = static_cast<StepClock*>(lua_touserdata(L, lua_upvalueindex(2)));
    tick(L, *clock);
    if (lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_settop(L, 3);
    lua_call(L, 2, 1);
    return 1;
}

int table_sort(lua_State* L) {
    StepClock clock;
    check_table(L, 1, kRead | kWrite | kLength);
    const int comparator = lua_type(L, 2);
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));  // the library's sort
    lua_pushvalue(L, 1);
    if (comparator == LUA_TNIL || comparator == LUA_TNONE || comparator == LUA_TFUNCTION) {
        lua_pushvalue(L, 2);
        lua_pushlightuserdata(L, &clock);
        lua_pushcclosure(L, ticking_comparison, 2);
    } else {
        // The library refuses a comparator that is no function only when
        // there is something to sort; without __len the length is the raw one.
        if (luaL_getmetafield(L, 1, "__len") == LUA_TNIL) {
            if (lua_rawlen(L, 1) > 1) luaL_checktype(L, 2, LUA_TFUNCTION);
        } else {
            lua_pop(L, 1);
        }
        lua_pushvalue(L, 2);
    }
    lua_call(L, 2, 0);
    return 0;
}

}  // namespace

void install_guarded_table_functions(lua_State* L) {
    const luaL_Reg functions[] = {
        {"concat", table_concat}, {"insert", table_insert}, {"move", table_move},
        {"remove", table_remove}, {"unpack", table_unpack}, {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
    lua_getfield(L, -1, "sort");
    lua_pushcclosure(L, table_sort, 1);
    lua_setfield(L, -2, "sort");
}

}  // namespace corvalen::automation::detail
