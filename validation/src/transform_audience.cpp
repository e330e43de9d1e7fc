/*
 * Checks three kinds of value: a transform, an audience and a hex colour. validate_transform
 * passes its fields through check_field before it measures the rotation, because the sum of
 * squares needs entries already known to be finite numbers. The audience and colour checks are
 * independent, and none of them keeps state.
 */
#include "corvalen/validation/transform_audience.h"

#include <cmath>
#include <string>
#include <string_view>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::lookup;

// How far the squared length of a stored rotation may drift from 1: editors
// round quaternions to a few digits, and anything beyond this is no rotation.
constexpr double kQuaternionTolerance = 0.002;

enum class EntryRule { Finite, Positive };

// The caller must have established that list is an array. Positive also refuses zero, so a scale
// cannot flatten an object.
bool entries_ok(const Json& list, std::size_t count, EntryRule rule) {
    if (list.size() != count) return false;
    for (const auto& entry : list) {
        if (!entry.is_number()) return false;
        const double x = detail::number_of(entry);
        if (!std::isfinite(x)) return false;
        if (rule == EntryRule::Positive && !(x > 0)) return false;
    }
    return true;
}

ValidationResult check_field(const Json& transform, std::string_view name, std::size_t count,
                             EntryRule rule) {
    const Json& list = lookup(transform, name);
    // A field that is not an array is reported as required, while an array with a wrong length or
    // entry is reported as invalid.
    if (!list.is_array()) return validation_failure("transform." + std::string(name) + "が必要です");
    if (!entries_ok(list, count, rule)) return validation_failure("不正なtransform." + std::string(name));
    return validation_ok();
}

// Explicit ranges avoid std::isxdigit, whose behaviour is undefined for negative char values such
// as bytes of UTF-8 text.
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

ValidationResult validate_transform(const Json& transform) {
    if (auto r = check_field(transform, "position", 3, EntryRule::Finite); !r) return r;
    if (auto r = check_field(transform, "rotation", 4, EntryRule::Finite); !r) return r;
    if (auto r = check_field(transform, "scale", 3, EntryRule::Positive); !r) return r;
    // Two entries of 0.7071 and two zeros sum to about 0.99998 and pass. Two entries of 0.70 give
    // 0.98, which is 0.02 off and fails.
    double sum = 0;
    for (const auto& entry : lookup(transform, "rotation")) {
        const double x = detail::number_of(entry);
        sum += x * x;
    }
    // An overflowing sum is infinite and fails here as well.
    if (!(std::fabs(sum - 1.0) <= kQuaternionTolerance)) {
        return validation_failure("rotationは正規化したクォータニオンにしてください");
    }
    return validation_ok();
}

ValidationResult validate_audience(const Json& audience) {
    if (audience.is_null()) return validation_ok();
    const Json& scope = lookup(audience, "scope");
    if (detail::is_text(scope, "gm") || detail::is_text(scope, "all") || detail::is_text(scope, "owner")) {
        return validation_ok();
    }
    if (detail::is_text(scope, "participants")) {
        // Only the array type is checked, so an empty list passes and its entries are not
        // inspected.
        if (lookup(audience, "participant_ids").is_array()) return validation_ok();
        return validation_failure("participant_idsが必要です");
    }
    return validation_failure("不正な公開範囲");
}

bool is_hex_color(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    // The length is counted in bytes and includes the hash sign: #FFaa00 passes and #fff fails.
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        if (!is_hex_digit(text[i])) return false;
    }
    return true;
}

}  // namespace corvalen::validation
