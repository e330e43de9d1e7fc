#pragma once
// Member lookups of the automation rules: a missing member, or a lookup in
// a value that is not an object, yields null, so chained lookups never fail.

#include <string>
#include <string_view>

#include "corvalen/protocol/audience.h"
#include "corvalen/protocol/json.h"

namespace corvalen::automation::detail {

inline const Json& null_json() {
    static const Json null_value;
    return null_value;
}

inline const Json& member(const Json& value, std::string_view key) {
    if (!value.is_object()) return null_json();
    const auto& members = value.get_ref<const Json::object_t&>();
    const auto it = members.find(key);
    return it == members.end() ? null_json() : it->second;
}

inline bool has_member(const Json& value, std::string_view key) {
    return value.is_object() && value.get_ref<const Json::object_t&>().contains(key);
}

inline bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A restricted scope: a text other than "all" (absent, non-text: not
// restricted).
inline bool is_restricted_scope(const Json& scope) {
    return scope.is_string() && !is_text(scope, protocol::audience_scope_text(protocol::AudienceScope::All));
}

}  // namespace corvalen::automation::detail
