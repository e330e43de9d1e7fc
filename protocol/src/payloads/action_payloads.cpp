/*
 * Reads the payload records that actions carry. Each record is described once by a constant layout
 * that ties a JSON key to a member and to the kind of value expected there. A reader hands its
 * layout to read_record(), and the matching identify function searches the same layout, so a field
 * added to a layout reaches both. Nested records are read through kind::With, which names another
 * reader. The action union calls these readers once it has matched the tag.
 */
#include "corvalen/protocol/action_payloads.h"

#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

using TransformKind = kind::With<&read_transform>;
using AudienceKind = kind::With<&read_audience>;

// An entry gives the key, the kind and the member, but does not itself say whether the key may be
// left out. The key is written by hand beside the member pointer, so renaming a member does not
// rename the key in the JSON.
constexpr auto kObjectVisibilityLayout = record<ObjectVisibility>(
    "ObjectVisibility", field<kind::Text>("target_object_id", &ObjectVisibility::target_object_id),
    field<kind::Boolean>("visible", &ObjectVisibility::visible));

// The collision settings are taken as a JSON object, and the layout names none of the keys inside
// it. Physics and material below are handled in the same way.
constexpr auto kObjectCollisionLayout = record<ObjectCollision>(
    "ObjectCollision", field<kind::Text>("target_object_id", &ObjectCollision::target_object_id),
    field<kind::JsonObject>("collision", &ObjectCollision::collision));

constexpr auto kObjectPhysicsLayout =
    record<ObjectPhysics>("ObjectPhysics", field<kind::Text>("target_object_id", &ObjectPhysics::target_object_id),
                          field<kind::JsonObject>("physics", &ObjectPhysics::physics));

constexpr auto kObjectMaterialLayout =
    record<ObjectMaterial>("ObjectMaterial", field<kind::Text>("target_object_id", &ObjectMaterial::target_object_id),
                           field<kind::JsonObject>("material", &ObjectMaterial::material));

// The transform is read by read_transform(), so its rules are the same here as in Performance.
constexpr auto kObjectSpawnLayout =
    record<ObjectSpawn>("ObjectSpawn", field<kind::Text>("template_object_id", &ObjectSpawn::template_object_id),
                        field<kind::Text>("parent_id", &ObjectSpawn::parent_id),
                        field<TransformKind>("transform", &ObjectSpawn::transform));

// Differs from the Teleport session payload, which lists neither participant_id nor fade. A change
// to one of them does not carry over to the other.
constexpr auto kActionTeleportLayout =
    record<ActionTeleport>("ActionTeleport", field<kind::Vec3>("position", &ActionTeleport::position),
                           field<kind::Text>("participant_id", &ActionTeleport::participant_id),
                           field<kind::Boolean>("fade", &ActionTeleport::fade),
                           field<kind::Vec4>("rotation", &ActionTeleport::rotation));

// Shared by EffectPlay and AnimationPlay, so it holds the keys of both, and the action's tag tells
// which is meant. The times are unsigned, which leaves no room for a negative value such as -1.
// The layout sets no range for opacity or scale: a number such as 2.5 is still an F64.
constexpr auto kPerformanceLayout = record<Performance>(
    "Performance", field<kind::Text>("id", &Performance::id),
    field<kind::Text>("target_object_id", &Performance::target_object_id),
    field<kind::Text>("asset_id", &Performance::asset_id), field<kind::Text>("clip", &Performance::clip),
    field<kind::Text>("preset", &Performance::preset), field<kind::Text>("kind", &Performance::kind),
    field<kind::JsonObject>("parameters", &Performance::parameters),
    field<TransformKind>("transform", &Performance::transform),
    field<kind::U64>("duration_ms", &Performance::duration_ms), field<kind::Boolean>("loop", &Performance::loop),
    field<kind::Text>("scene_id", &Performance::scene_id),
    field<kind::Enum<StateScope>>("scope", &Performance::scope), field<kind::F64>("opacity", &Performance::opacity),
    field<kind::U64>("fade_in_ms", &Performance::fade_in_ms),
    field<kind::U64>("fade_out_ms", &Performance::fade_out_ms), field<kind::F64>("scale", &Performance::scale),
    field<AudienceKind>("audience", &Performance::audience));

// Serves four actions that need nothing but an id: EffectStop, AnimationStop, PresentationHide and
// TimelineStop. A key added here would be read for all four.
constexpr auto kIdRefLayout = record<IdRef>("IdRef", field<kind::Text>("id", &IdRef::id));

// "type" is plain text here and is not looked up in a tag table, unlike the "type" of an action,
// so a new event name needs no change in this layout.
constexpr auto kAutomationEventLayout = record<AutomationEvent>(
    "AutomationEvent", field<kind::Text>("type", &AutomationEvent::type),
    field<kind::Text>("id", &AutomationEvent::id), field<kind::Text>("object_id", &AutomationEvent::object_id),
    field<kind::JsonObject>("payload", &AutomationEvent::payload),
    field<AudienceKind>("audience", &AutomationEvent::audience));

// The event sits one level down, as in {"event": {"type": "door_opened"}}. The reader named here
// is defined further below and is known at this point from its declaration in a header.
constexpr auto kEventEmitLayout =
    record<EventEmit>("EventEmit", field<kind::With<&read_automation_event>>("event", &EventEmit::event));

}  // namespace

// The layouts are local to this file, so these functions are how the action union gets at them. It
// takes them as template arguments, which is why each record has a named function of its own.
ReadResult<ObjectVisibility> read_object_visibility(const InputValue& v) {
    return read_record(v, kObjectVisibilityLayout);
}
ReadResult<ObjectCollision> read_object_collision(const InputValue& v) {
    return read_record(v, kObjectCollisionLayout);
}
ReadResult<ObjectPhysics> read_object_physics(const InputValue& v) { return read_record(v, kObjectPhysicsLayout); }
ReadResult<ObjectMaterial> read_object_material(const InputValue& v) { return read_record(v, kObjectMaterialLayout); }
ReadResult<ObjectSpawn> read_object_spawn(const InputValue& v) { return read_record(v, kObjectSpawnLayout); }
ReadResult<ActionTeleport> read_action_teleport(const InputValue& v) { return read_record(v, kActionTeleportLayout); }
ReadResult<Performance> read_performance(const InputValue& v) { return read_record(v, kPerformanceLayout); }
ReadResult<IdRef> read_id_ref(const InputValue& v) { return read_record(v, kIdRefLayout); }
// Works on its own and also as the nested reader of kEventEmitLayout, so both routes apply the
// same rules to an event.
ReadResult<AutomationEvent> read_automation_event(const InputValue& v) {
    return read_record(v, kAutomationEventLayout);
}
ReadResult<EventEmit> read_event_emit(const InputValue& v) { return read_record(v, kEventEmitLayout); }

// Returns where the key stands among the layout's keys, or an empty optional for an unknown key.
// The functions below do the same for their own layouts; none of them looks at a value.
std::optional<std::size_t> identify_object_visibility_field(std::string_view key) {
    return kObjectVisibilityLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_collision_field(std::string_view key) {
    return kObjectCollisionLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_physics_field(std::string_view key) {
    return kObjectPhysicsLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_material_field(std::string_view key) {
    return kObjectMaterialLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_spawn_field(std::string_view key) {
    return kObjectSpawnLayout.keys.find(key);
}
std::optional<std::size_t> identify_action_teleport_field(std::string_view key) {
    return kActionTeleportLayout.keys.find(key);
}
std::optional<std::size_t> identify_performance_field(std::string_view key) {
    return kPerformanceLayout.keys.find(key);
}
std::optional<std::size_t> identify_id_ref_field(std::string_view key) { return kIdRefLayout.keys.find(key); }
std::optional<std::size_t> identify_automation_event_field(std::string_view key) {
    return kAutomationEventLayout.keys.find(key);
}
// Knows only the outer "event" key. Keys inside the event, such as "object_id", belong to
// identify_automation_event_field().
std::optional<std::size_t> identify_event_emit_field(std::string_view key) {
    return kEventEmitLayout.keys.find(key);
}

}  // namespace corvalen::protocol
