#pragma once
// The payloads of the object edits of a world document: creating an object,
// removing or duplicating one, moving it, setting one of its components,
// renaming it, moving it under another parent and assigning it to a scene.
// Edit operations and automation actions share several of them.
//
// The readers check shape and JSON types only; whether the object exists, the
// parent is valid or the lease allows the edit is judged by the rules that
// apply the operation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol {

// The object to create (the `object` of ObjectCreate).
struct InputObject {
    ObjectKind kind = ObjectKind::Group;
    std::optional<std::string> id;  // none: the editor generates one
    std::optional<std::string> name;
    std::optional<std::string> parent_id;  // none: under the document's root
    std::optional<double> order;
    std::optional<std::string> scene_id;
    std::optional<runtime_core::Transform> transform;  // none: the identity
    std::optional<Json> components;                    // a JSON object, held unchanged
    friend bool operator==(const InputObject&, const InputObject&) = default;
};

struct ObjectCreate {
    InputObject object;
    friend bool operator==(const ObjectCreate&, const ObjectCreate&) = default;
};

// Edits "object.delete", "object.duplicate"; actions "object.despawn",
// "object.detach", "item.reclaim".
struct ObjectTarget {
    std::string target_object_id;
    std::optional<bool> force_release;
    friend bool operator==(const ObjectTarget&, const ObjectTarget&) = default;
};

// Edit "object.set_transform"; actions "object.set_transform",
// "object.animate_transform".
struct ObjectTransform {
    std::string target_object_id;
    runtime_core::Transform transform;
    std::optional<bool> force_release;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> easing;  // any text
    std::optional<StateScope> scope;
    std::optional<std::string> scene_id;
    friend bool operator==(const ObjectTransform&, const ObjectTransform&) = default;
};

// Edit "object.set_component".
struct ObjectComponent {
    std::string target_object_id;
    std::string component;
    Json value;  // any JSON value, null included
    std::optional<bool> force_release;
    friend bool operator==(const ObjectComponent&, const ObjectComponent&) = default;
};

// Edit "object.rename".
struct ObjectRename {
    std::string target_object_id;
    std::string name;
    std::optional<bool> force_release;
    friend bool operator==(const ObjectRename&, const ObjectRename&) = default;
};

// Edit "object.reparent"; action "object.attach". `parent_id` has no empty
// form: a null is refused as a text.
struct ObjectParent {
    std::string target_object_id;
    std::string parent_id;
    std::optional<double> order;
    std::optional<bool> force_release;
    friend bool operator==(const ObjectParent&, const ObjectParent&) = default;
};

// Edit "object.set_scene"; no scene makes the object common to all scenes.
struct ObjectScene {
    std::string target_object_id;
    std::optional<std::string> scene_id;
    std::optional<bool> force_release;
    friend bool operator==(const ObjectScene&, const ObjectScene&) = default;
};

// Readers: a buffered value (object or array form) to the record or the first
// reading error.
ReadResult<InputObject> read_input_object(const InputValue& v);
ReadResult<ObjectCreate> read_object_create(const InputValue& v);
ReadResult<ObjectTarget> read_object_target(const InputValue& v);
ReadResult<ObjectTransform> read_object_transform(const InputValue& v);
ReadResult<ObjectComponent> read_object_component(const InputValue& v);
ReadResult<ObjectRename> read_object_rename(const InputValue& v);
ReadResult<ObjectParent> read_object_parent(const InputValue& v);
ReadResult<ObjectScene> read_object_scene(const InputValue& v);

// Key identification: the field index of a declared key, nullopt for any
// other key (which the readers skip with its value). Exact and case-sensitive;
// allocates nothing.
std::optional<std::size_t> identify_input_object_field(std::string_view key);
std::optional<std::size_t> identify_object_create_field(std::string_view key);
std::optional<std::size_t> identify_object_target_field(std::string_view key);
std::optional<std::size_t> identify_object_transform_field(std::string_view key);
std::optional<std::size_t> identify_object_component_field(std::string_view key);
std::optional<std::size_t> identify_object_rename_field(std::string_view key);
std::optional<std::size_t> identify_object_parent_field(std::string_view key);
std::optional<std::size_t> identify_object_scene_field(std::string_view key);

}  // namespace corvalen::protocol
