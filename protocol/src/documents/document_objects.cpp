/*
 * Reads document objects and model LOD levels, each through its own layout. Both have a reader for
 * an InputValue, which keeps the caller's path, and one for Json, which starts on the direct path.
 * The path matters for an object's kind, whose reader picks a stricter or a looser form of the tag
 * by it.
 */
#include "corvalen/protocol/document_objects.h"

#include "corvalen/protocol/record_list.h"
#include "corvalen/protocol/value_records.h"

namespace corvalen::protocol {
namespace {

// A document object's kind is a tag string or a one-key object. On the direct
// path the value beside a one-key tag must be null; a buffered read (a copy of
// the object handed around as a payload) also takes `{}` there.
ReadResult<ObjectKind> read_object_kind_field(const InputValue& v) {
    // Direct values go to the reader that works on Json, so a value that is not a plain node is
    // copied first; `copy` lives until the kind has been read.
    if (v.path() == ReadPath::Direct) {
        if (const Json* json = v.plain_json()) return read_object_kind_from_value(*json);
        const Json copy = v.to_json();
        return read_object_kind_from_value(copy);
    }
    return read_object_kind_enum(v);
}

// The array form is not switched off here, unlike in the layouts for the world document and the
// authoring resource. The order of the entries is thus part of the accepted format, and a new
// field belongs at the end.
constexpr auto kDocumentObjectLayout = record<DocumentObject>(
    "DocumentObject", field<kind::Text>("id", &DocumentObject::id),
    field<kind::With<&read_object_kind_field>>("kind", &DocumentObject::kind),
    field<kind::With<&read_transform>>("transform", &DocumentObject::transform),
    field<kind::Text>("name", &DocumentObject::name), field<kind::Text>("parent_id", &DocumentObject::parent_id),
    field<kind::F64>("order", &DocumentObject::order), field<kind::Text>("scene_id", &DocumentObject::scene_id),
    field<kind::JsonObject>("components", &DocumentObject::components));

constexpr auto kModelLodLevelLayout =
    record<ModelLodLevel>("ModelLodLevel", field<kind::Text>("asset_id", &ModelLodLevel::asset_id),
                          field<kind::F64>("switch_below_screen_height", &ModelLodLevel::switch_below_screen_height));

}  // namespace

ReadResult<DocumentObject> read_document_object(const InputValue& v) {
    return read_record(v, kDocumentObjectLayout);
}
// Starting on the direct path means `{}` beside a one-key kind tag is refused here, though
// read_document_object takes it from a buffered value.
ReadResult<DocumentObject> read_document_object_value(const Json& value) {
    return read_document_object(InputValue::direct(value));
}

ReadResult<ModelLodLevel> read_model_lod_level(const InputValue& v) { return read_record(v, kModelLodLevelLayout); }
ReadResult<ModelLodLevel> read_model_lod_level_value(const Json& value) {
    return read_model_lod_level(InputValue::direct(value));
}
// Reads the list held by each entry of a document's model_lod_sets. The edit that sets one asset's
// levels goes through read_model_lod_level too, so both accept the same level fields.
ReadResult<std::vector<ModelLodLevel>> read_model_lod_level_list(const InputValue& v) {
    return read_record_list(v, &read_model_lod_level);
}

std::optional<std::size_t> identify_document_object_field(std::string_view key) {
    return kDocumentObjectLayout.keys.find(key);
}
std::optional<std::size_t> identify_model_lod_level_field(std::string_view key) {
    return kModelLodLevelLayout.keys.find(key);
}

}  // namespace corvalen::protocol
