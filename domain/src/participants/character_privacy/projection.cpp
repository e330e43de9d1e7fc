/*
 * Builds what one viewer gets to see of the characters: masked records under `characters` and
 * short entries for listed ones under `character_hud`. project_characters brings each record into
 * normal form, derives the viewer's access from that form and passes both to hud_entry and
 * project_character, so the two outputs mask by the same rights. Both also choose statuses through
 * select_hud_statuses, which keeps their order and keys in step. The helpers copy values into new
 * JSON and leave the state unchanged.
 */
#include "corvalen/domain/projected_characters.h"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/redaction.h"

namespace corvalen::domain {
namespace {

// The members of a character record a projected character copies.
constexpr std::array<std::string_view, 22> kCopiedMembers = {
    "id",           "owner",          "name",          "kind",           "listed",         "stowed",
    "hud_status_ids", "private_fields", "secret_profile", "palette",      "sort_status_id", "profile",
    "portrait_asset_id", "avatar_asset_id", "avatar_set_id", "avatar_config", "sheet_url",   "expressions",
    "dice_system",  "avatar_placement", "source_template_id", "source_revision"};

bool name_hidden(const CharacterPrivacyAccess& access) { return access.name_private && !access.owner_or_gm; }

Json hidden_value() { return Json(std::string(kHiddenCharacterValue)); }

// A key in the HUD's sense: a non-empty `id`, else a non-empty `name`.
std::optional<std::string_view> hud_key(const Json& entry) {
    const auto key = character_field_key(entry);
    if (!key || key->empty()) return std::nullopt;
    return key;
}

// Hidden entries are masked, not left out, so the number and order of the entries stay visible to
// every viewer. A value that is not an array gives an empty one.
Json masked_fields(const Json& entries, const CharacterPrivacyAccess& access) {
    Json out = Json::array();
    if (!entries.is_array()) return out;
    for (const Json& entry : entries) out.push_back(mask_character_field(entry, access));
    return out;
}

// The placement as the viewer may see it: whole in the viewer's scene, else
// only the scene it stands in.
void cut_placement(const Json& state, const Json& viewer, Json& placement) {
    if (!placement.is_object()) return;
    const auto viewer_scene = participant_scene_id(state, viewer);
    const Json& scene = member_or_null(placement, "scene_id");
    // A placement without a text scene counts as shared only with viewers who are in no scene
    // themselves. For a placement in "s1", a viewer in "s2" gets just {"scene_id": "s1"}.
    const bool same = scene.is_string() ? viewer_scene && *viewer_scene == scene.get_ref<const std::string&>()
                                        : !viewer_scene;
    if (same) return;
    Json cut = Json::object();
    // `scene` refers into `placement`, so it has to be copied before the placement is replaced.
    cut["scene_id"] = scene;
    placement = std::move(cut);
}

Json hud_entry(const Json& character, const CharacterPrivacyAccess& access) {
    Json entry = Json::object();
    entry["id"] = member_or_null(character, "id");
    entry["name"] = name_hidden(access) ? hidden_value() : member_or_null(character, "name");
    const Json& sort_id = member_or_null(character, "sort_status_id");
    Json statuses = Json::array();
    for (const Json* status : select_hud_statuses(character)) {
        // The sort status gets its own `sort_status` member below and would otherwise appear
        // twice.
        if (json_equal(member_or_null(*status, "id"), sort_id)) continue;
        statuses.push_back(project_hud_status(*status, access));
    }
    entry["statuses"] = std::move(statuses);
    for (std::string_view key : {"portrait_asset_id", "profile"}) {
        if (const Json& value = member_or_null(character, key); !value.is_null()) entry[std::string(key)] = value;
    }
    if (const auto sort_text = as_text(sort_id)) {
        // An id held by two statuses finds none, and `sort_status` is then absent.
        if (const auto found = find_status_by_id(character, *sort_text)) {
            entry["sort_status"] = project_hud_status(*found->entry, access);
        }
    }
    return entry;
}

}  // namespace

// Returns pointers into `character`, valid only while it is unchanged. Without a wanted list all
// statuses with a key come back in stored order, and an empty list selects none. With the statuses
// "a" and "b", the list ["b", "a", "b", "x"] gives b, then a.
std::vector<const Json*> select_hud_statuses(const Json& character) {
    std::vector<const Json*> candidates;
    if (const Json& statuses = member_or_null(character, "statuses"); statuses.is_array()) {
        for (const Json& entry : statuses) {
            if (hud_key(entry)) candidates.push_back(&entry);
        }
    }
    const Json& wanted = member_or_null(character, "hud_status_ids");
    if (!wanted.is_array()) return candidates;
    std::vector<const Json*> selected;
    std::set<std::string_view> seen;
    for (const Json& element : wanted) {
        const auto text = as_text(element);
        if (!text || !seen.insert(*text).second) continue;
        for (const Json* candidate : candidates) {
            // The key has a value here because candidates without one were filtered out above. If
            // two statuses share a key, the first is taken.
            if (*hud_key(*candidate) == *text) {
                selected.push_back(candidate);
                break;
            }
        }
    }
    return selected;
}

// Picks out named members even for the owner, unlike mask_character_field, which then returns the
// whole entry. `max` is left out when hidden, as it would hint at the value.
Json project_hud_status(const Json& entry, const CharacterPrivacyAccess& access) {
    const bool is_private = is_true(member_or_null(entry, "private"));
    const bool hidden = is_private && !access.owner_or_gm;
    Json status = Json::object();
    status["id"] = hud_key(entry) ? Json(std::string(*hud_key(entry))) : Json();
    status["name"] = hidden ? hidden_value() : member_or_null(entry, "name");
    status["value"] = hidden ? hidden_value() : member_or_null(entry, "value");
    status["private"] = is_private;
    if (const Json& max = member_or_null(entry, "max"); !hidden && !max.is_null()) status["max"] = max;
    return status;
}

// Expects a character in normal form and the access worked out from that same record. Returns
// nothing, not a masked record, when a stowed and unlisted character must not appear to the
// viewer.
std::optional<Json> project_character(const Json& state, const Json& character, const Json& viewer,
                                      const CharacterPrivacyAccess& access) {
    if (!character.is_object()) return std::nullopt;
    if (is_true(member_or_null(character, "stowed")) && !is_true(member_or_null(character, "listed")) &&
        !access.owner_or_gm) {
        return std::nullopt;
    }
    Json projected = Json::object();
    // Works as an allow list: a new member of the record stays out of the projection until it is
    // named in kCopiedMembers. The raw values copied here include the name and the secret profile,
    // so the steps below that replace or erase them must come later.
    for (std::string_view key : kCopiedMembers) {
        if (const Json* value = find_member(character, key)) projected[std::string(key)] = *value;
    }
    // Replaces the stored list with the keys that resolve to a status. ["x", "hp"] becomes ["hp"]
    // when no status has the key "x".
    if (member_or_null(character, "hud_status_ids").is_array()) {
        Json keys = Json::array();
        for (const Json* status : select_hud_statuses(character)) keys.push_back(std::string(*hud_key(*status)));
        projected["hud_status_ids"] = std::move(keys);
    }
    if (Json* placement = find_member(projected, "avatar_placement")) cut_placement(state, viewer, *placement);
    if (auto owner = participant_id_for_identity(state, member_or_null(character, "owner"))) {
        projected["owner_participant_id"] = std::move(*owner);
    }
    if (name_hidden(access)) projected["name"] = hidden_value();
    projected["statuses"] = masked_fields(member_or_null(character, "statuses"), access);
    projected["parameters"] = masked_fields(member_or_null(character, "parameters"), access);
    // A spectator who owns the character sees it in full but may not edit it.
    projected["can_edit"] = access.owner_or_gm && !access.spectator;
    if (!access.owner_or_gm) projected.erase("secret_profile");
    return projected;
}

std::optional<Json> project_character_for(const Json& state, const Json& character, const Json& viewer) {
    const CharacterForProjection normal = character_for_projection(state, character);
    return project_character(state, normal.get(), viewer, character_privacy_access(normal.get(), viewer));
}

void project_characters(const Json& state, const Json& viewer, Json& projection) {
    const Json& characters = member_or_null(state, "characters");
    if (!characters.is_object()) return;
    Json& shown = writable_object_member(projection, "characters");
    Json& hud = writable_object_member(projection, "character_hud");
    for (const auto& [key, record] : characters.items()) {
        if (!record.is_object()) continue;
        const CharacterForProjection normal = character_for_projection(state, record);
        const Json& character = normal.get();
        const CharacterPrivacyAccess access = character_privacy_access(character, viewer);
        // `listed` alone governs the HUD. A character that is neither listed nor stowed is still
        // projected below but has no HUD entry.
        if (character.is_object() && is_true(member_or_null(character, "listed"))) {
            hud[key] = hud_entry(character, access);
        }
        if (auto projected = project_character(state, character, viewer, access)) shown[key] = std::move(*projected);
    }
}

}  // namespace corvalen::domain
