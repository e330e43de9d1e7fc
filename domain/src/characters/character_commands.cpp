/*
 * Applies create, update, delete, duplicate and status commands to the characters held in the
 * shared JSON state, and provides the load and store helpers behind them. apply_character_command
 * picks the handler: a status change goes to change_character_status, while the other four types
 * first pass require_state_change. Create, update and duplicate build their record outside the
 * state, normalise it and check it, and store it only after the last check, so a refused record
 * does not replace a stored one. Each store or erase is followed by a revision bump for that
 * character.
 */
#include "corvalen/domain/characters/character_commands.h"

#include <array>
#include <optional>
#include <string>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/avatar_sets.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/characters/character_record.h"
#include "corvalen/domain/characters/character_status.h"
#include "corvalen/domain/characters/status_log.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/validation/character_rules.h"

namespace corvalen::domain {
namespace {

using Result = std::expected<Json, DomainError>;

constexpr std::string_view kDefaultName = "新しいキャラクター";

// What a create copies from its input over the defaults.
constexpr std::array<std::string_view, 21> kCreateMembers{
    "name",          "kind",          "statuses",          "parameters",        "palette",
    "sort_status_id", "order",        "profile",           "portrait_asset_id", "avatar_asset_id",
    "avatar_set_id", "sheet_url",     "expressions",       "dice_system",       "source_template_id",
    "source_revision", "listed",      "hud_status_ids",    "private_fields",    "secret_profile",
    "stowed",
};

// What an update may change; every other member is refused.
constexpr std::array<std::string_view, 19> kChangeableMembers{
    "name",        "kind",           "order",          "listed",          "stowed",
    "palette",     "profile",        "statuses",       "sheet_url",       "parameters",
    "expressions", "dice_system",    "avatar_set_id",  "sort_status_id",  "hud_status_ids",
    "private_fields", "secret_profile", "avatar_asset_id", "portrait_asset_id",
};

// What a duplicate drops from the copy besides giving it a new id, owner
// and name.
constexpr std::array<std::string_view, 3> kDuplicateDropped{"personal_note", "can_edit", "avatar_placement"};

// Exact, case-sensitive match by linear scan. N is deduced, so one helper serves name lists of
// different lengths.
template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::string_view listed : names) {
        if (listed == name) return true;
    }
    return false;
}

// Turns a validator failure into an INVALID_CHARACTER error. Create and update run it on the raw
// input before copying from it; check_character_record validates the finished record again, since
// defaults and stored members are then mixed in.
std::expected<void, DomainError> check_fields(const Json& input) {
    if (auto checked = validation::validate_character_fields(input); !checked) {
        return std::unexpected(invalid_character_error(std::move(checked.error().message)));
    }
    return {};
}

// The normal form before the record checks. The privacy normalisation reads
// a null `listed` or `private_fields` as absent and would derive a value;
// a null a command gave is the record checks' to refuse, so it is put back.
void normalise_for_checks(Json& record) {
    // True only for a member that is present and null. An absent member gives false, so whatever
    // the normalisation derives for it is kept.
    const auto given_null = [&](const char* key) {
        const Json* value = find_member(record, key);
        return value != nullptr && value->is_null();
    };
    // Both flags must be read before the normalisation, which may replace the nulls. A null
    // "listed" that gets this far is put back afterwards, and present_not_boolean then refuses it;
    // without the restore the command would succeed with a derived value.
    const bool listed_null = given_null("listed");
    const bool private_fields_null = given_null("private_fields");
    normalise_character_record(record);
    if (listed_null) record["listed"] = nullptr;
    if (private_fields_null) record["private_fields"] = nullptr;
}

// The view points into the participant's JSON, so it must not outlive that object. An identity
// that is missing or not text gives nullopt.
std::optional<std::string_view> identity_of(const Json& participant) {
    return as_text(member_or_null(participant, "identity_id"));
}

// Starts from defaults, lays the permitted input members over them, then checks the result as a
// whole. Members outside kCreateMembers, apart from audience, are ignored here, whereas update
// refuses members it does not know.
Result create(Json& state, const Json& participant, const Json& payload) {
    // The character may be nested under "character" or be the payload itself; a nested one wins.
    const Json* nested = find_member(payload, "character");
    const Json& input = nested != nullptr ? *nested : payload;
    if (auto checked = check_fields(input); !checked) return std::unexpected(std::move(checked.error()));

    const std::string id = new_prefixed_id("character");
    Json record = Json::object();
    // Neither id nor owner is in kCreateMembers, so the input cannot choose them: the id is
    // freshly made and the owner is the participant's own identity.
    record["id"] = id;
    record["owner"] = member_or_null(participant, "identity_id");
    // The default name lasts only when the input has no name, because the copy loop below writes
    // any name that is present.
    const Json& name = member_or_null(input, "name");
    record["name"] = name.is_string() ? name : Json(kDefaultName);
    record["kind"] = "pc";
    record["audience"] = default_audience();
    record["statuses"] = Json::array();
    record["parameters"] = Json::array();
    record["palette"] = Json::array();
    record["profile"] = "";
    if (input.is_object()) {
        for (std::string_view member : kCreateMembers) {
            if (const Json* value = find_member(input, member)) record[std::string(member)] = *value;
        }
        // The audience is not copied like the other members: it has to be resolved against the
        // state first. Without one in the input, default_audience() stays.
        if (const Json* audience = find_member(input, "audience")) {
            auto resolved = resolve_audience(state, *audience);
            if (!resolved) return std::unexpected(std::move(resolved.error()));
            // Creators may not choose an audience that shuts themselves out, or they would make a
            // character they cannot see.
            if (!audience_can_see(*resolved, participant, member_or_null(participant, "identity_id"))) {
                return std::unexpected(domain_error("FORBIDDEN", "作成者が閲覧できる公開範囲にしてください"));
            }
            record["audience"] = std::move(*resolved);
        }
    }
    normalise_for_checks(record);
    if (auto checked = check_character_record(record); !checked) return std::unexpected(std::move(checked.error()));
    // A new character has no earlier HUD list, so the null passed as previous means every HUD
    // entry must match one of the record's own statuses.
    if (auto hud = check_hud_statuses(record, Json()); !hud) return std::unexpected(std::move(hud.error()));
    if (auto avatar = resolve_character_avatar_set(state, record, identity_of(participant)); !avatar) {
        return std::unexpected(std::move(avatar.error()));
    }
    store_new_character(state, id, std::move(record));
    return Json{{"character_id", id}};
}

// Works on a copy of the stored record and leaves the stored one in place until the end, because
// several steps compare old with new. The order matters: merge the changes, settle the avatar,
// normalise, check, log the status differences, store.
Result update(Json& state, const Json& participant, const Json& payload, std::int64_t now) {
    auto id_field = required_string_field(payload, "character_id");
    if (!id_field) return std::unexpected(std::move(id_field.error()));
    const std::string id(*id_field);
    auto loaded = load_character_for_edit(state, participant, id);
    if (!loaded) return loaded;
    Json record = std::move(*loaded);
    // Copied before the merge, which may overwrite hud_status_ids in record; check_hud_statuses
    // needs the old list to accept entries that were already there.
    const Json previous_hud = member_or_null(record, "hud_status_ids");

    const Json& changes = member_or_null(payload, "changes");
    if (auto checked = check_fields(changes); !checked) return std::unexpected(std::move(checked.error()));
    if (!changes.is_object()) return std::unexpected(domain_error("INVALID_COMMAND", "changesが必要です"));
    // A change is a whole-member replacement, so a given "statuses" array replaces the old array
    // entirely. One member outside the list refuses the whole command; the members merged before
    // it are lost with the copy.
    for (const auto& [member, value] : changes.items()) {
        if (!listed_in(kChangeableMembers, member)) {
            return std::unexpected(domain_error("INVALID_FIELD", "変更できない項目です"));
        }
        record[member] = value;
    }

    // This still refers to the old record in the state, while record already carries the changes.
    const Json& stored = member_or_null(member_or_null(state, "characters"), id);
    bool set_changed = false;
    // When a command gives both avatar members, avatar_set_id decides and the asset does not clear
    // the set. Sending the stored avatar_asset_id again also leaves the set alone, since only a
    // different value counts as a choice by hand.
    if (const Json* set_id = find_member(changes, "avatar_set_id")) {
        set_changed = avatar_set_changed(state, id, *set_id);
    } else if (const Json* asset = find_member(changes, "avatar_asset_id");
               asset != nullptr && !json_equal(*asset, member_or_null(stored, "avatar_asset_id"))) {
        // A model chosen by hand ends the use of the avatar set.
        record["avatar_set_id"] = nullptr;
    }
    // The identity is passed on only when the set really differs from the stored one. A game
    // master editing another member of someone's character therefore does not bring their own
    // identity into the avatar lookup.
    const auto identity = set_changed ? identity_of(participant) : std::nullopt;
    if (auto avatar = resolve_character_avatar_set(state, record, identity); !avatar) {
        return std::unexpected(std::move(avatar.error()));
    }

    normalise_for_checks(record);
    const bool statuses_changed = changes.contains("statuses");
    // Has to run before check_character_record, which ends with the sort status check. Removing
    // the status that the character was sorted by then clears the sort choice instead of failing
    // the update.
    if (statuses_changed) drop_stale_sort_status(record, stored);
    if (auto checked = check_character_record(record); !checked) return std::unexpected(std::move(checked.error()));
    // The HUD is checked against the statuses only when the command changes it, so removing a
    // status that is still on the HUD does not fail here.
    if (changes.contains("hud_status_ids")) {
        if (auto hud = check_hud_statuses(record, previous_hud); !hud) return std::unexpected(std::move(hud.error()));
    }
    // Must come before the store: it reads the old values from the state, and after the store old
    // and new would be equal and nothing would be logged.
    if (statuses_changed) apply_status_changes(state, record, now);
    store_updated_character(state, id, std::move(record));
    return Json{{"character_id", id}};
}

// Only the owner or a game master gets past the load. The loaded record is a copy, so it stays
// usable while the state is changed below.
Result remove(Json& state, const Json& participant, const Json& payload) {
    auto id_field = required_string_field(payload, "character_id");
    if (!id_field) return std::unexpected(std::move(id_field.error()));
    const std::string id(*id_field);
    auto record = load_character_for_edit(state, participant, id);
    if (!record) return record;
    // Messages outlive their character, so their privacy data is refreshed from the record before
    // it is erased and can no longer be looked up. Messages without a character_id compare unequal
    // and are left alone.
    if (Json* messages = find_member(state, "messages"); messages != nullptr && messages->is_array()) {
        for (Json& message : *messages) {
            if (as_text(member_or_null(message, "character_id")) == std::string_view(id)) {
                refresh_message_privacy(message, *record);
            }
        }
    }
    release_character_body(state, id);
    writable_object_member(state, "characters").erase(id);
    bump_entity_revisions(state, "character", id);
    return Json{{"deleted", id}};
}

// The copy is made from the stored record, not from what the participant
// is shown of it: a projection masks and adds members, and storing it would
// turn "?" placeholders and view-only members into data.
Result duplicate(Json& state, const Json& participant, const Json& payload) {
    auto id_field = required_string_field(payload, "character_id");
    if (!id_field) return std::unexpected(std::move(id_field.error()));
    auto loaded = load_character_for_edit(state, participant, *id_field);
    if (!loaded) return loaded;
    Json copy = std::move(*loaded);
    // Being allowed to edit is not enough to copy: the character must also be listed for this
    // participant.
    if (!character_listed_for(state, copy, participant)) {
        return std::unexpected(domain_error("NOT_AUTHORIZED", "このキャラクターを閲覧できません"));
    }
    const std::string id = new_prefixed_id("character");
    copy["id"] = id;
    copy["owner"] = member_or_null(participant, "identity_id");
    const Json& name = member_or_null(copy, "name");
    // The suffix is added on each copy, so copying a copy carries it twice. A name that is not a
    // string becomes "NPC" plus the suffix. The new string is complete before the assignment, so
    // name may refer to the member being replaced.
    copy["name"] = (name.is_string() ? name.get<std::string>() : std::string("NPC")) + " のコピー";
    for (std::string_view member : kDuplicateDropped) copy.erase(std::string(member));
    // No command input is merged into the copy, so there are no given nulls to put back and the
    // plain normalisation is enough.
    normalise_character_record(copy);
    if (auto checked = check_character_record(copy); !checked) return std::unexpected(std::move(checked.error()));
    store_new_character(state, id, std::move(copy));
    return Json{{"character_id", id}};
}

}  // namespace

// An unknown type is refused before the permission check, so it gives the same error to every
// participant.
Result apply_character_command(Json& state, const Json& participant, std::string_view type, const Json& payload,
                               std::int64_t now) {
    // Leaves before require_state_change because change_character_status has its own role check
    // and also lets participants who do not manage the character make some changes.
    if (type == "character.status") return change_character_status(state, participant, payload, now);
    const bool known = type == "character.create" || type == "character.update" || type == "character.delete" ||
                       type == "character.duplicate";
    if (!known) return std::unexpected(DomainError{"unknown_command", "未対応コマンド: " + std::string(type)});
    if (auto allowed = require_state_change(participant); !allowed) return std::unexpected(allowed.error());
    if (type == "character.create") return create(state, participant, payload);
    if (type == "character.update") return update(state, participant, payload, now);
    if (type == "character.delete") return remove(state, participant, payload);
    // Only "character.duplicate" can reach this line; a type added to known without its own branch
    // above would be run as a duplicate.
    return duplicate(state, participant, payload);
}

// A missing character is reported as NotFound before access is considered. The result is a copy,
// so callers can change it freely and must store it for the change to take effect.
Result load_character_for_edit(const Json& state, const Json& participant, std::string_view character_id) {
    const Json& record = member_or_null(member_or_null(state, "characters"), character_id);
    if (record.is_null()) return std::unexpected(character_error(CharacterRefusal::NotFound));
    if (!character_privacy_access(record, participant).owner_or_gm) {
        return std::unexpected(character_error(CharacterRefusal::NotManager));
    }
    return record;
}

void store_new_character(Json& state, std::string_view character_id, Json record) {
    writable_object_member(state, "characters")[std::string(character_id)] = std::move(record);
    bump_entity_revisions(state, "character", character_id);
}

// Replaces the whole record, so the caller must pass a complete one and not just the changed
// members.
void store_updated_character(Json& state, std::string_view character_id, Json record) {
    // Read before the move below, which leaves record without its contents.
    const bool stowed = is_true(member_or_null(record, "stowed"));
    writable_object_member(state, "characters")[std::string(character_id)] = std::move(record);
    // Runs on every store of a stowed character, not only when it becomes stowed.
    if (stowed) release_character_body(state, character_id);
    bump_entity_revisions(state, "character", character_id);
}

// Compares with the record in the state, so it must be asked before the update is stored. A null
// value and a missing stored member count as equal.
bool avatar_set_changed(const Json& state, std::string_view character_id, const Json& value) {
    const Json& stored = member_or_null(member_or_null(state, "characters"), character_id);
    return !json_equal(value, member_or_null(stored, "avatar_set_id"));
}

// Several participants may share an identity; one that is neither removed nor banned is enough.
// Iterating the object visits its values, so the participant keys play no part.
bool has_active_participant_with_identity(const Json& participants, std::string_view identity_id) {
    if (!participants.is_object()) return false;
    for (const Json& participant : participants) {
        if (as_text(member_or_null(participant, "identity_id")) == identity_id &&
            !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned"))) {
            return true;
        }
    }
    return false;
}

// A missing document, preset table or scene falls through as null and gives false, as does a
// preset that is not an object.
bool scene_preset_exists(const Json& state, std::string_view scene_id) {
    return member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), scene_id).is_object();
}

}  // namespace corvalen::domain
