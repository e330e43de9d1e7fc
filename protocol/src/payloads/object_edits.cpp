/*
 * Reads the payloads that create scene objects and edit them: transform, component, name, parent
 * and scene. Each payload is described once by a constexpr layout, which read_record uses to fill
 * the struct and the lookup uses to find a key's position. Creation nests a complete object
 * description, while the edits name an existing object through target_object_id. The functions
 * hold no state and check only the form of the input, not whether the ids exist.
 */
#include "corvalen/protocol/object_edits.h"

#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

using TransformKind = kind::With<&read_transform>;

// components is taken as a JSON object without naming its contents, so component data is not
// checked against a component type at this stage. The transform goes through the same kind as in
// ObjectTransform, which keeps the two forms alike.
constexpr auto kInputObjectLayout =
    record<InputObject>("InputObject", field<kind::Enum<ObjectKind>>("kind", &InputObject::kind),
                        field<kind::Text>("id", &InputObject::id), field<kind::Text>("name", &InputObject::name),
                        field<kind::Text>("parent_id", &InputObject::parent_id),
                        field<kind::F64>("order", &InputObject::order),
                        field<kind::Text>("scene_id", &InputObject::scene_id),
                        field<TransformKind>("transform", &InputObject::transform),
                        field<kind::JsonObject>("components", &InputObject::components));

// The object sits one level down, under "object". Its reader is named here before its definition
// further below, which works because a declaration is already visible.
constexpr auto kObjectCreateLayout =
    record<ObjectCreate>("ObjectCreate", field<kind::With<&read_input_object>>("object", &ObjectCreate::object));

constexpr auto kObjectTargetLayout =
    record<ObjectTarget>("ObjectTarget", field<kind::Text>("target_object_id", &ObjectTarget::target_object_id),
                         field<kind::Boolean>("force_release", &ObjectTarget::force_release));

// easing is read as text, while scope is read against the StateScope enum, so an unfamiliar easing
// name is not caught by this layout and has to be handled where the struct is used.
constexpr auto kObjectTransformLayout = record<ObjectTransform>(
    "ObjectTransform", field<kind::Text>("target_object_id", &ObjectTransform::target_object_id),
    field<TransformKind>("transform", &ObjectTransform::transform),
    field<kind::Boolean>("force_release", &ObjectTransform::force_release),
    field<kind::U64>("duration_ms", &ObjectTransform::duration_ms),
    field<kind::Text>("easing", &ObjectTransform::easing),
    field<kind::Enum<StateScope>>("scope", &ObjectTransform::scope),
    field<kind::Text>("scene_id", &ObjectTransform::scene_id));

// value accepts any JSON kind, unlike components in InputObject, which must be an object. The
// reader does not relate value to the component name beside it, so that check belongs to the
// consumer.
constexpr auto kObjectComponentLayout = record<ObjectComponent>(
    "ObjectComponent", field<kind::Text>("target_object_id", &ObjectComponent::target_object_id),
    field<kind::Text>("component", &ObjectComponent::component),
    field<kind::AnyJson>("value", &ObjectComponent::value),
    field<kind::Boolean>("force_release", &ObjectComponent::force_release));

constexpr auto kObjectRenameLayout =
    record<ObjectRename>("ObjectRename", field<kind::Text>("target_object_id", &ObjectRename::target_object_id),
                         field<kind::Text>("name", &ObjectRename::name),
                         field<kind::Boolean>("force_release", &ObjectRename::force_release));

// parent_id and order travel together, so a single payload can move an object under a parent and
// give its place there.
constexpr auto kObjectParentLayout =
    record<ObjectParent>("ObjectParent", field<kind::Text>("target_object_id", &ObjectParent::target_object_id),
                         field<kind::Text>("parent_id", &ObjectParent::parent_id),
                         field<kind::F64>("order", &ObjectParent::order),
                         field<kind::Boolean>("force_release", &ObjectParent::force_release));

constexpr auto kObjectSceneLayout =
    record<ObjectScene>("ObjectScene", field<kind::Text>("target_object_id", &ObjectScene::target_object_id),
                        field<kind::Text>("scene_id", &ObjectScene::scene_id),
                        field<kind::Boolean>("force_release", &ObjectScene::force_release));

}  // namespace

// Each reader passes on the result of read_record as it is, so callers must test for an error
// before using the struct. read_object_create reaches read_input_object through its layout, and an
// error inside the nested object therefore fails the whole creation.
ReadResult<InputObject> read_input_object(const InputValue& v) { return read_record(v, kInputObjectLayout); }
ReadResult<ObjectCreate> read_object_create(const InputValue& v) { return read_record(v, kObjectCreateLayout); }
ReadResult<ObjectTarget> read_object_target(const InputValue& v) { return read_record(v, kObjectTargetLayout); }
ReadResult<ObjectTransform> read_object_transform(const InputValue& v) {
    return read_record(v, kObjectTransformLayout);
}
ReadResult<ObjectComponent> read_object_component(const InputValue& v) {
    return read_record(v, kObjectComponentLayout);
}
ReadResult<ObjectRename> read_object_rename(const InputValue& v) { return read_record(v, kObjectRenameLayout); }
ReadResult<ObjectParent> read_object_parent(const InputValue& v) { return read_record(v, kObjectParentLayout); }
ReadResult<ObjectScene> read_object_scene(const InputValue& v) { return read_record(v, kObjectSceneLayout); }

// Covers the keys inside the nested object; the create lookup below knows only "object" itself.
std::optional<std::size_t> identify_input_object_field(std::string_view key) {
    return kInputObjectLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_create_field(std::string_view key) {
    return kObjectCreateLayout.keys.find(key);
}
// Indexes are local to one payload, even for keys the edits share: "force_release" is 1 in
// ObjectTarget, 2 in ObjectTransform and 3 in ObjectComponent. Do not carry an index from one
// lookup to another payload.
std::optional<std::size_t> identify_object_target_field(std::string_view key) {
    return kObjectTargetLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_transform_field(std::string_view key) {
    return kObjectTransformLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_component_field(std::string_view key) {
    return kObjectComponentLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_rename_field(std::string_view key) {
    return kObjectRenameLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_parent_field(std::string_view key) {
    return kObjectParentLayout.keys.find(key);
}
std::optional<std::size_t> identify_object_scene_field(std::string_view key) {
    return kObjectSceneLayout.keys.find(key);
}

}  // namespace corvalen::protocol
