/*
 * Activates a scene and moves participants into it. activate_scene checks the request and prepares
 * the state, undoing its changes on failure; it yields either a finished "nothing changed" reply
 * or a SceneActivation describing what is left to do. run_scene_activation then moves the listed
 * participants and last switches the active scene. With `move_participants` set, each gets a
 * pending teleport, and their body position changes only when accept_pending_teleport is called
 * with its event id.
 */
#include "corvalen/domain/scene_activation.h"

#include <array>
#include <utility>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/scene_setup.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/spawn_points.h"
#include "lib/member_snapshot.h"
#include "scenes/scene_internal.h"

namespace corvalen::domain {
namespace {

// Every top-level member an activation may change.
constexpr std::array<const char*, 14> kActivationMembers = {
    "active_scene_id", "animations",      "audio",           "effects",
    "leases",          "participants",    "presentations",   "runtime_objects",
    "runtime_spawned", "scene_runtime_version", "scene_states", "timelines",
    "timers",          "variables",
};

bool participant_excluded(const Json& record) {
    return is_true(member_or_null(record, "removed")) || is_true(member_or_null(record, "banned"));
}

// `moved` holds those to be moved, which a forced move extends to people already in the scene.
// `entering` is set only if someone considered is not there yet, so the two can disagree.
struct Considered {
    IdSet moved;
    bool entering = false;
};

// The participants an activation considers, and which of them move.
std::expected<Considered, DomainError> consider_participants(const Json& state, const Json& payload,
                                                             std::string_view scene_id, bool forced_move) {
    Considered result;
    const Json& participants = member_or_null(state, "participants");
    auto consider = [&](const std::string& id, const Json& record) {
        const auto scene = participant_scene_id(state, record);
        const bool elsewhere = !scene || *scene != scene_id;
        result.entering = result.entering || elsewhere;
        // With p1 already in the scene and p2 elsewhere, a plain activation moves p2 and a forced
        // one moves both; `entering` is true either way. A participant without a scene counts as
        // elsewhere.
        if (forced_move || elsewhere) result.moved.insert(id);
    };
    // An explicit list is strict: one bad, excluded or repeated id fails the whole request, and a
    // null or empty list is refused as well. Without the member, every eligible participant is
    // considered and the others are skipped silently.
    if (const Json* listed = find_member(payload, "participant_ids")) {
        if (!listed->is_array() || listed->empty()) {
            return std::unexpected(domain_error("INVALID_TARGET", "移動する参加者を選択してください"));
        }
        IdSet seen;
        for (const Json& element : *listed) {
            const auto id = as_text(element);
            if (!id) return std::unexpected(domain_error("INVALID_TARGET", "参加者IDが不正です"));
            const Json* record = find_member(participants, *id);
            // Only an object is a participant record.
            if (record == nullptr || !record->is_object() || participant_excluded(*record) ||
                !seen.emplace(*id).second) {
                return std::unexpected(domain_error("FORBIDDEN", "移動対象の参加者が不正です"));
            }
            consider(std::string(*id), *record);
        }
        return result;
    }
    if (participants.is_object()) {
        for (auto it = participants.begin(); it != participants.end(); ++it) {
            if (!it.value().is_object() || participant_excluded(it.value())) continue;
            consider(it.key(), it.value());
        }
    }
    return result;
}

bool holds_any(const Json& ids, const IdSet& set) {
    if (!ids.is_array()) return false;
    for (const Json& id : ids) {
        if (const auto text = as_text(id); text && set.contains(*text)) return true;
    }
    return false;
}

void erase_if(Json& map, auto&& predicate) {
    if (!map.is_object()) return;
    // erase returns the next position, so the iterator advances by hand only when the entry is
    // kept.
    for (auto it = map.begin(); it != map.end();) {
        if (predicate(it.value())) {
            it = map.erase(it);
        } else {
            ++it;
        }
    }
}

// Drops the scene's runtime state so that it can be set up afresh. The document's own objects are
// read to find ids but not erased; what goes is their entries in the runtime layers, plus the
// leases and running entries tied to them.
void reset_scene(Json& state, std::string_view scene_id) {
    IdSet reset_set;
    {
        // All ids are gathered before anything is erased, and this scope ends the layers' use of
        // the state before the maps below change.
        const scene_detail::ObjectLayers layers(state);
        for (const Json* layer : {&member_or_null(member_or_null(state, "document"), "objects"), &layers.spawned}) {
            if (!layer->is_object()) continue;
            for (auto it = layer->begin(); it != layer->end(); ++it) {
                const std::string& id = it.key();
                if (reset_set.contains(id) || is_item_object(state, id)) continue;
                // Objects that also count as present when no scene is given do not belong to this
                // scene alone, so a reset leaves them as they are.
                if (layers.in_scene(id, scene_id) && !layers.in_scene(id, std::nullopt)) reset_set.insert(id);
            }
        }
    }
    for (const char* layer : {"runtime_objects", "runtime_spawned"}) {
        Json* map = find_member(state, layer);
        if (map == nullptr || !map->is_object()) continue;
        for (const std::string& id : reset_set) map->erase(id);
    }
    if (Json* leases = find_member(state, "leases")) {
        // One reset object is enough to end a lease, even if the lease covers other objects too.
        erase_if(*leases, [&](const Json& lease) { return holds_any(member_or_null(lease, "object_ids"), reset_set); });
    }
    for (const char* key : {"timers", "animations", "effects", "presentations", "timelines"}) {
        Json* map = find_member(state, key);
        if (map == nullptr) continue;
        erase_if(*map, [&](const Json& entry) {
            // An entry goes if it names this scene itself or if its target object was reset, so an
            // entry without a scene can still be removed through its target.
            if (as_text(member_or_null(entry, "scene_id")) == std::optional(scene_id)) return true;
            const auto target = as_text(member_or_null(entry, "target_object_id"));
            return target && reset_set.contains(*target);
        });
    }
}

// Ends the "grab" and "hold" leases of the participants being moved, so that they do not keep
// holding objects from the scene they leave. Other leases, and those without a text holder, stay.
void release_held_objects(Json& state, const IdSet& moved) {
    Json* leases = find_member(state, "leases");
    if (leases == nullptr) return;
    erase_if(*leases, [&](const Json& lease) {
        const bool holding = as_text(member_or_null(lease, "mode")) == std::optional<std::string_view>("grab") ||
                             as_text(member_or_null(lease, "lifetime")) == std::optional<std::string_view>("hold");
        const auto holder = as_text(member_or_null(lease, "holder"));
        return holding && holder && moved.contains(*holder);
    });
}

// Changes the state from its first step on and can still fail at its last, so it must run under
// the snapshot that activate_scene takes.
std::expected<SceneActivationOutcome, DomainError> prepare_activation(Json& state, const Json& payload,
                                                                      std::string scene_id, std::int64_t now,
                                                                      const DocumentRules& rules) {
    // Has to come before `scene_states` is read below, so that `initialized` reflects the migrated
    // state.
    migrate_scene_runtime_state(state);

    std::optional<std::string> spawn_object_id;
    // A null `spawn_object_id` counts as not given, while an empty text is an error.
    if (const Json* spawn = find_member(payload, "spawn_object_id"); spawn != nullptr && !spawn->is_null()) {
        const auto text = as_text(*spawn);
        if (!text || text->empty()) {
            return std::unexpected(domain_error("INVALID_TARGET", "出現地点には空でないIDを指定してください"));
        }
        spawn_object_id = std::string(*text);
    }
    const bool has_participant_ids = find_member(payload, "participant_ids") != nullptr;
    const bool move_participants = is_true(member_or_null(payload, "move_participants"));
    const bool initialized =
        is_true(member_or_null(member_or_null(member_or_null(state, "scene_states"), scene_id), "initialized"));
    const bool reset = is_true(member_or_null(payload, "reset"));

    // A chosen spawn point or a reset also moves those already in the scene, since they need
    // placing again.
    auto considered = consider_participants(state, payload, scene_id, spawn_object_id.has_value() || reset);
    if (!considered) return std::unexpected(std::move(considered.error()));

    // Nothing to set up and nobody to move: a plain Json reply tells run_scene_activation to stop
    // there, without moving anyone or switching the scene.
    if (initialized && !spawn_object_id && !reset && considered->moved.empty()) {
        Json immediate = Json::object();
        immediate["changed"] = false;
        immediate["scene_entry"] = false;
        immediate["scene_id"] = scene_id;
        return immediate;
    }

    SceneActivation activation;
    activation.participant_ids = std::move(considered->moved);
    activation.spawn_object_id = spawn_object_id;
    activation.move_participants = move_participants;
    activation.reset = reset;
    activation.initialize_state = reset || !initialized;
    // For an initialised scene with everyone present, a new spawn point moves people but gives
    // `scene_entry` false; a reset, a first activation or one person from elsewhere makes it true.
    activation.scene_entry = activation.initialize_state || considered->entering;
    activation.carry_audio = !initialized && !has_participant_ids;
    activation.switch_scene = !has_participant_ids;

    // Clearing must precede init_scene_state, or it would delete entries the setup had just made
    // for this scene.
    if (reset) reset_scene(state, scene_id);
    if (activation.carry_audio) {
        // Works on a copy: the live audio plays on unchanged, and the paused copy is stored under
        // the scene being activated.
        Json audio = member_or_null(state, "audio");
        pause_scene_audio(audio, now);
        writable_object_member(writable_object_member(state, "scene_states"), scene_id)["audio"] = std::move(audio);
    }
    if (activation.initialize_state) {
        const bool skip_audio =
            is_true(member_or_null(payload, "skip_audio")) || is_true(member_or_null(payload, "_skip_audio"));
        init_scene_state(state, scene_id, skip_audio, now);
    }
    release_held_objects(state, activation.participant_ids);

    // Resolved after the reset and setup so that it sees the state the participants will enter. A
    // failure here comes after many changes, which the caller's snapshot undoes.
    auto spawn_point = resolve_spawn_point(state, scene_id, spawn_object_id, rules);
    if (!spawn_point) return std::unexpected(std::move(spawn_point.error()));
    activation.spawn_point = std::move(*spawn_point);
    activation.scene_id = std::move(scene_id);
    return activation;
}

}  // namespace

std::expected<SceneActivationOutcome, DomainError> activate_scene(Json& state, const Json& payload,
                                                                  std::int64_t now,
                                                                  const DocumentRules& rules) {
    auto scene_id = required_string_field(payload, "scene_id");
    if (!scene_id) return std::unexpected(std::move(scene_id.error()));
    const Json& preset =
        member_or_null(member_or_null(member_or_null(state, "document"), "scene_presets"), *scene_id);
    if (preset.is_null()) return std::unexpected(domain_error("NOT_FOUND", "シーンがありません"));

    // Only the members in kActivationMembers are restored, so a preparation step that starts
    // changing another member needs it added there.
    MemberSnapshot before(state, kActivationMembers);
    auto outcome = prepare_activation(state, payload, std::string(*scene_id), now, rules);
    if (!outcome) std::move(before).restore(state);
    return outcome;
}

// The id is moved out of the activation last, after the switch has used it. An activation with
// explicit `participant_ids` has `switch_scene` false and leaves the active scene alone.
Json finish_scene_activation(SceneActivation activation, Json& state) {
    if (activation.switch_scene) switch_active_scene(state, activation.scene_id);
    Json ids = Json::array();
    for (const std::string& id : activation.participant_ids) ids.push_back(id);
    Json result = Json::object();
    result["changed"] = true;
    result["participant_ids"] = std::move(ids);
    result["scene_entry"] = activation.scene_entry;
    result["scene_id"] = std::move(activation.scene_id);
    return result;
}

void teleport_into_scene(std::string_view participant_id, const SceneActivation& activation, Json& state) {
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, participant_id) : nullptr;
    if (record == nullptr || !record->is_object()) return;
    (*record)["scene_id"] = activation.scene_id;
    (*record)["presence_generation"] = new_prefixed_id("presence");
    // Without a body move, an earlier pending teleport is dropped too, so its event id can no
    // longer be accepted and pull the participant to an old position.
    if (!activation.move_participants) {
        record->erase("pending_teleport");
        return;
    }
    Json teleport = Json::object();
    teleport["event_id"] = new_prefixed_id("teleport");
    teleport["fade"] = true;
    teleport["notify"] = true;
    teleport["position"] = member_or_null(activation.spawn_point, "position");
    teleport["reason"] = "scene_switch";
    teleport["require_ready"] = true;
    teleport["rotation"] = member_or_null(activation.spawn_point, "rotation");
    teleport["scene_id"] = activation.scene_id;
    (*record)["pending_teleport"] = std::move(teleport);
}

// Completes the move that teleport_into_scene left pending. The event id must match the pending
// one, so a reply to a replaced request, or a second reply to the same one, is refused.
std::expected<Json, DomainError> accept_pending_teleport(Json& state, const Json& actor, const Json& payload) {
    auto id = required_string_field(actor, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, *id) : nullptr;
    const Json none;
    const Json& pending = record ? member_or_null(*record, "pending_teleport") : none;
    const auto expected_id = as_text(member_or_null(pending, "event_id"));
    const auto given_id = as_text(member_or_null(payload, "event_id"));
    if (record == nullptr || !record->is_object() || !expected_id || !given_id || *expected_id != *given_id) {
        return std::unexpected(domain_error("FORBIDDEN", "移動要求が失効しています"));
    }
    // Position and rotation must both be used before `pending_teleport` is erased, because
    // `pending` and `rotation` refer into it. A rotation that is no array leaves the old one in
    // place.
    Json position = member_or_null(pending, "position");
    const Json& rotation = member_or_null(pending, "rotation");
    if (rotation.is_array()) (*record)["body_rotation"] = rotation;
    (*record)["body_position"] = std::move(position);
    record->erase("pending_teleport");
    Json result = Json::object();
    result["ready"] = true;
    return result;
}

void move_activated_participants(Json& state, const SceneActivation& activation, const ParticipantMoveSeams& seams) {
    for (const std::string& id : activation.participant_ids) {
        // Both seams run before the teleport changes `scene_id`, so they still find the
        // participant in the scene being left.
        seams.release_possession(state, id);
        seams.remove_cue_recipient(state, id);
        teleport_into_scene(id, activation, state);
    }
}

std::expected<Json, DomainError> run_scene_activation(Json& state, const Json& payload, std::int64_t now,
                                                      const DocumentRules& rules, const ParticipantMoveSeams& seams) {
    auto outcome = activate_scene(state, payload, now, rules);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (Json* immediate = std::get_if<Json>(&*outcome)) return std::move(*immediate);
    auto& activation = std::get<SceneActivation>(*outcome);
    // Participants move before the active scene is switched, and the activation is given up only
    // after this loop has read it.
    move_activated_participants(state, activation, seams);
    return finish_scene_activation(std::move(activation), state);
}

}  // namespace corvalen::domain
