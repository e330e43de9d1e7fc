#pragma once
// Two records a world document holds: an object of the world (the values of
// `objects`) and one distance level of a model (the elements of each list in
// `model_lod_sets`, and of the levels an edit sets). The readers check shape
// and JSON types only; whether ids exist, whether an object's id matches its
// key and the range of a level's screen height are judged by document
// validation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/unit_enums.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::protocol {

struct DocumentObject {
    std::string id;
    ObjectKind kind = ObjectKind::Group;
    runtime_core::Transform transform;
    std::optional<std::string> name;
    std::optional<std::string> parent_id;  // none for the root object
    std::optional<double> order;           // among siblings; none sorts as 0
    std::optional<std::string> scene_id;   // none: shared by all scenes
    std::optional<Json> components;        // a JSON object, values unchanged
    friend bool operator==(const DocumentObject&, const DocumentObject&) = default;
};

struct ModelLodLevel {
    std::string asset_id;
    // Below this fraction of the screen height the level's model is shown.
    double switch_below_screen_height = 0.0;
    friend bool operator==(const ModelLodLevel&, const ModelLodLevel&) = default;
};

// Straight from a JSON value of a world document (object form, or an array of
// 3 to 8 elements in declaration order).
ReadResult<DocumentObject> read_document_object_value(const Json& value);
// The same record on the path of `v`.
ReadResult<DocumentObject> read_document_object(const InputValue& v);

// A level straight from a JSON value of a world document.
ReadResult<ModelLodLevel> read_model_lod_level_value(const Json& value);
// A level on the path of `v` (the elements of an edit's `levels`).
ReadResult<ModelLodLevel> read_model_lod_level(const InputValue& v);
// A JSON array of levels, read element by element; the first failing element
// decides the error.
ReadResult<std::vector<ModelLodLevel>> read_model_lod_level_list(const InputValue& v);

// Key identification: the field index, or nullopt for a key the record ignores.
std::optional<std::size_t> identify_document_object_field(std::string_view key);
std::optional<std::size_t> identify_model_lod_level_field(std::string_view key);

}  // namespace corvalen::protocol
