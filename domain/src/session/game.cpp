/*
 * Finds a game command's handler by the exact type in one static table and runs it on the session
 * state. Handlers share a signature, so rules kept elsewhere are reached through thin adapters,
 * while readiness, settings, preferences, avatar choice, scene order and object interactions are
 * worked out here. Handlers write straight into the state they are given, and some can still fail
 * after a write, for instance when an automation returns an error. Nothing here undoes such
 * writes, so a caller that must keep the old state on failure has to run the command on a copy.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/audio_playback.h"
#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/automation_dispatch.h"
#include "corvalen/domain/avatar_sets.h"
#include "corvalen/domain/blocking.h"
#include "corvalen/domain/character_avatars.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/game_clock.h"
#include "corvalen/domain/game_commands.h"
#include "corvalen/domain/held_objects.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/manual_automation.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_activation.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/domain/session_timers.h"
#include "corvalen/domain/spawn_points.h"
#include "corvalen/domain/voice.h"
#include "session/session_internal.h"
#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/handouts.h"
#include "corvalen/domain/presentations.h"
#include "corvalen/domain/timeline.h"
#include "corvalen/runtime_core/transform.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

using Result = std::expected<Json, DomainError>;
using Handler = Result (*)(Json& state, const Json& actor, std::string_view type, const Json& payload,
                           std::int64_t now);

const DocumentRules& rules() { return session_detail::session_document_rules(); }

std::unexpected<DomainError> fail(std::string_view code, std::string message) {
    return std::unexpected(domain_error(code, std::move(message)));
}

Json single(std::string_view key, Json value) {
    Json result = Json::object();
    result[std::string(key)] = std::move(value);
    return result;
}

// Returns an owned string, so the id stays usable while the state it came from is written to. It
// is empty when the participant has no scene.
std::optional<std::string> actor_scene(const Json& state, const Json& actor) {
    const auto scene = participant_scene_id(state, actor);
    return scene ? std::optional<std::string>(*scene) : std::nullopt;
}

// The participant's own record in the state, to write to.
Json& participant_record(Json& state, std::string_view id) {
    // Indexing adds an entry for an id that has none, so a handler that takes the id from the
    // payload must first check that the participant exists, as voice_mute does.
    return writable_object(writable_object_member(state, "participants")[std::string(id)]);
}

// ---- Participants ----

Result participant_ready(Json& state, const Json& actor, std::string_view, const Json&, std::int64_t now) {
    auto id = required_string_field(actor, "id");
    if (!id) return std::unexpected(id.error());
    const std::string participant_id(*id);
    // A spawn point is given just to a participant without a body position, so sending ready again
    // does not move someone who already stands in the scene. The spawn is resolved before the
    // record is touched, and a failure leaves both position and ready as they were.
    if (member_or_null(member_or_null(member_or_null(state, "participants"), participant_id), "body_position")
            .is_null()) {
        const auto scene = actor_scene(state, actor);
        auto spawn = resolve_spawn_point(state, scene, std::nullopt, rules());
        if (!spawn) return std::unexpected(spawn.error());
        Json& record = participant_record(state, participant_id);
        record["body_position"] = member_or_null(*spawn, "position");
        record["body_rotation"] = member_or_null(*spawn, "rotation");
    }
    participant_record(state, participant_id)["ready"] = true;
    // One participant becoming ready is enough to resume a paused session. The clock is resumed
    // before the status changes, so a clock error never leaves the session marked open. A session
    // in another status keeps it.
    if (as_text(member_or_null(state, "status")) == std::optional<std::string_view>("paused")) {
        if (auto resumed = resume_game_clock(state, now); !resumed) return std::unexpected(resumed.error());
        state["status"] = "open";
    }
    return single("ready", true);
}

// Leaving goes by the actor's identity_id, not by the participant id that keys the participants.
Result participant_leave(Json& state, const Json& actor, std::string_view, const Json&, std::int64_t now) {
    auto identity = required_string_field(actor, "identity_id");
    if (!identity) return std::unexpected(identity.error());
    return leave_participant(state, std::string(*identity), now);
}

Result participant_teleport_ready(Json& state, const Json& actor, std::string_view, const Json& payload,
                                  std::int64_t) {
    return accept_pending_teleport(state, actor, payload);
}

Result participant_block(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    return apply_block_command(state, actor, payload);
}

Result member_update(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    return update_member(state, actor, payload, default_moderation_seams(rules()));
}

Result participant_kick(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    return remove_participant(state, actor, payload, Removal::Kick, default_moderation_seams(rules()));
}

Result participant_ban(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    return remove_participant(state, actor, payload, Removal::Ban, default_moderation_seams(rules()));
}

// ---- Settings and preferences ----

// The settings members, in the order they are stored.
constexpr std::array<std::string_view, 3> kSettingsMembers = {"dice_system", "voice_mode", "show_nameplates"};

// Checks the whole payload before the first write, so a refused command changes no setting.
// Members that are not sent keep their stored value, and the answer is the full settings, not just
// what changed.
Result session_settings(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(gm.error());
    if (find_member(payload, "spectator_chat") != nullptr || find_member(payload, "spectator_voice") != nullptr) {
        return fail("INVALID_COMMAND", "観戦者のチャット・通話は常に利用できます");
    }
    if (const Json* nameplates = find_member(payload, "show_nameplates");
        nameplates != nullptr && !nameplates->is_boolean()) {
        return fail("INVALID_VALUE", "頭上の名前の表示はON・OFFで指定してください");
    }
    if (const Json* voice_mode = find_member(payload, "voice_mode")) {
        // The size counts every member of the payload, known or not: {"voice_mode", "dice_system"}
        // has size 2 and is refused, while voice_mode by itself goes on to check_voice_mode.
        if (payload.size() > 1) return fail("INVALID_COMMAND", "通話設定とゲーム設定は別々に変更してください");
        if (auto valid = check_voice_mode(*voice_mode); !valid) return std::unexpected(valid.error());
    }
    for (std::string_view name : kSettingsMembers) {
        if (const Json* value = find_member(payload, name)) writable_object_member(state, "settings")[name] = *value;
    }
    // Runs after the settings are stored, because the channels are worked out from the state and
    // must see the new voice_mode.
    recompute_voice_channels(state);
    return member_or_null(state, "settings");
}

// The preference sections a participant may replace, each whole.
constexpr std::array<std::string_view, 5> kPreferenceSections = {"audio", "locomotion", "ui", "chat",
                                                                 "accessibility"};

// A section that is sent replaces the stored one without merging: sending "audio" with one member
// drops the other audio members but leaves "ui" and "chat" alone. Payload members outside the
// listed sections are ignored. Preferences are kept under the identity, not the participant id.
Result preferences_update(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    auto identity = required_string_field(actor, "identity_id");
    if (!identity) return std::unexpected(identity.error());
    const std::string identity_id(*identity);
    for (std::string_view section : kPreferenceSections) {
        const Json* value = find_member(payload, section);
        if (value == nullptr) continue;
        writable_object(writable_object_member(state, "preferences")[identity_id])[section] = *value;
    }
    return project_preferences(state, identity_id);
}

// ---- Avatars, teleports ----

Json single_avatar(const Json& payload, std::string_view preset) {
    const Json& sent = member_or_null(payload, "height");
    double height = sent.is_number() ? sent.get<double>() : kDefaultAvatarHeight;
    // Must come before the clamp: NaN compares false with both bounds, so std::clamp would hand it
    // back unchanged. A finite height out of range is pulled to the nearer bound instead of being
    // refused.
    if (!std::isfinite(height)) height = kDefaultAvatarHeight;
    Json avatar = Json::object();
    avatar["asset_id"] = member_or_null(payload, "asset_id");
    avatar["height"] = std::clamp(height, kMinAvatarHeight, kMaxAvatarHeight);
    avatar["preset"] = std::string(preset);
    return avatar;
}

// Takes either an avatar set or a single avatar, never both. The chosen avatar is built and
// checked in a local value first, so the participant's record is written once, after everything
// that can refuse the command.
Result avatar_set(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    const std::string preset(as_text(member_or_null(payload, "preset")).value_or("standard"));
    const bool has_asset = !member_or_null(payload, "asset_id").is_null();
    if (preset == "none" && has_asset) return fail("INVALID_AVATAR", "アバターなしの場合は素材を指定できません");
    Json avatar;
    const auto set_id = as_text(member_or_null(payload, "set_id"));
    // An empty set_id counts as no set, so the command is then treated as a single avatar.
    if (set_id && !set_id->empty()) {
        if (preset == "none" || has_asset) return fail("FORBIDDEN", "アバター単体とセットは同時に選択できません");
        auto checked = check_avatar_set_use(state, *set_id, as_text(member_or_null(actor, "identity_id")));
        if (!checked) return std::unexpected(checked.error());
        avatar = std::move(*checked);
    } else {
        if (!member_or_null(payload, "motions").is_null()) {
            return fail("FORBIDDEN", "モーション設定にはアバターセットを使用してください");
        }
        avatar = single_avatar(payload, preset);
    }
    auto id = required_string_field(actor, "id");
    if (!id) return std::unexpected(id.error());
    Json& record = participant_record(state, *id);
    record["avatar"] = avatar;
    // Leaves "avatar" as the one description of what is worn; a leftover avatar_asset_id could
    // name a different asset.
    record.erase("avatar_asset_id");
    return avatar;
}

// Teleport actions of a game command start no scene.
std::expected<void, DomainError> no_scene_start(Json&, const Json&, const Json&, std::int64_t, bool) {
    return std::unexpected(DomainError{"unsupported_action", "未対応Action: scene.activate"});
}

// Builds a player.teleport action and has execute_action carry it out, so a command and an action
// follow the same rules. The body position is not written here: the answer is what the action left
// in the record's pending_teleport, or null if there is nothing, and participant.teleport_ready is
// the command that later accepts it.
Result teleport_to(Json& state, const Json& actor, Json position, std::optional<Json> rotation, std::int64_t now) {
    Json action = Json::object();
    action["type"] = "player.teleport";
    action["participant_id"] = member_or_null(actor, "id");
    action["position"] = std::move(position);
    action["fade"] = true;
    // Without a rotation the member is left out of the action rather than set to null.
    if (rotation) action["rotation"] = std::move(*rotation);
    if (auto ran = execute_action(state, actor, action, now, no_scene_start); !ran) {
        return std::unexpected(ran.error());
    }
    auto id = required_string_field(actor, "id");
    if (!id) return std::unexpected(id.error());
    return single("pending_teleport",
                  member_or_null(member_or_null(member_or_null(state, "participants"), *id), "pending_teleport"));
}

Result player_teleport(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t now) {
    std::optional<Json> rotation;
    if (const Json* sent = find_member(payload, "rotation")) rotation = *sent;
    return teleport_to(state, actor, member_or_null(payload, "position"), std::move(rotation), now);
}

Result player_return_to_spawn(Json& state, const Json& actor, std::string_view, const Json&, std::int64_t now) {
    // Uses the actor's current scene and the same lookup as participant_ready, so returning leads
    // to the spawn point rules that placed the participant at first. The difference is that this
    // goes through a pending teleport instead of writing the body position.
    auto spawn = resolve_spawn_point(state, actor_scene(state, actor), std::nullopt, rules());
    if (!spawn) return std::unexpected(spawn.error());
    return teleport_to(state, actor, member_or_null(*spawn, "position"), member_or_null(*spawn, "rotation"), now);
}

// ---- Timelines, scenes, effects, presentations ----

std::expected<void, DomainError> require_gm_role(const Json& actor) {
    if (!is_gm_participant(actor)) return std::unexpected(domain_error("FORBIDDEN", "GM権限が必要です"));
    return {};
}

Result timeline_stop(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    return apply_timeline_stop_command(state, actor, payload);
}

// Reorders the scenes the actor can see and leaves the hidden ones in their places, so the sender
// need not know that hidden scenes exist. Everything is checked before the document is written.
Result scene_reorder(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    if (auto gm = require_gm_role(actor); !gm) return std::unexpected(gm.error());
    const std::uint64_t current = as_unsigned(member_or_null(state, "authoring_revision")).value_or(0);
    // A missing or malformed expected_revision gives an empty optional, which never equals the
    // current one, so it is refused even while the revision is still 0.
    if (as_unsigned(member_or_null(payload, "expected_revision")) != std::optional<std::uint64_t>(current)) {
        return fail("REVISION_CONFLICT", "シーンが変更されました。最新の一覧で並べ直してください");
    }
    const Json& requested = member_or_null(payload, "scene_ids");
    if (!requested.is_array()) return fail("INVALID_SCENES", "シーン一覧を指定してください");

    const Json& presets = member_or_null(member_or_null(state, "document"), "scene_presets");
    const std::vector<std::string> existing = scene_ids_by_order(presets);
    IdSet visible;
    for (const std::string& id : existing) {
        if (resource_visible_to(state, "scene", member_or_null(presets, id), actor)) visible.insert(id);
    }
    std::vector<std::string> wanted;
    for (const Json& element : requested) {
        const auto id = as_text(element);
        if (!id) return fail("INVALID_SCENES", "シーンIDが不正です");
        wanted.emplace_back(*id);
    }
    const IdSet wanted_set(wanted.begin(), wanted.end());
    // Both tests are needed. With a and b visible, [a, a, b] has the right set but three entries,
    // and [a, a] has the right count but the set {a}. Passing both means each visible scene is
    // named exactly once.
    if (wanted.size() != visible.size() || wanted_set != visible) {
        return fail("INVALID_SCENES", "表示中のすべてのシーンを重複なく指定してください");
    }

    if (!existing.empty()) {
        std::vector<std::string> order = existing;
        auto next = wanted.begin();
        // Fills the visible slots from the wanted list in turn. With existing [a, h, b, c], h
        // hidden and wanted [c, a, b], the result is [c, h, a, b]. The iterator moves once per
        // visible slot, and the check above made the two counts equal, so it cannot run past the
        // end.
        for (std::string& slot : order) {
            if (visible.contains(slot)) slot = *next++;
        }
        Json& stored = session_detail::writable_document(state)["scene_presets"];
        // Numbers all scenes from 0 without gaps, hidden ones included, so stored orders such as
        // 5, 5, 9 become 0, 1, 2 and ties are gone. Every scene's revision is raised, even where
        // its place did not change.
        for (std::size_t i = 0; i < order.size(); ++i) {
            writable_object(stored[order[i]])["order"] = static_cast<std::uint64_t>(i);
            bump_entity_revisions(state, "scene", order[i]);
        }
        // The initial scene is looked at again just when a different scene has come first; a
        // reorder further down the list does not touch it.
        if (order.front() != existing.front()) {
            ensure_initial_scene_id(session_detail::writable_document(state));
            bump_entity_revisions(state, "document", "initial_scene_id");
        }
    }
    // Raised even when the order sent equals the stored one. If two commands both expect revision
    // 7, the first makes it 8 and the second is refused as a conflict.
    increment_counter(state, "authoring_revision");
    return single("scene_order_revision", member_or_null(state, "authoring_revision"));
}

Result presentation_stop(Json& state, const Json& actor, std::string_view type, const Json& payload,
                         std::int64_t now) {
    return apply_presentation_stop_command(state, actor, type, payload, now);
}

Result presentation_show(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t now) {
    return apply_presentation_show_command(state, actor, payload, now);
}

// ---- Voice ----

Result voice_mute(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t) {
    if (auto gm = require_gm(actor); !gm) return std::unexpected(gm.error());
    auto id_view = required_string_field(payload, "participant_id");
    if (!id_view) return std::unexpected(id_view.error());
    const std::string id(*id_view);
    // Has to come before participant_record, which would otherwise create a record for an unknown
    // id.
    if (member_or_null(member_or_null(state, "participants"), id).is_null()) {
        return fail("NOT_FOUND", "参加者がありません");
    }
    // Leaving "muted" out means mute; lifting the mute takes an explicit false.
    bool muted = true;
    if (const Json* sent = find_member(payload, "muted")) {
        if (!sent->is_boolean()) return fail("INVALID_VALUE", "音声停止はtrue/falseで指定してください");
        muted = sent->get<bool>();
    }
    participant_record(state, id)["server_muted"] = muted;
    // Follows the write so that the channels are computed with the new server_muted.
    recompute_voice_channels(state);
    return single("participant_id", id);
}

// ---- Interactions ----

// The object may be used by the actor: visible, and free in the actor's
// scene.
bool may_touch(const Json& state, const Json& actor, std::string_view object_id, const Json& object) {
    const auto scene = participant_scene_id(state, actor);
    return resource_visible_to(state, "object", visibility_copy(object), actor) &&
           is_free_scene_object(state, object_id, scene);
}

Json vector_json(double x, double y, double z) { return Json::array({x, y, z}); }

// The throw velocity of a placed object: none for an object that is not
// throwable, else the sent one (three finite numbers) cut to kMaxThrowSpeed.
std::expected<Json, DomainError> placement_velocity(const Json& object, const Json& payload) {
    const bool throwable =
        is_true(member_or_null(member_or_null(member_or_null(object, "components"), "interaction"), "throwable"));
    const Json* sent = find_member(payload, "velocity");
    // For an object that is not throwable the sent velocity is ignored rather than refused, even
    // if it is malformed, because it is not parsed until after this line.
    if (!throwable || sent == nullptr) return vector_json(0.0, 0.0, 0.0);
    const Json* vector = as_finite_vec3(sent);
    if (vector == nullptr) return std::unexpected(domain_error("INVALID_VELOCITY", "速度が不正です"));
    double x = (*vector)[0].get<double>();
    double y = (*vector)[1].get<double>();
    double z = (*vector)[2].get<double>();
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length > kMaxThrowSpeed) {
        // Scales all three components by the same factor, which keeps the direction: a throw at
        // twice the limit gets a scale of 0.5 and ends at the limit.
        const double scale = kMaxThrowSpeed / length;
        x *= scale;
        y *= scale;
        z *= scale;
    }
    return vector_json(x, y, z);
}

// object_id names the thing the event is about: the used or placed object for the interaction
// events, but the socket for socket.inserted, where the inserted object is found in the payload.
Json automation_event(std::string_view type, std::string_view object_id, Json payload) {
    Json event = Json::object();
    event["type"] = std::string(type);
    event["object_id"] = std::string(object_id);
    event["payload"] = std::move(payload);
    return event;
}

// The transform of an object placed into a socket: at the socket's origin,
// turned as the socket is, and as large in the world as it was before. An
// identity transform would give it the socket's size instead (a small key
// placed into a pedestal grows to the pedestal's scale). When either world
// matrix cannot be had, the object keeps its own scale.
Json placed_transform(const Json& state, std::string_view object_id, std::string_view socket_id,
                      const Json& object) {
    runtime_core::Transform placed;
    // The fallback scale, replaced below when the world sizes can be compared.
    placed.scale = runtime_core::transform_from_json(member_or_null(object, "transform")).scale;
    // Both matrices describe the state before the move, so this has to run while the object still
    // has its old parent. An object of world scale 1 going into a socket of world scale 2 gets a
    // local scale of 0.5, and so looks the same size as before. The position and rotation of that
    // local transform are dropped on purpose, since the object is to sit at the socket's origin.
    auto object_world = compute_object_world_matrix(state, object_id, 0, rules());
    auto socket_world = compute_object_world_matrix(state, socket_id, 0, rules());
    if (object_world && socket_world) {
        if (auto local = runtime_core::checked_local_transform_from_world(*socket_world, *object_world)) {
            placed.scale = local->scale;
        }
    }
    return runtime_core::write_transform(placed);
}

// Called once the actor is known to hold the object; the checks here concern the socket. They all
// come before the first write in this function, though the caller has by then stored the throw
// velocity.
std::expected<void, DomainError> place_into_socket(Json& state, const Json& actor, std::string_view object_id,
                                                   std::string_view socket_id, std::int64_t now) {
    auto socket = resolve_object(state, socket_id);
    if (!socket) return std::unexpected(socket.error());
    const bool is_socket = as_text(member_or_null(*socket, "kind")) == std::optional<std::string_view>("socket") ||
                           !member_or_null(member_or_null(*socket, "components"), "socket").is_null();
    if (!is_socket) return std::unexpected(domain_error("FORBIDDEN", "対象はsocketではありません"));
    if (!may_touch(state, actor, socket_id, *socket)) {
        return std::unexpected(domain_error("FORBIDDEN", "socketを使用できません"));
    }
    // Making the object a child of a socket that lies within the object itself would close a loop
    // in the parent chain, which walks up to the root could not leave.
    if (object_within(state, socket_id, object_id)) {
        return std::unexpected(domain_error("FORBIDDEN", "自分自身や子物体のsocketへ配置できません"));
    }
    if (object_held_by_other(state, actor, now, socket_id)) {
        return std::unexpected(domain_error("FORBIDDEN", "別の参加者がsocketを操作しています"));
    }
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(object.error());
    // Computed before parent_id is written, because the object's world matrix depends on its
    // parent.
    Json transform = placed_transform(state, object_id, socket_id, *object);
    Json& runtime = session_detail::writable_runtime_object(state, object_id);
    runtime["parent_id"] = std::string(socket_id);
    runtime["transform"] = std::move(transform);
    // Overrides the throw velocity that interaction stored just before: an object in a socket
    // rests, however it was let go.
    runtime["velocity"] = Json::array({0, 0, 0});
    Json inserted = Json::object();
    inserted["object_id"] = std::string(object_id);
    inserted["socket_id"] = std::string(socket_id);
    // Runs with the object already in the socket, so automations see the finished placement. This
    // event comes before interaction.placed, and an error from it fails the whole command.
    auto ran = trigger_automations(state, actor, automation_event("socket.inserted", socket_id, std::move(inserted)),
                                   now);
    if (!ran) return std::unexpected(ran.error());
    return {};
}

// Serves both interaction.use and interaction.place, the two types the table maps to it. Both need
// a participant who may change the state and an object that is visible and free in the actor's
// scene; then use asks that nobody else holds the object, while place asks that the actor does.
Result interaction(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    if (auto allowed = require_state_change(actor); !allowed) return std::unexpected(allowed.error());
    auto id_view = required_string_field(payload, "object_id");
    if (!id_view) return std::unexpected(id_view.error());
    const std::string object_id(*id_view);
    auto object = resolve_object(state, object_id);
    if (!object) return std::unexpected(object.error());
    if (!may_touch(state, actor, object_id, *object)) return fail("FORBIDDEN", "この物体を操作できません");

    std::string_view event_type;
    if (type == "interaction.use") {
        if (!is_true(member_or_null(member_or_null(member_or_null(*object, "components"), "interaction"), "usable"))) {
            return fail("FORBIDDEN", "使用できない物体です");
        }
        if (object_held_by_other(state, actor, now, object_id)) {
            return fail("LEASE_CONFLICT", "他の参加者が物体を操作しています");
        }
        event_type = "interaction.used";
    } else {
        // The token finds the lease, but knowing it is not enough: the lease must also be valid
        // for this actor and generation, be a grab, and cover this object. An unknown token gives
        // a null lease, which goes through the same test.
        auto token = required_string_field(payload, "token");
        if (!token) return std::unexpected(token.error());
        const Json& lease = member_or_null(member_or_null(state, "leases"), *token);
        if (!lease_valid_for(lease, actor, member_or_null(payload, "generation"), LeaseModeQuery::Grab, now) ||
            !lease_covers_object(lease, object_id)) {
            return fail("FORBIDDEN", "物体を保持している人だけが配置できます");
        }
        // Checked before the runtime object is opened for writing, so a bad velocity leaves the
        // object as it was.
        auto velocity = placement_velocity(*object, payload);
        if (!velocity) return std::unexpected(velocity.error());
        Json& runtime = session_detail::writable_runtime_object(state, object_id);
        runtime["velocity"] = std::move(*velocity);
        runtime["angular_velocity"] = Json::array({0, 0, 0});
        runtime["sleeping"] = false;
        // The socket is optional: without a text socket_id the object keeps its parent and the
        // velocity just stored.
        if (const auto socket_id = as_text(member_or_null(payload, "socket_id"))) {
            if (auto placed = place_into_socket(state, actor, object_id, std::string(*socket_id), now); !placed) {
                return std::unexpected(placed.error());
            }
        }
        event_type = "interaction.placed";
    }
    // For interaction.use this is the whole effect, as nothing is written to the object above. The
    // event carries the command's payload as it was sent, and for a placement it is raised after
    // the object has its new velocity and parent.
    auto ran = trigger_automations(state, actor, automation_event(event_type, object_id, payload), now);
    if (!ran) return std::unexpected(ran.error());
    return single("object_id", object_id);
}

// ---- Handlers of other rules ----

Result motion(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    // This adapter and others below pass the type on, because one rule function serves several
    // commands and tells them apart by it.
    return apply_motion_command(state, actor, type, payload, now);
}

Result timer(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    return apply_timer_command(state, actor, type, payload, now);
}

Result character_avatar(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t) {
    return apply_character_avatar_command(state, actor, type, payload, rules());
}

Result character(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    return apply_character_command(state, actor, type, payload, now);
}

Result handout(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    return apply_handout_command(state, actor, type, payload, now);
}

Result scene_activate(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t now) {
    // The same entry point that the chat hook uses for entering a scene, so both ways of starting
    // a scene run its entry automations alike.
    return run_scene_entry_automations(state, actor, payload, now);
}

Result audio(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t now) {
    const auto scene = actor_scene(state, actor);
    // The view handed over points into the local string, which lives until the call returns.
    return play_audio(state, type, payload, now, scene ? std::optional<std::string_view>(*scene) : std::nullopt);
}

Result grab_move(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t now) {
    return apply_grab_move(state, actor, payload, now);
}

Result automation_run(Json& state, const Json& actor, std::string_view, const Json& payload, std::int64_t now) {
    return run_manual_automation(state, actor, payload, now);
}

Result voice_channel(Json& state, const Json& actor, std::string_view type, const Json& payload, std::int64_t) {
    return apply_voice_channel_command(state, actor, type, payload);
}

// Built once, on the first call, and constant after that. The keys are views of string literals,
// which last as long as the program; a key made from a temporary string would dangle. A new
// command needs one row here, and a type listed twice would silently keep a single row. Related
// types may share a handler, as participant.update and member.set_role do.
const std::map<std::string_view, Handler>& handlers() {
    static const std::map<std::string_view, Handler> table = {
        {"participant.ready", participant_ready},
        {"participant.teleport_ready", participant_teleport_ready},
        {"participant.leave", participant_leave},
        {"participant.block", participant_block},
        {"participant.update", member_update},
        {"member.set_role", member_update},
        {"participant.kick", participant_kick},
        {"participant.ban", participant_ban},
        {"session.settings", session_settings},
        {"preferences.update", preferences_update},
        {"avatar.set", avatar_set},
        {"motion.play", motion},
        {"motion.stop", motion},
        {"player.teleport", player_teleport},
        {"player.return_to_spawn", player_return_to_spawn},
        {"action.timeline.stop", timeline_stop},
        {"timer.start", timer},
        {"timer.cancel", timer},
        {"timer.pause", timer},
        {"timer.resume", timer},
        {"character.avatar.place", character_avatar},
        {"character.avatar.stow", character_avatar},
        {"character.possess", character_avatar},
        {"character.release", character_avatar},
        {"character.create", character},
        {"character.duplicate", character},
        {"character.update", character},
        {"character.delete", character},
        {"character.status", character},
        {"handout.create", handout},
        {"handout.update", handout},
        {"handout.publish", handout},
        {"scene.activate", scene_activate},
        {"scene.reorder", scene_reorder},
        {"audio.play", audio},
        {"audio.stop", audio},
        {"audio.set_volume", audio},
        {"audio.set_loop", audio},
        {"effect.stop", presentation_stop},
        {"presentation.show", presentation_show},
        {"presentation.hide", presentation_stop},
        {"object.grab_move", grab_move},
        {"interaction.use", interaction},
        {"interaction.place", interaction},
        {"automation.run", automation_run},
        {"voice.channel.create", voice_channel},
        {"voice.channel.update", voice_channel},
        {"voice.channel.close", voice_channel},
        {"voice.mute", voice_mute},
    };
    return table;
}

}  // namespace

// Stands outside the unnamed namespace, so code elsewhere can refuse a type with the same error
// code and text.
DomainError unknown_command_error(std::string_view type) {
    return DomainError{"unknown_command", "未対応コマンド: " + std::string(type)};
}

// The match is on the full type, so "timer.stop" is unknown although "timer.start" is in the
// table. No role check is made for the table as a whole: a new handler has to make its own or rely
// on the rules it calls.
std::expected<Json, DomainError> apply_game_command(Json& state, const Json& actor, std::string_view type,
                                                    const Json& payload, std::int64_t now) {
    const auto& table = handlers();
    const auto handler = table.find(type);
    if (handler == table.end()) {
        return std::unexpected(unknown_command_error(type));
    }
    return handler->second(state, actor, type, payload, now);
}

}  // namespace corvalen::domain
