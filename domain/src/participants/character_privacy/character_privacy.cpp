/*
 * Turns character records into one normal form in which the record itself states what is private,
 * and answers from it who may see a name, an entry, a status or a chat line.
 * normalise_character_privacy pulls the owner's identity, note and access entry from the state
 * into a copy, and normalise_character_record derives the privacy members there.
 * character_for_projection skips this when the stored record passes the checks, while
 * migrate_character_acl stores the result and removes the access entry. Viewer rights come from
 * character_privacy_access, which reads the same two members from characters and message records.
 */
#include "corvalen/domain/character_privacy.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kNameField = "name";
constexpr std::string_view kNoteSeparator = "\n\n";
constexpr std::string_view kTakenIdSuffix = "_";
constexpr std::string_view kStatusesMember = "statuses";
constexpr std::string_view kParametersMember = "parameters";

// Members an older form of a character carried that the normal form keeps
// elsewhere (privacy flags, `secret_profile`) or not at all.
constexpr std::array<std::string_view, 10> kDroppedMembers = {
    "audience", "gm_note", "personal_note", "private_note", "notes",
    "secret",   "color",   "controllers",   "editable_fields", "initiative"};

// Null reads as absent throughout these rules.
const Json* present(const Json& value, std::string_view key) {
    const Json* member = find_member(value, key);
    return member != nullptr && !member->is_null() ? member : nullptr;
}

bool contains_name(const Json& fields) {
    if (!fields.is_array()) return false;
    for (const Json& field : fields) {
        if (as_text(field) == kNameField) return true;
    }
    return false;
}

std::optional<std::string_view> non_empty_text(const Json& value) {
    auto text = as_text(value);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// `listed` overrides `stowed`: a character with both set to true is not hidden.
bool is_hidden_when_stowed(const Json& character) {
    return is_true(member_or_null(character, "stowed")) && !is_true(member_or_null(character, "listed"));
}

std::string access_key(std::string_view id) { return resource_key("character", id); }

// The character's id and its owner's account identity: an owner naming a
// participant stands for that participant's `identity_id`.
struct CharacterOwner {
    std::string id;
    std::string identity;
};

// Falls back to the owner text itself when it names no participant with a text `identity_id`. With
// participants.p1.identity_id = "u7", the owner "p1" resolves to "u7", and "u7" stays "u7" unless
// it is itself a participant's key. The results are copied strings because the caller then
// overwrites `owner` in the same record.
CharacterOwner resolve_owner(const Json& state, const Json& character) {
    CharacterOwner out;
    out.id = std::string(as_text(member_or_null(character, "id")).value_or(""));
    const std::string_view owner = as_text(member_or_null(character, "owner")).value_or("");
    const Json& participant = member_or_null(member_or_null(state, "participants"), owner);
    out.identity = std::string(as_text(member_or_null(participant, "identity_id")).value_or(owner));
    return out;
}

// One pair of a status name and the id generated for it in this run.
using RenamedStatus = std::pair<Json, std::string>;

// Gives every entry of `character[member]` a unique id and a `private`
// flag, and drops the entry audiences. Returns the statuses given a new id.
std::vector<RenamedStatus> normalise_entries(Json& character, std::string_view member, bool name_private) {
    std::vector<RenamedStatus> renamed;
    Json* entries = find_member(character, member);
    if (entries == nullptr || !entries->is_array()) return renamed;

    std::set<std::string, std::less<>> taken;
    // Collect every text id before generating any, so that a new id cannot clash with an entry
    // further down the array. Ids that were already held twice are left as they are.
    for (const Json& entry : *entries) {
        if (auto id = as_text(member_or_null(entry, "id"))) taken.emplace(*id);
    }
    for (std::size_t position = 0; position < entries->size(); ++position) {
        Json& entry = (*entries)[position];
        // Null entries go on and become objects with an id. Strings, numbers and other plain
        // values are left untouched here and in the second loop.
        if (!entry.is_object() && !entry.is_null()) continue;
        if (non_empty_text(member_or_null(entry, "id"))) continue;
        // The status at position 1 gets "field_statuses_1", or "field_statuses_1_" if that id is
        // taken. The suffix is repeated until the id is free.
        std::string candidate = "field_" + std::string(member) + "_" + std::to_string(position);
        while (taken.contains(candidate)) candidate += kTakenIdSuffix;
        taken.insert(candidate);
        Json& object = writable_object(entry);
        object["id"] = candidate;
        // Only statuses are reported, since `hud_status_ids` may still refer to them by the name
        // they had before they got an id.
        if (member == kStatusesMember) renamed.emplace_back(member_or_null(object, "name"), candidate);
    }
    for (Json& entry : *entries) {
        if (!entry.is_object()) continue;
        // A non-null `private` already on the entry wins. Otherwise a private character name makes
        // the entry private, and failing that its own audience decides, so the audience has to be
        // read before it is erased.
        if (present(entry, "private") == nullptr) {
            entry["private"] = name_private || !audience_is_all(member_or_null(entry, "audience"));
        }
        entry.erase("audience");
    }
    return renamed;
}

void rename_hud_statuses(Json& character, const std::vector<RenamedStatus>& renamed) {
    Json* hud = find_member(character, "hud_status_ids");
    if (hud == nullptr || !hud->is_array() || renamed.empty()) return;
    for (Json& element : *hud) {
        for (const auto& [name, id] : renamed) {
            // The first match wins: if two renamed statuses share a name, each reference to that
            // name ends up on the id of the earlier one.
            if (json_equal(element, name)) {
                element = id;
                break;
            }
        }
    }
}

// Puts the character's own `gm_note` first and the extra note after it, leaving out empty and
// repeated texts. "A" and "B" give "A", a blank line, then "B"; "A" and "A" give just "A". With no
// note the result is an empty string, which still counts as a text `secret_profile` in
// character_in_normal_form.
std::string gathered_secret_profile(const Json& character, std::optional<std::string_view> extra_note) {
    std::vector<std::string_view> notes;
    const auto gather = [&](std::optional<std::string_view> note) {
        if (!note || note->empty()) return;
        for (std::string_view existing : notes) {
            if (existing == *note) return;
        }
        notes.push_back(*note);
    };
    gather(as_text(member_or_null(character, "gm_note")));
    gather(extra_note);
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) joined += kNoteSeparator;
        joined += notes[i];
    }
    return joined;
}

// A missing or non-array member passes, matching the early return in normalise_entries, which
// would not change it either. Uniqueness of the ids is not checked here.
bool entries_in_normal_form(const Json& character, std::string_view member) {
    const Json& entries = member_or_null(character, member);
    if (!entries.is_array()) return true;
    for (const Json& entry : entries) {
        if (!entry.is_object() || entry.empty()) return false;
        if (!member_or_null(entry, "private").is_boolean()) return false;
        if (!non_empty_text(member_or_null(entry, "id"))) return false;
        if (entry.contains("audience")) return false;
    }
    return true;
}

}  // namespace

// Builds the part of a character that character_privacy_access needs, so that a message can carry
// it and be judged without the character. The name flag is a parameter because
// refresh_message_privacy combines it from two sources.
Json character_privacy_record(const Json& character, bool name_private) {
    Json record = Json::object();
    record["owner"] = member_or_null(character, "owner");
    record["private_fields"] = name_private ? Json::array({std::string(kNameField)}) : Json::array();
    return record;
}

Json character_privacy_of(const Json& character) {
    return character_privacy_record(character, contains_name(member_or_null(character, "private_fields")));
}

CharacterPrivacyAccess character_privacy_access(const Json& record, const Json& viewer) {
    CharacterPrivacyAccess access;
    access.name_private = contains_name(member_or_null(record, "private_fields"));
    const auto role = as_text(member_or_null(viewer, "role"));
    const Json& owner = member_or_null(record, "owner");
    // The owner is compared with the viewer's identity, not with a participant id, which is why
    // normalisation resolves the owner first. A null owner is ruled out beforehand, or a viewer
    // without `identity_id` would match an ownerless character.
    access.owner_or_gm =
        role == "gm" || (!owner.is_null() && json_equal(owner, member_or_null(viewer, "identity_id")));
    access.spectator = role == "spectator";
    return access;
}

// Decides whether the character appears at all, not whether its name is shown. An empty object
// counts as listed for everyone, while a value that is not an object is listed for nobody.
bool character_listed_for(const Json& /*state*/, const Json& character, const Json& viewer) {
    if (!character.is_object()) return false;
    if (character.empty()) return true;
    if (is_hidden_when_stowed(character)) return character_privacy_access(character, viewer).owner_or_gm;
    return true;
}

// The result is a view into the entry and must not outlive it. The `name` fallback may be an empty
// text, so callers that need a real key have to test for that, as hud_key does.
std::optional<std::string_view> character_field_key(const Json& entry) {
    if (auto id = non_empty_text(member_or_null(entry, "id"))) return id;
    return as_text(member_or_null(entry, "name"));
}

Json mask_character_field(const Json& entry, const CharacterPrivacyAccess& access) {
    if (!is_true(member_or_null(entry, "private")) || access.owner_or_gm) return entry;
    // The masked entry is built from nothing instead of by removing members, so anything else the
    // entry carries, such as `max`, stays out without being named here.
    Json hidden = Json::object();
    if (auto id = non_empty_text(member_or_null(entry, "id"))) {
        hidden["id"] = std::string(*id);
    } else if (auto name = non_empty_text(member_or_null(entry, "name"))) {
        hidden["id"] = std::string(*name);
    } else {
        hidden["id"] = nullptr;
    }
    hidden["name"] = kHiddenCharacterValue;
    hidden["value"] = kHiddenCharacterValue;
    hidden["private"] = true;
    return hidden;
}

// The returned entry pointer refers into `character` and holds only while that record is left
// unchanged. For the ids "a", "b", "a", asking for "b" gives position 1 and asking for "a" gives
// nothing.
std::optional<FoundStatus> find_status_by_id(const Json& character, std::string_view status_id) {
    const Json& statuses = member_or_null(character, "statuses");
    if (!statuses.is_array()) return std::nullopt;
    std::optional<FoundStatus> found;
    for (std::size_t position = 0; position < statuses.size(); ++position) {
        const Json& entry = statuses[position];
        if (!entry.is_object() || as_text(member_or_null(entry, "id")) != status_id) continue;
        // An id held twice names no status.
        if (found) return std::nullopt;
        found = FoundStatus{position, &entry};
    }
    return found;
}

// Answers private whenever there is doubt: the status is missing, its id is held twice, or its
// flag is not a boolean. A public status of a hidden stowed character is private too.
bool status_is_private(const Json& character, std::string_view status_id) {
    const auto found = find_status_by_id(character, status_id);
    if (!found) return true;
    const Json& flag = member_or_null(*found->entry, "private");
    if (!flag.is_boolean() || flag.get<bool>()) return true;
    return is_hidden_when_stowed(character);
}

// Asks for more than status_is_private does: besides having `private` set to exactly false, the
// status must be one that the HUD of a listed character displays.
std::optional<std::size_t> status_publicly_visible(const Json& character, std::string_view status_id) {
    if (!is_true(member_or_null(character, "listed")) || status_id.empty()) return std::nullopt;
    // The sort status need not be named in `hud_status_ids`, since the HUD shows it separately.
    // For other statuses an absent or null list means no restriction, while an empty list excludes
    // them all.
    if (as_text(member_or_null(character, "sort_status_id")) != status_id) {
        if (const Json* hud = present(character, "hud_status_ids")) {
            if (!hud->is_array()) return std::nullopt;
            bool named = false;
            for (const Json& element : *hud) named = named || as_text(element) == status_id;
            if (!named) return std::nullopt;
        }
    }
    const auto found = find_status_by_id(character, status_id);
    if (!found) return std::nullopt;
    const Json& flag = member_or_null(*found->entry, "private");
    if (!flag.is_boolean() || flag.get<bool>()) return std::nullopt;
    return found->position;
}

// Privacy members that are already present take precedence over anything derived here. The order
// matters: the older members feed the new ones, so they may be erased only at the end.
void normalise_character_record(Json& character, std::optional<std::string_view> extra_note) {
    if (!character.is_object() && !character.is_null()) return;
    Json& record = writable_object(character);

    const bool had_fields = present(record, "private_fields") != nullptr;
    // This is true only when the privacy is being derived from the audience. A record that already
    // has `private_fields` gets false here even if the list holds "name", so its entries are then
    // judged by their own audiences.
    const bool name_private = !had_fields && !audience_is_all(member_or_null(record, "audience"));

    if (present(record, "listed") == nullptr) {
        // A stowed character starts unlisted. Otherwise it is listed unless its name has just been
        // derived as private.
        record["listed"] = is_true(member_or_null(record, "stowed")) ? false : !name_private;
    }

    if (!had_fields) {
        record["private_fields"] = name_private ? Json::array({std::string(kNameField)}) : Json::array();
    }
    Json& fields = record["private_fields"];
    if (fields.is_array()) {
        // Drops texts other than "name", so ["name", "hp"] becomes ["name"]. Elements that are not
        // texts are kept.
        Json kept = Json::array();
        for (Json& field : fields) {
            if (!field.is_string() || as_text(field) == kNameField) kept.push_back(std::move(field));
        }
        fields = std::move(kept);
    }

    // Ids must exist before the HUD list can be pointed at them. The result for the parameters is
    // ignored because the HUD list refers to statuses only.
    const auto renamed = normalise_entries(record, kStatusesMember, name_private);
    normalise_entries(record, kParametersMember, name_private);
    rename_hud_statuses(record, renamed);

    // An existing profile is kept as it stands, and the notes are not merged into it. This has to
    // come before the loop below, which erases the `gm_note` that the gathering reads.
    if (present(record, "secret_profile") == nullptr) {
        record["secret_profile"] = gathered_secret_profile(record, extra_note);
    }
    // A null `sort_status_id` is removed because character_in_normal_form rejects it, whereas an
    // absent one passes.
    if (const Json* sort = find_member(record, "sort_status_id"); sort != nullptr && sort->is_null()) {
        record.erase("sort_status_id");
    }
    for (std::string_view member : kDroppedMembers) record.erase(std::string(member));
}

// Mirrors what normalise_character_record produces, so the two have to change together. If this
// test were stricter than the output, character_for_projection would rebuild the record on every
// call and the migration would select it again each time.
bool character_in_normal_form(const Json& character) {
    if (!character.is_object()) return false;
    const Json& fields = member_or_null(character, "private_fields");
    if (!fields.is_array()) return false;
    for (const Json& field : fields) {
        if (as_text(field) != kNameField) return false;
    }
    if (!member_or_null(character, "secret_profile").is_string()) return false;
    if (!member_or_null(character, "listed").is_boolean()) return false;
    if (const Json* sort = find_member(character, "sort_status_id"); sort != nullptr && sort->is_null()) return false;
    for (std::string_view member : kDroppedMembers) {
        if (character.contains(member)) return false;
    }
    return entries_in_normal_form(character, kStatusesMember) && entries_in_normal_form(character, kParametersMember);
}

Json normalise_character_privacy(const Json& state, const Json& character) {
    Json copy = character;
    const CharacterOwner owner = resolve_owner(state, copy);
    // Without an owner text the identity is empty and `owner` keeps whatever it held.
    if (!owner.identity.empty()) writable_object(copy)["owner"] = owner.identity;

    // Notes are found by character id and then by owner identity, so only the owner's note can
    // enter the secret profile, not one that another person keeps on the character.
    const Json& note = member_or_null(member_or_null(member_or_null(state, "personal_notes"), owner.id), owner.identity);
    const std::optional<std::string_view> extra_note = as_text(note);

    const Json& entry = member_or_null(member_or_null(state, "resource_acl"), access_key(owner.id));
    // The access entry is handed on as an audience, from which normalise_character_record derives
    // the private name and then drops it. Once `private_fields` exists the entry has no say.
    if (present(copy, "private_fields") == nullptr && !audience_is_all(entry)) {
        writable_object(copy)["audience"] = Json::object({{"scope", "owner"}});
    }
    normalise_character_record(copy, extra_note);
    return copy;
}

// The result may point at the caller's `character` instead of holding a copy, so that record must
// outlive it and stay unchanged.
CharacterForProjection character_for_projection(const Json& state, const Json& character) {
    CharacterForProjection out;
    const CharacterOwner owner = resolve_owner(state, character);
    // A record in normal form still needs a rewrite if its owner is a participant id: "p1" with
    // the identity "u7" would never equal a viewer's `identity_id`.
    const bool owner_is_identity =
        owner.identity.empty() || as_text(member_or_null(character, "owner")) == std::string_view(owner.identity);
    if (character_in_normal_form(character) && owner_is_identity) {
        out.stored_ = &character;
    } else {
        out.normalised_ = normalise_character_privacy(state, character);
    }
    return out;
}

// A leftover access entry is reason enough, even when the record itself is already in normal form.
bool needs_character_acl_migration(const Json& state, std::string_view id, const Json& character) {
    if (!character_in_normal_form(character)) return true;
    return present(member_or_null(state, "resource_acl"), access_key(id)) != nullptr;
}

void migrate_character_acl(Json& state) {
    const Json* characters = find_member(state, "characters");
    if (characters == nullptr || !characters->is_object()) return;
    // Results are collected first, so `characters` is not changed while it is being iterated and
    // each character is computed from the state as it was.
    std::vector<std::pair<std::string, Json>> rewritten;
    for (const auto& [id, character] : characters->items()) {
        if (needs_character_acl_migration(state, id, character)) {
            rewritten.emplace_back(id, normalise_character_privacy(state, character));
        }
    }
    for (auto& [id, character] : rewritten) {
        state["characters"][id] = std::move(character);
        if (Json* acl = find_member(state, "resource_acl"); acl != nullptr && acl->is_object()) {
            // The entry may go only now, after normalise_character_privacy has read it for this
            // character.
            acl->erase(access_key(id));
        }
    }
}

// Privacy recorded on a message can grow but not shrink. If the message holds "name" as private
// and the character's name has since become public, the name stays private on the message, and
// `private_status` behaves the same way. The owner, in contrast, is taken afresh from the
// character.
void refresh_message_privacy(Json& message, const Json& character) {
    const Json& current = member_or_null(message, "character_privacy");
    const bool name_private = contains_name(member_or_null(character, "private_fields")) ||
                              contains_name(member_or_null(current, "private_fields"));
    Json record = character_privacy_record(character, name_private);
    if (auto status_id = as_text(member_or_null(current, "status_id"))) {
        record["status_id"] = std::string(*status_id);
        record["private_status"] =
            is_true(member_or_null(current, "private_status")) || status_is_private(character, *status_id);
    }
    // The old record is replaced last because `current` refers to it up to this point.
    writable_object(message)["character_privacy"] = std::move(record);
}

// Concerns status lines only; messages without a `status_id` pass, and hiding a speaker's name is
// left to mask_chat_speaker. The privacy recorded on the message is tested first, then that of the
// character as it is now, and a viewer must pass both.
bool status_message_visible_to(const Json& state, const Json& message, const Json& viewer) {
    const Json& record = member_or_null(message, "character_privacy");
    if (!record.is_object()) return true;
    const auto status_id = as_text(member_or_null(record, "status_id"));
    if (!status_id) return true;
    if (is_true(member_or_null(record, "private_status")) && !character_privacy_access(record, viewer).owner_or_gm) {
        return false;
    }
    const auto character_id = as_text(member_or_null(message, "character_id"));
    if (!character_id) return false;
    const Json& character = member_or_null(member_or_null(state, "characters"), *character_id);
    // If the character is gone, the recorded flag tested above has already decided.
    if (!character.is_object()) return true;
    if (character_privacy_access(character, viewer).owner_or_gm) return true;
    return !status_is_private(character, *status_id);
}

void mask_chat_speaker(const Json& state, const Json& message, Json& target, const Json& viewer) {
    const auto character_id = as_text(member_or_null(message, "character_id"));
    if (!character_id) return;

    // The stored character serves as it is once it carries its privacy.
    const Json& stored = member_or_null(member_or_null(state, "characters"), *character_id);
    // Keeps the normalised copy alive for the rest of the function, since `view` may point into
    // it.
    std::optional<Json> normalised;
    const Json* view = nullptr;
    if (stored.is_object()) {
        if (member_or_null(stored, "private_fields").is_array()) {
            view = &stored;
        } else {
            normalised = normalise_character_privacy(state, stored);
            view = &*normalised;
        }
    }

    const Json& record = member_or_null(message, "character_privacy");
    const auto hides_name = [&](const Json& from) {
        const CharacterPrivacyAccess access = character_privacy_access(from, viewer);
        return access.name_private && !access.owner_or_gm;
    };
    // Either source is enough to hide the name, and each is judged with its own owner. If the
    // character no longer exists, the message record decides alone.
    if (hides_name(record) || (view != nullptr && hides_name(*view))) {
        target["speaker_name"] = kHiddenCharacterValue;
        if (Json* speaker = find_member(target, "speaker"); speaker != nullptr && speaker->contains("name")) {
            (*speaker)["name"] = kHiddenCharacterValue;
        }
    }

    if (auto status_id = as_text(member_or_null(record, "status_id"))) {
        // This comes after the masking, so the line is built with the hidden name where one
        // applies. "Ann" with the text "HP 5" becomes "[ Ann ] HP 5". Both parts are copied
        // because the assignments below overwrite the members they were read from.
        const std::string speaker(as_text(member_or_null(target, "speaker_name")).value_or(kHiddenCharacterValue));
        const std::string text(as_text(member_or_null(target, "text")).value_or(""));
        target["text"] = "[ " + speaker + " ] " + text;
        target["speaker_name"] = kStatusLineSpeaker;
        if (is_true(member_or_null(record, "private_status")) ||
            (view != nullptr && status_is_private(*view, *status_id))) {
            target["audience"] = Json::object({{"scope", "owner"}, {"include_gm", true}});
        }
    }
    writable_object(target).erase("character_privacy");
}

}  // namespace corvalen::domain
