// Schemas of the automation actions: the `Action` union and its payload
// records, with the timeline and event records that actions carry.

#include <string_view>

#include "schema_body.h"

namespace corvalen::protocol {

using namespace schema_body;

namespace {

// One row of the action table. `tag` views a string literal and `payload` points at a schema type
// it does not own; the pointer must not be null, because the loop in action_body dereferences it
// unchecked.
struct ActionVariant {
    std::string_view tag;
    const SchemaType* payload;
};

// Builds the union from a table in which several tags may share a payload. For example
// "effect.stop", "animation.stop", "presentation.hide" and "timeline.stop" all carry IdRef, so
// their fields are identical and the "type" value alone tells them apart. Tags must therefore stay
// unique, and a change to a shared payload reaches every action that uses it.
Json action_body(SchemaGenerator& g) {
    // Declaration order of the action union; the wire tags are the "const"s.
    const ActionVariant variants[] = {
        {"object.set_transform", &schema_type::ObjectTransform},
        {"object.animate_transform", &schema_type::ObjectTransform},
        {"object.set_visible", &schema_type::ObjectVisibility},
        {"object.set_collision", &schema_type::ObjectCollision},
        {"object.set_physics", &schema_type::ObjectPhysics},
        {"object.set_material", &schema_type::ObjectMaterial},
        {"object.spawn", &schema_type::ObjectSpawn},
        {"object.despawn", &schema_type::ObjectTarget},
        {"object.attach", &schema_type::ObjectParent},
        {"object.detach", &schema_type::ObjectTarget},
        {"item.reclaim", &schema_type::ObjectTarget},
        {"player.teleport", &schema_type::ActionTeleport},
        {"state.set", &schema_type::StateSet},
        {"state.increment", &schema_type::StateSet},
        {"audio.play", &schema_type::AudioPlay},
        {"audio.stop", &schema_type::AudioStop},
        {"audio.set_volume", &schema_type::AudioVolume},
        {"scene.activate", &schema_type::SceneActivate},
        {"effect.play", &schema_type::Performance},
        {"effect.stop", &schema_type::IdRef},
        {"animation.play", &schema_type::Performance},
        {"animation.stop", &schema_type::IdRef},
        {"presentation.show", &schema_type::Presentation},
        {"presentation.hide", &schema_type::IdRef},
        {"dice.request", &schema_type::ChatSend},
        {"event.emit", &schema_type::EventEmit},
        {"timeline.start", &schema_type::TimelineStart},
        {"timeline.stop", &schema_type::IdRef},
    };
    // Alternatives are appended in table order, so moving a row also moves its entry in the
    // generated union.
    std::vector<Json> alternatives;
    for (const auto& v : variants) {
        alternatives.push_back(tagged_record_variant(g, *v.payload, "type", v.tag));
    }
    return one_of_schema(std::move(alternatives));
}

// The target is fixed, but the content of `physics` is left open: a new physics setting needs no
// change here, and a misspelt one is not caught by this schema.
Json object_physics_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("physics", free_object_schema())
        .build();
}

Json object_material_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("material", free_object_schema())
        .build();
}

// Names a template instead of a `target_object_id`, unlike the other object payloads. `transform`
// and `parent_id` may both be left out, so a template id alone is a complete spawn request.
Json object_spawn_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("template_object_id", string_schema())
        .optional("parent_id", string_schema())
        .optional("transform", ref(g, schema_type::Transform))
        .build();
}

// Only `position` is required, so the schema accepts a teleport that names no participant.
// `position` has three components and `rotation` four.
Json action_teleport_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("position", vec3_schema())
        .optional("participant_id", string_schema())
        .optional("fade", boolean_schema())
        .optional("rotation", vec4_schema())
        .build();
}

// Payload of both "state.set" and "state.increment". `value` is a Scalar for both, so the schema
// applies the same number, string or boolean choice to each of them.
Json state_set_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("scope", ref(g, schema_type::StateScope))
        .required("key", string_schema())
        .required("value", ref(g, schema_type::Scalar))
        .build();
}

// Shared by "effect.play" and "animation.play", which is why effect-like fields such as `opacity`
// stand beside `clip` and `loop`. Every field is optional; requiring one for effects would require
// it for animations as well.
Json performance_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("target_object_id", string_schema())
        .optional("asset_id", string_schema())
        .optional("clip", string_schema())
        .optional("preset", string_schema())
        .optional("kind", string_schema())
        .optional("parameters", free_object_schema())
        .optional("transform", ref(g, schema_type::Transform))
        .optional("duration_ms", uint64_schema())
        .optional("loop", boolean_schema())
        .optional("scene_id", string_schema())
        .optional("scope", ref(g, schema_type::StateScope))
        .optional("opacity", double_schema())
        .optional("fade_in_ms", uint64_schema())
        .optional("fade_out_ms", uint64_schema())
        .optional("scale", double_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// The event sits under its own key because AutomationEvent has a "type" of its own. Merged into
// the action, that name would collide with the "type" that holds "event.emit".
Json event_emit_body(SchemaGenerator& g) {
    return RecordSchema{}.required("event", ref(g, schema_type::AutomationEvent)).build();
}

// Payload of both "object.set_transform" and "object.animate_transform". `duration_ms` and
// `easing` are optional for both, so an animate action without a duration still matches.
Json object_transform_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("transform", ref(g, schema_type::Transform))
        .optional("force_release", boolean_schema())
        .optional("duration_ms", uint64_schema())
        .optional("easing", string_schema())
        .optional("scope", ref(g, schema_type::StateScope))
        .optional("scene_id", string_schema())
        .build();
}

Json object_visibility_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("visible", boolean_schema())
        .build();
}

Json object_collision_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("collision", free_object_schema())
        .build();
}

// Shared by "object.despawn", "object.detach" and "item.reclaim", so a field that makes sense for
// one of them becomes acceptable in all three.
Json object_target_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .optional("force_release", boolean_schema())
        .build();
}

// `parent_id` is required because this record serves attaching; detaching has its own tag and uses
// ObjectTarget, with no parent at all. `order` is a double, so 1.5 can be placed between siblings
// at 1 and 2.
Json object_parent_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("target_object_id", string_schema())
        .required("parent_id", string_schema())
        .optional("order", double_schema())
        .optional("force_release", boolean_schema())
        .build();
}

Json audio_play_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("asset_id", string_schema())
        .optional("channel", ref(g, schema_type::AudioChannel))
        .optional("volume", double_schema())
        .optional("fade_ms", uint64_schema())
        .optional("loop", boolean_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// With no required field, {"type": "audio.stop"} is already a complete action. `channel` and
// `audience` narrow it when given.
Json audio_stop_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("channel", ref(g, schema_type::AudioChannel))
        .optional("fade_ms", uint64_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// `volume` is required here although audio_play_body leaves it optional, since a volume change
// without one would carry nothing to apply. No range is set on it in either record.
Json audio_volume_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("volume", double_schema())
        .optional("channel", ref(g, schema_type::AudioChannel))
        .optional("fade_ms", uint64_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// `participant_ids` and `move_participants` are independent as far as the schema goes: a list of
// ids may be sent without the flag, and the flag without a list.
Json scene_activate_body(SchemaGenerator&) {
    return RecordSchema{}
        .required("scene_id", string_schema())
        .optional("reset", boolean_schema())
        .optional("skip_audio", boolean_schema())
        .optional("move_participants", boolean_schema())
        .optional("participant_ids", list_schema(string_schema()))
        .optional("spawn_object_id", string_schema())
        .build();
}

Json id_ref_body(SchemaGenerator&) { return RecordSchema{}.required("id", string_schema()).build(); }

// Each field is optional because a presentation can be given by `cutin_id`, by texts or by assets,
// and no rule here says which of them must be present. "presentation.hide" does not use this
// record but an IdRef, whose `id` is required, so a presentation shown without an `id` has none to
// hide it by.
Json presentation_body(SchemaGenerator& g) {
    return RecordSchema{}
        .optional("id", string_schema())
        .optional("cutin_id", string_schema())
        .optional("text", string_schema())
        .optional("title", string_schema())
        .optional("body", string_schema())
        .optional("subtitle", string_schema())
        .optional("image_asset_id", string_schema())
        .optional("audio_asset_id", string_schema())
        .optional("asset_id", string_schema())
        .optional("volume", double_schema())
        .optional("persistent", boolean_schema())
        .optional("one_shot", boolean_schema())
        .optional("duration_ms", uint64_schema())
        .optional("opacity", double_schema())
        .optional("fade_in_ms", uint64_schema())
        .optional("fade_out_ms", uint64_schema())
        .optional("scene_id", string_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// Payload of "dice.request". `text` and `command` are both optional, so the schema also accepts a
// request that has neither.
Json chat_send_body(SchemaGenerator&) {
    return RecordSchema{}
        .optional("text", string_schema())
        .optional("command", string_schema())
        .optional("system_id", string_schema())
        .optional("channel_id", string_schema())
        .optional("character_id", string_schema())
        .optional("expression_id", string_schema())
        .optional("label", string_schema())
        .optional("kind", string_schema())
        .optional("secret", boolean_schema())
        .build();
}

// Closes a cycle: Action lists TimelineStart, which holds TimelineStep, which holds an Action
// again. A timeline can therefore start another timeline from one of its steps, and no nesting
// limit is expressed here. These types have to name each other through references, as expanding
// them in place would not end.
Json timeline_start_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("steps", list_schema(ref(g, schema_type::TimelineStep)))
        .optional("id", string_schema())
        .optional("name", string_schema())
        .optional("scene_id", string_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// The description sets rules that the record itself cannot check: the flag is for a step whose
// preceding time holds a single effect.play using screen material, and it goes on the first step
// of its `at_ms`. With that effect at 1000 and this step at 1500, each client waits 500 ms from
// the moment it begins drawing the effect. Leaving the flag out gives normal progress.
Json timeline_step_body(SchemaGenerator& g) {
    // Built apart from the record so that the description can be attached first; `sync` is moved
    // into the record below and must not be used after that.
    Json sync = nullable_schema(boolean_schema());
    add_text_metadata(sync, "description",
                      "直前の時刻にeffect.playが1つあり、画面用素材の場合に使用。各端末がその効果を描き始めてから、at_msの差だけ待って次の画面エフェクトや3Dシーンに進む。同じat_msの先頭にだけ指定する。省略時は通常の進行。");
    return RecordSchema{}
        .required("at_ms", uint64_schema())
        .required("action", ref(g, schema_type::Action))
        .omissible("sync_with_previous_effect", std::move(sync))
        .build();
}

// `type` is a free string, not an enumeration, so new event names need no schema change. The shape
// of `payload` is equally open.
Json automation_event_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("type", string_schema())
        .optional("id", string_schema())
        .optional("object_id", string_schema())
        .optional("payload", free_object_schema())
        .optional("audience", ref(g, schema_type::Audience))
        .build();
}

// Accepts a number, a string or a boolean. Null, arrays and objects are not among the choices, so
// a StateSet cannot store structured values or clear a key by sending null.
Json scalar_body(SchemaGenerator&) {
    return any_of_schema({double_schema(), string_schema(), boolean_schema()});
}

}  // namespace

// A new action payload needs a body function, a line here and a row in the table of action_body. A
// new tag for an existing payload needs just the row.
CORVALEN_SCHEMA_TYPE(Action, action_body)
CORVALEN_SCHEMA_TYPE(ObjectPhysics, object_physics_body)
CORVALEN_SCHEMA_TYPE(ObjectMaterial, object_material_body)
CORVALEN_SCHEMA_TYPE(ObjectSpawn, object_spawn_body)
CORVALEN_SCHEMA_TYPE(ActionTeleport, action_teleport_body)
CORVALEN_SCHEMA_TYPE(StateSet, state_set_body)
CORVALEN_SCHEMA_TYPE(Performance, performance_body)
CORVALEN_SCHEMA_TYPE(EventEmit, event_emit_body)
CORVALEN_SCHEMA_TYPE(ObjectTransform, object_transform_body)
CORVALEN_SCHEMA_TYPE(ObjectVisibility, object_visibility_body)
CORVALEN_SCHEMA_TYPE(ObjectCollision, object_collision_body)
CORVALEN_SCHEMA_TYPE(ObjectTarget, object_target_body)
CORVALEN_SCHEMA_TYPE(ObjectParent, object_parent_body)
CORVALEN_SCHEMA_TYPE(AudioPlay, audio_play_body)
CORVALEN_SCHEMA_TYPE(AudioStop, audio_stop_body)
CORVALEN_SCHEMA_TYPE(AudioVolume, audio_volume_body)
CORVALEN_SCHEMA_TYPE(SceneActivate, scene_activate_body)
CORVALEN_SCHEMA_TYPE(IdRef, id_ref_body)
CORVALEN_SCHEMA_TYPE(Presentation, presentation_body)
CORVALEN_SCHEMA_TYPE(ChatSend, chat_send_body)
CORVALEN_SCHEMA_TYPE(TimelineStart, timeline_start_body)
CORVALEN_SCHEMA_TYPE(TimelineStep, timeline_step_body)
CORVALEN_SCHEMA_TYPE(AutomationEvent, automation_event_body)
CORVALEN_SCHEMA_TYPE(Scalar, scalar_body)

}  // namespace corvalen::protocol
