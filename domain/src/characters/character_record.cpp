/*
 * Decides whether a character record may be stored, and reports the first rule it breaks as a
 * DomainError. check_character_record looks at the record alone and also completes its missing
 * lists, so it takes the record by mutable reference. check_hud_statuses and
 * drop_stale_sort_status additionally need the earlier data, which the caller has to pass in: the
 * first accepts HUD entries that were there before, and the second must run ahead of the record
 * check to clear an outdated sort choice.
 */
#include "corvalen/domain/characters/character_record.h"

#include <cmath>
#include <set>
#include <string_view>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/validation/character_rules.h"

namespace corvalen::domain {
namespace {

using Check = std::expected<void, DomainError>;

std::unexpected<DomainError> refuse(std::string_view message) {
    return std::unexpected(invalid_character_error(std::string(message)));
}

Check validation_check(const validation::ValidationResult& result) {
    if (!result) return refuse(result.error().message);
    return {};
}

// Null counts as present and not boolean, so an explicit null is refused while an absent member
// passes.
bool present_not_boolean(const Json& record, std::string_view key) {
    const Json* value = find_member(record, key);
    return value != nullptr && !value->is_boolean();
}

// Checks only the form of the list: non-empty strings without duplicates. Whether the statuses
// exist is left to check_hud_statuses. An absent list is fine, a null one is not.
Check check_hud_list(const Json& record) {
    const Json* hud = find_member(record, "hud_status_ids");
    if (hud == nullptr) return {};
    if (!hud->is_array()) return refuse("HUDの項目はステータスIDの配列で指定してください");
    std::set<std::string_view> seen;
    for (const Json& entry : *hud) {
        const auto text = as_text(entry);
        if (!text || text->empty()) return refuse("HUDのステータスIDは空でない文字列です");
        if (!seen.insert(*text).second) return refuse("HUDのステータスIDが重複しています");
    }
    return {};
}

// Selects the rules for one list: statuses need a numeric value and a unique id, parameters need a
// text value and no id.
enum class FieldList : bool { Statuses, Parameters };

Check check_entries(Json& record, std::string_view key, FieldList list) {
    // Indexing creates a missing member as null, and the next line turns it into an empty list, so
    // a record that passes holds both lists as arrays.
    Json& entries = record[std::string(key)];
    if (entries.is_null()) entries = Json::array();
    if (!entries.is_array()) return refuse("項目は配列で指定してください");
    // The sets belong to one call, so names must be unique within a list, but a status and a
    // parameter may share one.
    std::set<std::string_view> names;
    std::set<std::string_view> ids;
    for (const Json& entry : entries) {
        auto name = required_string_field(entry, "name");
        if (!name) return std::unexpected(std::move(name.error()));
        if (!names.insert(*name).second) {
            return std::unexpected(domain_error("DUPLICATE_NAME", "同じ分類の項目名は重複できません"));
        }
        const Json& value = member_or_null(entry, "value");
        if (list == FieldList::Parameters) {
            if (!value.is_string()) return refuse("パラメータは文字列です");
            continue;
        }
        if (!value.is_number()) return refuse("ステータスは数値です");
        auto id = required_string_field(entry, "id");
        if (!id) return std::unexpected(std::move(id.error()));
        if (!ids.insert(*id).second) return refuse("ステータスIDが重複しています");
    }
    return {};
}

}  // namespace

// Shared by the command input checks and the record checks, so both report the same error code.
DomainError invalid_character_error(std::string message) {
    return domain_error("INVALID_CHARACTER", std::move(message));
}

// The cheap member checks come before the entry lists, and the sort status is checked last, once
// the statuses it refers to are known to be well formed.
Check check_character_record(Json& record) {
    if (auto fields = validation_check(validation::validate_character_fields(record)); !fields) return fields;
    // The commands hand in records they built as objects; anything else
    // cannot hold the lists the checks complete.
    if (!record.is_object()) return refuse("項目は配列で指定してください");
    if (present_not_boolean(record, "listed")) return refuse("HUDの表示状態はtrue/falseで指定してください");
    if (present_not_boolean(record, "stowed")) return refuse("仕舞う状態はtrue/falseで指定してください");
    if (auto hud = check_hud_list(record); !hud) return hud;
    if (const Json* asset = find_member(record, "avatar_asset_id");
        asset != nullptr && !asset->is_string() && !asset->is_null()) {
        return refuse("アバター素材IDは文字列で指定してください");
    }
    // Null is accepted as no order. The finite test keeps out infinities, which a number too large
    // for a double could otherwise bring into sorting.
    if (const Json* order = find_member(record, "order"); order != nullptr && !order->is_null()) {
        if (!order->is_number() || !std::isfinite(order->get<double>())) return refuse("並び順は有限の数値です");
    }
    if (auto statuses = check_entries(record, "statuses", FieldList::Statuses); !statuses) return statuses;
    if (auto parameters = check_entries(record, "parameters", FieldList::Parameters); !parameters) {
        return parameters;
    }
    return validation_check(validation::validate_sort_status_id(record));
}

// An entry passes if it was in the previous list or matches the key of a current status. With
// previous [a, b], statuses a and c, the list [b, c] passes although b is gone, while [d] is
// refused.
Check check_hud_statuses(const Json& record, const Json& previous) {
    const Json& hud = member_or_null(record, "hud_status_ids");
    if (!hud.is_array()) return {};
    const Json& statuses = member_or_null(record, "statuses");
    for (const Json& entry : hud) {
        bool known = false;
        if (previous.is_array()) {
            for (const Json& old : previous) known = known || json_equal(old, entry);
        }
        if (!known && statuses.is_array()) {
            const auto text = as_text(entry);
            for (const Json& status : statuses) {
                known = known || (text && character_field_key(status) == text);
            }
        }
        if (!known) return refuse("HUDには既存のステータスを選んでください");
    }
    return {};
}

// Removes the sort choice only if it is unchanged from the stored record and its status is gone.
// With "hp" stored and still set, deleting status "hp" erases the member. A different, newly given
// id is kept, so that the record check judges it instead of it vanishing silently.
void drop_stale_sort_status(Json& record, const Json& stored) {
    const auto stored_id = as_text(member_or_null(stored, "sort_status_id"));
    if (!stored_id || as_text(member_or_null(record, "sort_status_id")) != stored_id) return;
    const Json& statuses = member_or_null(record, "statuses");
    if (statuses.is_array()) {
        for (const Json& status : statuses) {
            if (as_text(member_or_null(status, "id")) == stored_id) return;
        }
    }
    record.erase("sort_status_id");
}

}  // namespace corvalen::domain
