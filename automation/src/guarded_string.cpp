// Lua's pattern functions, rebuilt with a clock check inside the matcher.
//
// A backtracking pattern such as ".-.-.-.-b" over a long subject is a single
// library call that runs for minutes without executing one Lua instruction,
// so the instruction hook never sees it. These versions keep the language's
// pattern semantics exactly and tick a step clock in every loop of the
// matcher. Plain searches use memmem, which is linear.
//
// Every frame here holds only plain values: Lua errors longjmp through them.

#include <cctype>
#include <cstddef>
#include <cstring>

#include "sandbox_core.h"

namespace corvalen::automation::detail {
namespace {

constexpr char kEscape = '%';
// A pattern without these characters can be searched as plain text. The closing ")" and "]" are
// not listed, so find treats a pattern such as "a]" as plain text.
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
// Limits nested match calls, and with them the use of the C stack. The 201st nested call raises
// "pattern too complex".
constexpr int kMaxMatchDepth = 200;
// Negative lengths mark special captures, since a real length is zero or more. This one means "("
// has been seen but its ")" has not.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
// Marks a "()" capture, which yields a position in the subject instead of text.
constexpr std::ptrdiff_t kCapturePosition = -2;

unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

// Working state of one search. level is the number of captures opened so far, and only the slots
// below it hold meaningful data. The pointers refer to strings owned by Lua, which must stay
// reachable while the state is in use.
struct MatchState {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int matchdepth;
    int level;
    StepClock clock;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

const char* match(MatchState* ms, const char* s, const char* p);

// Turns the digit of a back reference into a capture index: '1' becomes 0. "%0", a capture not yet
// opened and one still open all raise an error. luaL_error does not return, so the return in front
// of it only satisfies the compiler.
int check_capture(MatchState* ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCaptureUnfinished) {
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    }
    return l;
}

// Searches from the newest capture down, so ")" closes the innermost open one. In "(a(b)c)" the
// first ")" closes capture 1 and the second closes capture 0. Position captures are never open and
// are passed over.
int capture_to_close(MatchState* ms) {
    int level = ms->level;
    for (level--; level >= 0; level--) {
        if (ms->capture[level].len == kCaptureUnfinished) return level;
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the position just after one single-character item, where a quantifier may stand: for
// "[a-z]+" that is the "+". Malformed items raise an error here, so the callers can rely on a
// complete item.
const char* class_end(MatchState* ms, const char* p) {
    switch (*p++) {
    case kEscape:
        if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs before the test for "]", so a "]" directly after "[" or "[^" is an
        // ordinary member, as in "[]]". An escaped character is skipped as a pair, which keeps
        // "%]" from ending the set.
        do {
            if (p == ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && p < ms->p_end) p++;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// An escape that is not a class letter stands for itself, so "%." matches only a dot.
bool match_class(int c, int cl) {
    bool res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    default: return cl == c;
    }
    // An upper-case letter means the complement: "%D" matches whatever "%d" does not.
    if (std::isupper(cl)) res = !res;
    return res;
}

// p points at "[" and ec at the closing "]". sig is the answer for a character found in the set,
// and it is flipped by a leading "^"; falling off the end gives the opposite answer.
bool match_bracket_class(int c, const char* p, const char* ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            p++;
            // A "-" is a range only with a character on both sides inside the set. In "[a-]" the
            // test p + 2 < ec fails, so "a" and "-" are both literal.
            if (match_class(c, uchar(*p))) return sig;
        } else if (*(p + 1) == '-' && (p + 2 < ec)) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject character against the item from p to ep. At the end of the subject nothing
// matches, not even ".", and this is what stops the loops in max_expand and min_expand.
bool single_match(MatchState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->src_end) return false;
    const int c = uchar(*s);
    switch (*p) {
    case '.': return true;
    case kEscape: return match_class(c, uchar(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

// p points at the two delimiter characters after "%b". For "%b()" on "(a(b))" the count goes 1, 2,
// 1, 0, and the result is the position after the last ")".
const char* match_balance(MatchState* ms, const char* s, const char* p) {
    if (p >= ms->p_end - 1) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p) return nullptr;
    const int b = *p;
    const int e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        tick(ms->L, ms->clock);
        // The closing delimiter is tested first, so with equal delimiters, as in "%b||", the
        // second one ends the match instead of nesting.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Greedy repetition: takes as many characters as possible, then gives them back one at a time
// until the rest of the pattern matches. For "a*ab" on "aaab", i reaches 3, "ab" fails there, and
// i = 2 succeeds.
const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    std::ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        tick(ms->L, ms->clock);
        i++;
    }
    while (i >= 0) {
        const char* res = match(ms, s + i, ep + 1);
        if (res) return res;
        i--;
    }
    return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only when that
// fails. It needs no tick of its own because each pass calls match, which ticks.
const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* res = match(ms, s, ep + 1);
        if (res != nullptr) return res;
        if (!single_match(ms, s, p, ep)) return nullptr;
        s++;
    }
}

// Opens a capture and matches the rest of the pattern by recursion, so that a failure comes back
// here and the slot can be released for another attempt.
const char* start_capture(MatchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
    const int level = ms->level;
    if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
    ms->capture[level].init = s;
    ms->capture[level].len = what;
    ms->level = level + 1;
    const char* res = match(ms, s, p);
    if (res == nullptr) ms->level--;
    return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p) {
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    // Reopens the capture after a failure, because the caller may backtrack and reach this ")"
    // again at another subject position.
    if (res == nullptr) ms->capture[l].len = kCaptureUnfinished;
    return res;
}

const char* match_capture(MatchState* ms, const char* s, int l) {
    l = check_capture(ms, l);
    const auto len = static_cast<std::size_t>(ms->capture[l].len);
    // The length test comes first so that memcmp cannot read past the subject. For a position
    // capture, -2 converted to size_t is a huge number, so a back reference to one simply fails.
    if (static_cast<std::size_t>(ms->src_end - s) >= len &&
        std::memcmp(ms->capture[l].init, s, len) == 0) {
        return s + len;
    }
    return nullptr;
}

// One pattern item that is not a capture, anchor or %-directive: a single
// character class, optionally followed by a quantifier. Returns the new
// subject position, and sets *next to the pattern position to continue at
// (nullptr when the item decided the whole match).
const char* match_default(MatchState* ms, const char* s, const char* p, const char** next) {
    const char* ep = class_end(ms, p);
    *next = nullptr;
    if (!single_match(ms, s, p, ep)) {
        // These quantifiers accept zero repetitions, so the item is skipped without using up a
        // character. With "+" or no quantifier the match fails.
        if (*ep == '*' || *ep == '?' || *ep == '-') {
            *next = ep + 1;
            return s;
        }
        return nullptr;
    }
    switch (*ep) {
    case '?': {
        // Tries the rest with the character taken first. If that fails, the item is skipped and
        // match continues from the same subject position.
        const char* res = match(ms, s + 1, ep + 1);
        if (res != nullptr) return res;
        *next = ep + 1;
        return s;
    }
    // The first character has already matched, so "+" is "*" starting one character later.
    case '+': return max_expand(ms, s + 1, p, ep);
    case '*': return max_expand(ms, s, p, ep);
    case '-': return min_expand(ms, s, p, ep);
    default:
        *next = ep;
        return s + 1;
    }
}

// Matches the pattern from p at exactly s and returns the end of the match, or nullptr. Simple
// items move on within the loop; captures and quantifiers recurse because they may have to
// backtrack. The depth counter is restored on both normal outcomes.
const char* match(MatchState* ms, const char* s, const char* p) {
    if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
    for (;;) {
        tick(ms->L, ms->clock);
        if (p == ms->p_end) break;
        bool as_default = false;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') {
                s = start_capture(ms, s, p + 2, kCapturePosition);
            } else {
                s = start_capture(ms, s, p + 1, kCaptureUnfinished);
            }
            break;
        case ')':
            s = end_capture(ms, s, p + 1);
            break;
        case '$':
            // "$" is an anchor only as the last pattern character; elsewhere it is matched
            // literally.
            if (p + 1 != ms->p_end) {
                as_default = true;
                break;
            }
            s = (s == ms->src_end) ? s : nullptr;
            break;
        case kEscape:
            switch (*(p + 1)) {
            case 'b':
                s = match_balance(ms, s, p + 2);
                if (s != nullptr) {
                    p += 4;
                    continue;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = class_end(ms, p);
                // The frontier "%f[set]" matches between a character outside the set and one
                // inside it, without using either up. Both ends of the subject count as '\0';
                // reading *s at the end works because Lua strings end in a zero byte. On "THE",
                // "%f[%a]" therefore matches at the start.
                const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
                if (!match_bracket_class(uchar(previous), p, ep - 1) &&
                    match_bracket_class(uchar(*s), p, ep - 1)) {
                    p = ep;
                    continue;
                }
                s = nullptr;
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = match_capture(ms, s, uchar(*(p + 1)));
                if (s != nullptr) {
                    p += 2;
                    continue;
                }
                break;
            default:
                as_default = true;
                break;
            }
            break;
        default:
            as_default = true;
            break;
        }
        if (as_default) {
            const char* next = nullptr;
            s = match_default(ms, s, p, &next);
            if (next != nullptr) {
                p = next;
                continue;
            }
        }
        break;
    }
    ms->matchdepth++;
    return s;
}

// Finds the text of capture i. Without captures, index 0 means the whole match from s to e. For a
// position capture it pushes the 1-based position on the Lua stack and returns the marker as a
// length, so callers must check for that before using the length.
std::size_t get_one_capture(MatchState* ms, int i, const char* s, const char* e, const char** cap) {
    if (i >= ms->level) {
        if (i != 0) luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return static_cast<std::size_t>(e - s);
    }
    const std::ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (capl == kCaptureUnfinished) {
        luaL_error(ms->L, "unfinished capture");
    } else if (capl == kCapturePosition) {
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    }
    return static_cast<std::size_t>(capl);
}

void push_one_capture(MatchState* ms, int i, const char* s, const char* e) {
    const char* cap = nullptr;
    const std::size_t l = get_one_capture(ms, i, s, e, &cap);
    if (l != static_cast<std::size_t>(kCapturePosition)) lua_pushlstring(ms->L, cap, l);
}

int push_captures(MatchState* ms, const char* s, const char* e) {
    // Without captures the whole match is returned as one value. find passes a null s to suppress
    // this, as it already returns the two positions.
    const int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
    luaL_checkstack(ms->L, nlevels, "too many captures");
    for (int i = 0; i < nlevels; i++) push_one_capture(ms, i, s, e);
    return nlevels;
}

// strpbrk stops at a zero byte, so the loop restarts after each one. For the five bytes "a\0b.c"
// the first pass sees only "a" and the second finds the ".".
bool no_specials(const char* p, std::size_t l) {
    std::size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, kSpecials) != nullptr) return false;
        upto += std::strlen(p + upto) + 1;
    } while (upto <= l);
    return true;
}

// Converts a Lua start index to a 1-based position. With length 5, -3 gives 3, while 0 and -10
// give 1. Positive values are not limited, so callers must check them against the length.
std::size_t relative_position(lua_Integer pos, std::size_t len) {
    if (pos > 0) return static_cast<std::size_t>(pos);
    if (pos == 0) return 1;
    if (pos < -static_cast<lua_Integer>(len)) return 1;
    return len + static_cast<std::size_t>(pos) + 1;
}

// Sets up what stays the same for a whole search and starts a fresh clock. level is not set here,
// so reprepare_state must run before the first match.
void prepare_state(MatchState* ms, lua_State* L, const char* s, std::size_t ls, const char* p,
                   std::size_t lp) {
    ms->L = L;
    ms->matchdepth = kMaxMatchDepth;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->clock = StepClock{};
}

// Drops the captures of the last attempt, which may have ended with some still recorded. The clock
// is left alone, so time adds up over all start positions.
void reprepare_state(MatchState* ms) {
    ms->level = 0;
    ms->matchdepth = kMaxMatchDepth;
}

// Shared body of find and match: find returns the start and end positions followed by the
// captures, match only the captures or the whole match.
int find_aux(lua_State* L, bool find) {
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
        // Chosen when the fourth argument is true or the pattern has no special characters. An
        // empty pattern matches at once: find("abc", "") returns 1 and 0, an end just before the
        // start.
        const void* found = memmem(s + init, ls - init, p, lp);
        if (found != nullptr) {
            const auto* s2 = static_cast<const char*>(found);
            lua_pushinteger(L, (s2 - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((s2 - s) + lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init;
        const bool anchor = (*p == '^');
        if (anchor) {
            p++;
            lp--;
        }
        prepare_state(&ms, L, s, ls, p, lp);
        do {
            reprepare_state(&ms);
            const char* res = match(&ms, s1, p);
            if (res != nullptr) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    // The end pointer is exclusive and 0-based, which equals the inclusive 1-based
                    // end. For find("hello", "l+") the offsets 2 and 4 become 3 and 4.
                    lua_pushinteger(L, res - s);
                    return push_captures(&ms, nullptr, nullptr) + 2;
                }
                return push_captures(&ms, s1, res);
            }
        } while (s1++ < ms.src_end && !anchor);
    }
    luaL_pushfail(L);
    return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// State kept between iterator calls: where the next search starts and where the last match ended.
// It lives in a userdata without a finalizer, so its members must need no destructor.
struct GMatchState {
    const char* src;
    const char* p;
    const char* lastmatch;
    MatchState ms;
};

// One step of the gmatch iterator. Returning no values ends the loop in Lua.
int gmatch_aux(lua_State* L) {
    auto* gm = static_cast<GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    // The iterator may be called from another coroutine than the one that created it, so the state
    // pointer is refreshed. The clock restarts as well, so each step is timed on its own.
    gm->ms.L = L;
    gm->ms.clock = StepClock{};
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        reprepare_state(&gm->ms);
        const char* e = match(&gm->ms, src, gm->p);
        // Rejects an empty match where the last one ended. With "%a*" on "abc", the first call
        // returns "abc"; the next finds only an empty match at the same end and stops.
        if (e != nullptr && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            return push_captures(&gm->ms, src, e);
        }
    }
    return 0;
}

// A leading "^" is not removed here, so in gmatch it is matched as a literal character.
int str_gmatch(lua_State* L) {
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    std::size_t init = relative_position(luaL_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2);  // the closure keeps both strings alive
    auto* gm = static_cast<GMatchState*>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
    // Starts one past the end, so the first iterator call finds nothing, not even an empty match.
    if (init > ls) init = ls + 1;
    prepare_state(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = nullptr;
    // The upvalues are the subject, the pattern and the state, in that order; gmatch_aux looks for
    // the state at index 3.
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

// Copies the replacement text, expanding "%0" to the whole match, "%1" to "%9" to captures and
// "%%" to a percent sign. On "ab" with pattern "(a)(b)", "%2%1" gives "ba".
void add_string(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
    lua_State* L = ms->L;
    std::size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    const char* p;
    while ((p = static_cast<const char*>(std::memchr(news, kEscape, l))) != nullptr) {
        luaL_addlstring(b, news, static_cast<std::size_t>(p - news));
        p++;
        if (*p == kEscape) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        } else if (std::isdigit(uchar(*p))) {
            const char* cap = nullptr;
            const std::size_t resl = get_one_capture(ms, *p - '1', s, e, &cap);
            if (resl == static_cast<std::size_t>(kCapturePosition)) {
                // get_one_capture has left the position on top of the stack, and this call adds it
                // to the buffer and pops it.
                luaL_addvalue(b);
            } else {
                luaL_addlstring(b, cap, resl);
            }
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
        }
        l -= static_cast<std::size_t>(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

// Appends the replacement for one match and tells whether the text was replaced. The replacement
// is read from the fixed index 3 because the buffer may keep a slot of its own on top of the
// stack.
bool add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr) {
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        add_string(ms, b, s, e);
        return true;
    }
    // nil or false from the function or table keeps the original text. gsub still counts this as a
    // match.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
    return true;
}

int str_gsub(lua_State* L) {
    std::size_t srcl = 0;
    std::size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastmatch = nullptr;
    const int tr = lua_type(L, 3);
    // The default limit is one match per character plus one at the end. gsub("abc", "", "-") gives
    // "-a-b-c-" with four replacements.
    const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = (*p == '^');
    lua_Integer n = 0;
    bool changed = false;
    MatchState ms;
    luaL_Buffer b;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE,
                     3, "string/function/table");
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    prepare_state(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        reprepare_state(&ms);
        const char* e = match(&ms, src, p);
        // An empty match where the last match ended is ignored. One character is then copied
        // unchanged and the search moves on, which guarantees progress.
        if (e != nullptr && e != lastmatch) {
            n++;
            changed = add_value(&ms, &b, src, e, tr) || changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor) break;
    }
    if (!changed) {
        // Nothing was replaced, so the original string is returned and the buffer is dropped.
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, static_cast<std::size_t>(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
    return 2;
}

}  // namespace

// Expects the target table on top of the stack and overwrites these four entries in it; other
// functions in the table stay as they are.
void install_guarded_string_functions(lua_State* L) {
    const luaL_Reg functions[] = {
        {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

}  // namespace corvalen::automation::detail
