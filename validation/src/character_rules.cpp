/*
 * Checks the parts of a character that control privacy and sorting, and the timing fields of an
 * effect. Each validator is independent, keeps no state and returns the first failure it meets.
 * Input that is not an object passes validate_character_fields, so the caller has to check the
 * container's type elsewhere if it matters.
 */
#include "corvalen/validation/character_rules.h"

#include <string>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_present;
using detail::lookup;

// The type test has to come first: reading a negative or fractional number as uint64 would convert
// it silently, and -1 would turn into a huge value. Both bounds are inclusive.
bool is_integer_within(const Json& value, std::uint64_t low, std::uint64_t high) {
    if (!detail::is_non_negative_integer(value)) return false;
    const auto x = value.get<std::uint64_t>();
    return x >= low && x <= high;
}

// Shared by statuses and parameters. A value that is not an array passes, since only the flag
// inside each entry is judged here.
ValidationResult check_private_flags(const Json& entries) {
    if (!entries.is_array()) return validation_ok();
    for (const Json& entry : entries) {
        if (is_present(entry, "private") && !lookup(entry, "private").is_boolean()) {
            return validation_failure("項目の非公開設定は真偽値にしてください");
        }
    }
    return validation_ok();
}

}  // namespace

ValidationResult validate_character_fields(const Json& character) {
    if (!character.is_object()) return validation_ok();
    if (is_present(character, "color") || is_present(character, "controllers") ||
        is_present(character, "editable_fields")) {
        return validation_failure("表示色・担当者・編集可能項目の指定には対応していません");
    }
    if (is_present(character, "private_fields")) {
        const Json& fields = lookup(character, "private_fields");
        if (!fields.is_array()) return validation_failure("非公開項目は項目名の配列にしてください");
        // With ["name", "name"] the first entry sets this flag and the second is refused because
        // of it. An empty array passes.
        bool seen_name = false;
        for (const Json& field : fields) {
            if (!field.is_string()) return validation_failure("非公開項目名が不正です");
            // "name" is the only field that may be hidden, and only once.
            if (field.get_ref<const std::string&>() != "name" || seen_name) {
                return validation_failure("非公開項目が未対応か重複しています");
            }
            seen_name = true;
        }
    }
    if (is_present(character, "secret_profile")) {
        const Json& profile = lookup(character, "secret_profile");
        // The limit counts bytes, not characters, so a character that takes three bytes in UTF-8
        // uses up three of them.
        if (!profile.is_string() || profile.get_ref<const std::string&>().size() > kMaxSecretProfileBytes) {
            return validation_failure("非公開プロフィールは65536バイト以内の文字列にしてください");
        }
    }
    if (auto r = check_private_flags(lookup(character, "statuses")); !r) return r;
    return check_private_flags(lookup(character, "parameters"));
}

ValidationResult validate_sort_status_id(const Json& character) {
    const Json& sort = lookup(character, "sort_status_id");
    // Null means that no sort status is chosen, which is valid. A blank string is not treated that
    // way and fails below.
    if (sort.is_null()) return validation_ok();
    if (!sort.is_string() || detail::is_blank(sort.get_ref<const std::string&>())) {
        return validation_failure("並び順にはステータスのIDを指定してください");
    }
    const auto& id = sort.get_ref<const std::string&>();
    // Exactly one status may carry the id, and its value must be a number.
    const Json* found = nullptr;
    // Kept apart from found so that a second match is told from a single one. For the id hp and
    // statuses hp, mp, hp, the third entry sets it and the search stops.
    bool repeated = false;
    const Json& statuses = lookup(character, "statuses");
    if (statuses.is_array()) {
        for (const Json& status : statuses) {
            if (!detail::is_text(lookup(status, "id"), id)) continue;
            if (found != nullptr) {
                repeated = true;
                break;
            }
            found = &status;
        }
    }
    // The null test must stay first, because the last operand dereferences found.
    if (found == nullptr || repeated || !lookup(*found, "value").is_number()) {
        return validation_failure("並び順にはキャラクターの数値ステータスを1つ指定してください");
    }
    return validation_ok();
}

ValidationResult validate_effect_timing(const Json& effect) {
    if (effect.is_object()) {
        if (is_present(effect, "opacity") && !detail::is_number_within(lookup(effect, "opacity"), 0, 1)) {
            return validation_failure("濃さは0から1にしてください");
        }
        if (is_present(effect, "scale") &&
            !detail::is_number_within(lookup(effect, "scale"), kMinEffectScale, kMaxEffectScale)) {
            return validation_failure("エフェクトの大きさは0.001から1000にしてください");
        }
        // Fade times may be zero, unlike duration_ms below, which has to be at least 1. Fractions
        // of a millisecond are refused in both cases.
        for (const char* key : {"fade_in_ms", "fade_out_ms"}) {
            if (is_present(effect, key) && !is_integer_within(lookup(effect, key), 0, kMaxFadeMs)) {
                return validation_failure("フェード時間は0から60000の整数ミリ秒にしてください");
            }
        }
        if (is_present(effect, "duration_ms") &&
            !is_integer_within(lookup(effect, "duration_ms"), 1, kMaxEffectDurationMs)) {
            return validation_failure("演出時間は1msから24時間です");
        }
    }
    if (is_present(effect, "loop") && !lookup(effect, "loop").is_boolean()) {
        return validation_failure("繰り返しは真偽値にしてください");
    }
    return validation_ok();
}

}  // namespace corvalen::validation
