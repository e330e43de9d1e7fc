#pragma once
// Member lookup over JSON values as the session rules read them: looking up a
// key yields the member when the value is an object holding it, and null
// otherwise, so chained lookups never fail.

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The member, or nullptr when `value` is not an object or lacks `key`.
const Json* find_member(const Json& value, std::string_view key);
Json* find_member(Json& value, std::string_view key);

// The member, or a null value.
const Json& member_or_null(const Json& value, std::string_view key);

// Calls visit(key, member) for the members of an object, in key order, up
// to and including `last`, and stops there. Reading a few keys that sort
// early in a small record this way costs less than one lookup per key,
// which matters in the checks that run over every entry of a session.
template <typename Visit>
void visit_members_through(const Json& value, std::string_view last, Visit&& visit) {
    if (!value.is_object()) return;
    // Keys are compared as unsigned bytes, as the object orders them; the
    // first byte settles most comparisons without a call.
    const unsigned char last_first = last.empty() ? 0 : static_cast<unsigned char>(last.front());
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        const std::string_view name = key;
        const unsigned char name_first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
        if (name_first > last_first || (name_first == last_first && name > last)) return;
        visit(name, member);
    }
}

// The text of a string value.
std::optional<std::string_view> as_text(const Json& value);

// An optional text written as the rules store it: the text, or null (a
// scene id of null is the shared space).
inline Json text_or_null(std::optional<std::string_view> text) {
    return text ? Json(std::string(*text)) : Json();
}

// A non-negative integer stored as an integer of either kind; a float, a
// negative integer or any other value gives none.
std::optional<std::uint64_t> as_unsigned(const Json& value);

// An integer of either kind that fits a signed 64-bit integer; a float, a
// larger unsigned value or any other value gives none.
std::optional<std::int64_t> as_int64(const Json& value);

// True exactly for the boolean true.
bool is_true(const Json& value);

// Writers go through these so that a member of a kind no rule writes there
// never makes a write throw: `value` (or its member `key`) becomes an empty
// object unless it already is one, and is returned. A null or missing level
// is created this way too.
Json& writable_object(Json& value);
Json& writable_object_member(Json& value, std::string_view key);

}  // namespace corvalen::domain
