/*
 * Gives typed access to JSON members without throwing when a value has another type: readers
 * answer with nullptr, null or an empty optional, and the writable functions put an object in its
 * place. A member stored as binary is a marker, which find_member passes to marked_member to
 * resolve.
 */
#include "corvalen/domain/lookup.h"

#include <limits>
#include <string>

#include "session/lent_members.h"

namespace corvalen::domain {

// nullptr means the member is absent; a member that holds null gives a pointer to that null.
const Json* find_member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end()) return nullptr;
    if (it->is_binary()) [[unlikely]] return session_detail::marked_member(value, *it, key);
    return &*it;
}

Json* find_member(Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end()) return nullptr;
    if (it->is_binary()) [[unlikely]] return session_detail::marked_member(value, *it, key);
    // The objects' run-time entries handed out whole: the caches that keep
    // them compare them all again (a run-time entry's one write path is
    // writable_runtime_object).
    if (key == "runtime_objects") [[unlikely]] session_detail::note_runtime_entries_replaced();
    return &*it;
}

// Absent and null members look the same here, so lookups can be chained through missing levels.
const Json& member_or_null(const Json& value, std::string_view key) {
    static const Json null_value;
    const Json* member = find_member(value, key);
    return member ? *member : null_value;
}

// The view points into the JSON string and lasts only while that string is unchanged.
std::optional<std::string_view> as_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const Json::string_t&>());
}

// Accepts both integer forms: a signed 7 gives 7, while -1 and 7.0 give nothing.
std::optional<std::uint64_t> as_unsigned(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.type() == Json::value_t::number_integer) {
        const auto signed_value = value.get<std::int64_t>();
        if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    }
    return std::nullopt;
}

std::optional<std::int64_t> as_int64(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // 9223372036854775808 is one past the signed maximum and would turn negative in the cast.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.type() == Json::value_t::number_integer) return value.get<std::int64_t>();
    return std::nullopt;
}

bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// Whatever stood here that was not an object is discarded, so call it only where that loss is
// acceptable.
Json& writable_object(Json& value) {
    if (!value.is_object()) value = Json::object();
    return value;
}

Json& writable_object_member(Json& value, std::string_view key) {
    Json& object = writable_object(value);
    auto it = object.find(key);
    if (it == object.end()) return object[std::string(key)] = Json::object();
    return writable_object(*it);
}

}  // namespace corvalen::domain
