/*
 * Turns action structs into JSON objects in which the tag stands beside the fields. write_action
 * takes the tag from the action's type and picks the writer by the type the payload variant holds.
 * Some writers place the tag themselves, while the others return a plain object that tagged()
 * completes. A timeline's steps hold actions, so write_action, write_timeline_start and
 * write_timeline_step call each other recursively.
 */
#include "corvalen/protocol/action_writers.h"

#include <variant>

#include "corvalen/protocol/payload_writers.h"
#include "writers/write_fields.h"

namespace corvalen::protocol {

using write::put;
using write::put_list;
using write::put_tag;
using write::put_with;

namespace {

// Adds the keys of `body` (a plain record object) beside the tag.
Json tagged(Json body, std::string_view tag_key, std::string_view tag) {
    // Tag and fields share one object, so a record passed through here must not have a field named
    // like the tag key.
    put_tag(body, tag_key, tag);
    return body;
}

}  // namespace

// The caller supplies the tag because actions and edit operations share this writer, each with its
// own set of tags. The same goes for write_object_parent and write_object_target.
Json write_object_transform(const ObjectTransform& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    put(o, "target_object_id", r.target_object_id);
    put(o, "transform", r.transform);
    put(o, "force_release", r.force_release);
    put(o, "duration_ms", r.duration_ms);
    put(o, "easing", r.easing);
    put(o, "scope", r.scope);
    put(o, "scene_id", r.scene_id);
    return o;
}

Json write_object_parent(const ObjectParent& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    put(o, "target_object_id", r.target_object_id);
    put(o, "parent_id", r.parent_id);
    put(o, "order", r.order);
    put(o, "force_release", r.force_release);
    return o;
}

Json write_object_target(const ObjectTarget& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    put(o, "target_object_id", r.target_object_id);
    put(o, "force_release", r.force_release);
    return o;
}

// One generic call serves every alternative, so a type added to the variant needs a write::value
// that accepts it.
Json write_scalar(const Scalar& value) {
    return std::visit([](const auto& v) { return write::value(v); }, value);
}

Json write_state_set(const StateSet& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    put(o, "scope", r.scope);
    put(o, "key", r.key);
    // Assigned directly and not through put, as the variant needs its own writer. The key is
    // therefore present in every state write.
    o["value"] = write_scalar(r.value);
    return o;
}

Json write_performance(const Performance& r, std::string_view tag_key, std::string_view tag) {
    Json o = Json::object();
    put_tag(o, tag_key, tag);
    put(o, "id", r.id);
    put(o, "target_object_id", r.target_object_id);
    put(o, "asset_id", r.asset_id);
    put(o, "clip", r.clip);
    put(o, "preset", r.preset);
    put(o, "kind", r.kind);
    put(o, "parameters", r.parameters);
    put(o, "transform", r.transform);
    put(o, "duration_ms", r.duration_ms);
    put(o, "loop", r.loop);
    put(o, "scene_id", r.scene_id);
    put(o, "scope", r.scope);
    put(o, "opacity", r.opacity);
    put(o, "fade_in_ms", r.fade_in_ms);
    put(o, "fade_out_ms", r.fade_out_ms);
    put(o, "scale", r.scale);
    put(o, "audience", r.audience);
    return o;
}

Json write_object_visibility(const ObjectVisibility& r) {
    Json o = Json::object();
    put(o, "target_object_id", r.target_object_id);
    put(o, "visible", r.visible);
    return o;
}

Json write_object_collision(const ObjectCollision& r) {
    Json o = Json::object();
    put(o, "target_object_id", r.target_object_id);
    put(o, "collision", r.collision);
    return o;
}

Json write_object_physics(const ObjectPhysics& r) {
    Json o = Json::object();
    put(o, "target_object_id", r.target_object_id);
    put(o, "physics", r.physics);
    return o;
}

Json write_object_material(const ObjectMaterial& r) {
    Json o = Json::object();
    put(o, "target_object_id", r.target_object_id);
    put(o, "material", r.material);
    return o;
}

Json write_object_spawn(const ObjectSpawn& r) {
    Json o = Json::object();
    put(o, "template_object_id", r.template_object_id);
    put(o, "parent_id", r.parent_id);
    put(o, "transform", r.transform);
    return o;
}

Json write_action_teleport(const ActionTeleport& r) {
    Json o = Json::object();
    put(o, "position", r.position);
    put(o, "participant_id", r.participant_id);
    put(o, "fade", r.fade);
    put(o, "rotation", r.rotation);
    return o;
}

Json write_event_emit(const EventEmit& r) {
    Json o = Json::object();
    o["event"] = write_automation_event(r.event);
    return o;
}

// The action may itself start a timeline, so the recursion goes as deep as the timelines are
// nested in the data.
Json write_timeline_step(const TimelineStep& step) {
    Json o = Json::object();
    put(o, "at_ms", step.at_ms);
    o["action"] = write_action(step.action);
    put(o, "sync_with_previous_effect", step.sync_with_previous_effect);
    return o;
}

Json write_timeline_start(const TimelineStart& r) {
    Json o = Json::object();
    put_list(o, "steps", r.steps, write_timeline_step);
    put(o, "id", r.id);
    put(o, "name", r.name);
    put(o, "scene_id", r.scene_id);
    put(o, "audience", r.audience);
    return o;
}

// The type and the payload are stored separately and nothing here compares them. Whoever builds
// the action must keep them in step, or the fields are written under another action's tag.
Json write_action(const Action& action) {
    const std::string_view tag = action_tag(action.type);
    constexpr std::string_view key = "type";
    return std::visit(
        [&](const auto& p) -> Json {
            using P = std::decay_t<decltype(p)>;
            // The branches down to IdRef call writers that take the tag; from ObjectVisibility on,
            // the writer returns an untagged object and tagged() adds it. Each branch is compiled
            // only for its own payload type, which lets `p` go to differently typed functions.
            if constexpr (std::is_same_v<P, ObjectTransform>) return write_object_transform(p, key, tag);
            else if constexpr (std::is_same_v<P, ObjectParent>) return write_object_parent(p, key, tag);
            else if constexpr (std::is_same_v<P, ObjectTarget>) return write_object_target(p, key, tag);
            else if constexpr (std::is_same_v<P, StateSet>) return write_state_set(p, key, tag);
            else if constexpr (std::is_same_v<P, Performance>) return write_performance(p, key, tag);
            else if constexpr (std::is_same_v<P, Presentation>) return write_presentation_variant(p, key, tag);
            else if constexpr (std::is_same_v<P, IdRef>) return write_id_ref(p, key, tag);
            else if constexpr (std::is_same_v<P, ObjectVisibility>) return tagged(write_object_visibility(p), key, tag);
            else if constexpr (std::is_same_v<P, ObjectCollision>) return tagged(write_object_collision(p), key, tag);
            else if constexpr (std::is_same_v<P, ObjectPhysics>) return tagged(write_object_physics(p), key, tag);
            else if constexpr (std::is_same_v<P, ObjectMaterial>) return tagged(write_object_material(p), key, tag);
            else if constexpr (std::is_same_v<P, ObjectSpawn>) return tagged(write_object_spawn(p), key, tag);
            else if constexpr (std::is_same_v<P, ActionTeleport>) return tagged(write_action_teleport(p), key, tag);
            else if constexpr (std::is_same_v<P, AudioPlay>) return tagged(write_audio_play(p), key, tag);
            else if constexpr (std::is_same_v<P, AudioStop>) return tagged(write_audio_stop(p), key, tag);
            else if constexpr (std::is_same_v<P, AudioVolume>) return tagged(write_audio_volume(p), key, tag);
            else if constexpr (std::is_same_v<P, SceneActivate>) return tagged(write_scene_activate(p), key, tag);
            else if constexpr (std::is_same_v<P, ChatSend>) return tagged(write_chat_send(p), key, tag);
            else if constexpr (std::is_same_v<P, EventEmit>) return tagged(write_event_emit(p), key, tag);
            else {
                // The condition depends on P, so it is checked only for a payload type that
                // reached this last branch. A type newly added to the variant stops the build here
                // until it has a branch above.
                static_assert(std::is_same_v<P, TimelineStart>, "every action payload has a writer");
                return tagged(write_timeline_start(p), key, tag);
            }
        },
        action.payload);
}

Json write_scene_enter_action(const SceneEnterAction& action) {
    // A read value always holds its presentation; one built without it
    // writes as the empty presentation.
    static const Presentation kNone{};
    // The tag table is indexed by the enumerator's numeric value. Its order must follow the enum,
    // and a new enumerator needs an entry at the matching place.
    return write_presentation_variant(action.presentation ? *action.presentation : kNone, "type",
                                      kSceneEnterActionTags[static_cast<std::size_t>(action.type)]);
}

Json write_scene_enter_action_list(const std::vector<SceneEnterAction>& actions) {
    return write::list(actions, write_scene_enter_action);
}

Json write_authoring_resource(const AuthoringResource& r) {
    Json o = Json::object();
    put(o, "id", r.id);
    put(o, "title", r.title);
    put(o, "name", r.name);
    put(o, "audience", r.audience);
    // The two lists hold different element types: `actions` takes any action, while
    // `enter_actions` takes only the scene-enter form with its own tag table.
    put_list(o, "actions", r.actions, write_action);
    put_list(o, "enter_actions", r.enter_actions, write_scene_enter_action);
    put(o, "source", r.source);
    put(o, "body", r.body);
    put(o, "order", r.order);
    // Copied last, so an extra key replaces a field of the same name: with title "A" and extra
    // {"title": "B"}, "B" is written. The check is needed because iterating over a Json that is
    // not an object would not yield keyed members; an unset `extra` adds nothing.
    if (r.extra.is_object()) {
        for (auto it = r.extra.begin(); it != r.extra.end(); ++it) o[it.key()] = it.value();
    }
    return o;
}

}  // namespace corvalen::protocol
