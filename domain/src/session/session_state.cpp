/*
 * Builds the complete state of a new session from a document, with its owner entered as "gm".
 * create_session_state first writes the starting members, then runs the steps that work on them:
 * owner, handout sharing, characters, scenes, character access and voice channels. Three of these
 * steps come in as callbacks, and default_session_creation_seams supplies the ordinary ones. The
 * order matters, as later steps find in the state what earlier ones put there.
 */
#include "corvalen/domain/session_state.h"

#include <cstdint>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_setup.h"
#include "corvalen/domain/voice.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// Makes the counters unsigned JSON integers; a plain `0` or `1` would be stored as a signed one.
Json unsigned_number(std::uint64_t value) { return Json(value); }

}  // namespace

SessionCreationSeams default_session_creation_seams() {
    SessionCreationSeams seams;
    seams.upsert_participant = [](Json& state, std::string_view role, std::string_view identity_id,
                                  std::string_view display_name) {
        return upsert_participant(state, role, identity_id, display_name);
    };
    seams.migrate_character_acl = migrate_character_acl;
    seams.recompute_voice_channels = recompute_voice_channels;
    return seams;
}

// The three seams are called without a check, so each must be set.
Json create_session_state(std::string_view id, std::string_view world_id, std::string_view world_version_id,
                          std::string_view owner, std::string_view name, const Json& document,
                          const SessionCreationSeams& seams) {
    Json state = Json::object();
    state["id"] = std::string(id);
    state["world_id"] = std::string(world_id);
    state["world_version_id"] = std::string(world_version_id);
    state["owner"] = std::string(owner);
    state["name"] = std::string(name);
    state["status"] = "open";
    state["state_epoch"] = unsigned_number(1);
    state["authoring_revision"] = unsigned_number(0);
    state["state_revision"] = unsigned_number(0);
    state["document"] = document;  // no marker here: a new state
    // A second copy beside `document`, so a change to one does not show in the other.
    state["base_document"] = document;  // no marker here: a new state
    state["participants"] = Json::object();
    state["characters"] = Json::object();
    state["messages"] = Json::array();
    Json main_channel = Json::object();
    main_channel["id"] = "main";
    main_channel["name"] = "メイン";
    main_channel["audience"] = Json::object({{"scope", "all"}});
    main_channel["archived"] = false;
    state["channels"] = Json::object({{"main", std::move(main_channel)}});
    // A document without `handouts` leaves null here, not an empty object.
    state["handouts"] = member_or_null(document, "handouts");
    state["items"] = Json::object();
    state["active_scene_id"] = nullptr;
    state["audio"] = Json::object();
    state["operations"] = Json::object();
    state["leases"] = Json::object();
    state["lease_generation"] = unsigned_number(0);
    state["entity_revisions"] = Json::object();
    state["history"] = Json::array();
    state["redo"] = Json::object();
    state["audit"] = Json::array();
    state["dice_jobs"] = Json::object();
    state["runtime_objects"] = Json::object();  // no marker here: a new state
    session_detail::note_runtime_entries_replaced();
    state["runtime_spawned"] = Json::object();
    state["scene_states"] = Json::object();
    state["timers"] = Json::object();
    state["animations"] = Json::object();
    state["effects"] = Json::object();
    state["presentations"] = Json::object();
    state["variables"] = Json::object({{"session", Json::object()}, {"scene", Json::object()}});
    state["resource_acl"] = Json::object();
    state["character_acl"] = Json::object();
    state["personal_notes"] = Json::object();
    state["voice_channels"] = Json::object();
    state["timelines"] = Json::object();
    state["timeline_receipts"] = Json::object();
    state["preferences"] = Json::object();
    state["settings"] =
        Json::object({{"dice_system", "DiceBot"}, {"voice_mode", "off"}, {"show_nameplates", true}});
    state["game_clock"] = Json::object({{"elapsed_ms", unsigned_number(0)}, {"resumed_at", nullptr}});
    state["outbox"] = Json::array();

    // Needs `participants` in place already. The id it returns finds the owner's record again at
    // the end.
    const std::string owner_id = seams.upsert_participant(state, "gm", owner, "GM");
    reset_handout_sharing(state);

    const Json& templates = member_or_null(document, "character_templates");
    if (templates.is_object()) {
        Json& characters = state["characters"];
        for (auto it = templates.begin(); it != templates.end(); ++it) {
            // A checked document holds objects here; anything else is no
            // character and is left out.
            if (!it.value().is_object()) continue;
            // The template's key wins over any id it carries, and the session's owner over any
            // owner: a template "knight" with id "x" becomes characters["knight"] with id
            // "knight".
            Json character = it.value();
            character["id"] = it.key();
            character["owner"] = std::string(owner);
            characters[it.key()] = std::move(character);
        }
    }

    init_session_scenes(state, document);
    // Runs after the loop above, so that the characters made from templates are already in the
    // state.
    seams.migrate_character_acl(state);
    seams.recompute_voice_channels(state);

    // Comes last because active_scene_id was still null when the owner was entered; copied at that
    // point, the record would have received that null. A record that is missing or no object is
    // passed over.
    Json* owner_record = find_member(state["participants"], owner_id);
    if (owner_record != nullptr && owner_record->is_object()) {
        (*owner_record)["scene_id"] = state["active_scene_id"];
    }
    return state;
}

}  // namespace corvalen::domain
