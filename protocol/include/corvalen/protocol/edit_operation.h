#pragma once
// EditOperation: one edit of a world document inside an edit batch, a union
// of 24 operations tagged by the key "type" inside the operation's own object
// (the payload's keys stand beside the tag; there is no "payload" key). An
// array gives the tag first and the payload's fields after it, in order.
//
// This header also holds the payloads of the document and collection edits
// and of the twelve older per-kind edits. The readers check JSON shape and
// types only; what an operation does to the document, and which fields it
// needs, belongs to the rules that apply it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/protocol/authoring_resource.h"
#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/document_objects.h"
#include "corvalen/protocol/object_edits.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::protocol {

// ---- Payloads ----

// "document.set_initial_scene": the scene moves to the head of the scene list
// and becomes the starting scene.
struct DocumentInitialScene {
    std::string scene_id;
    friend bool operator==(const DocumentInitialScene&, const DocumentInitialScene&) = default;
};

// "document.set_model_lod": the farther levels of a near-view model asset; an
// empty list removes the set.
struct DocumentModelLod {
    std::string base_asset_id;
    std::vector<ModelLodLevel> levels;
    friend bool operator==(const DocumentModelLod&, const DocumentModelLod&) = default;
};

// "collection.upsert": the whole entity, replacing the stored one.
struct CollectionUpsert {
    Collection collection = Collection::ScenePresets;
    AuthoringResource entity;
    friend bool operator==(const CollectionUpsert&, const CollectionUpsert&) = default;
};

// "collection.delete".
struct CollectionDelete {
    Collection collection = Collection::ScenePresets;
    std::string id;
    friend bool operator==(const CollectionDelete&, const CollectionDelete&) = default;
};

// The twelve older per-kind edits ("scene.upsert" ... "character_template.delete").
// Every field is optional and none is related to another here: an upsert
// without `value` or a scene edit carrying `handout_id` reads without error.
struct LegacyEdit {
    std::optional<AuthoringResource> value;
    std::optional<std::string> scene_id;
    std::optional<std::string> handout_id;
    std::optional<std::string> automation_id;
    std::optional<std::string> script_id;
    std::optional<std::string> cutin_id;
    std::optional<std::string> character_id;
    friend bool operator==(const LegacyEdit&, const LegacyEdit&) = default;
};

// ---- The union ----

enum class EditOperationType : std::uint8_t {
    DocumentSetInitialScene,
    DocumentSetModelLod,
    ObjectCreate,
    ObjectSetTransform,
    ObjectSetComponent,
    ObjectRename,
    ObjectReparent,
    ObjectSetScene,
    ObjectDelete,
    ObjectDuplicate,
    CollectionUpsert,
    CollectionDelete,
    SceneUpsert,
    SceneDelete,
    HandoutUpsert,
    HandoutDelete,
    AutomationUpsert,
    AutomationDelete,
    LuaUpsert,
    LuaDelete,
    CutinUpsert,
    CutinDelete,
    CharacterTemplateUpsert,
    CharacterTemplateDelete,
};

inline constexpr auto kEditOperationTags = make_name_table(
    "document.set_initial_scene", "document.set_model_lod", "object.create", "object.set_transform",
    "object.set_component", "object.rename", "object.reparent", "object.set_scene", "object.delete",
    "object.duplicate", "collection.upsert", "collection.delete", "scene.upsert", "scene.delete", "handout.upsert",
    "handout.delete", "automation.upsert", "automation.delete", "lua.upsert", "lua.delete", "cutin.upsert",
    "cutin.delete", "character_template.upsert", "character_template.delete");

constexpr std::string_view edit_operation_tag(EditOperationType type) {
    return kEditOperationTags[static_cast<std::size_t>(type)];
}

using EditPayload = std::variant<DocumentInitialScene, DocumentModelLod, ObjectCreate, ObjectTransform, ObjectComponent,
                                 ObjectRename, ObjectParent, ObjectScene, ObjectTarget, CollectionUpsert,
                                 CollectionDelete, LegacyEdit>;

// Operations that share a record ("object.delete" and "object.duplicate",
// the twelve older edits) are told apart by `type` alone.
struct EditOperation {
    EditOperationType type = EditOperationType::DocumentSetInitialScene;
    EditPayload payload;  // always the record of `type`'s row
    friend bool operator==(const EditOperation&, const EditOperation&) = default;
};

// ---- Readers ----

// One operation from an object (tag under "type", wherever it stands) or an
// array (tag first). Every tag error comes before any payload error.
ReadResult<EditOperation> read_edit_operation(const InputValue& v);
// A JSON array of operations; the first failing one is the whole error.
ReadResult<std::vector<EditOperation>> read_edit_operation_list(const InputValue& v);

ReadResult<DocumentInitialScene> read_document_initial_scene(const InputValue& v);
ReadResult<DocumentModelLod> read_document_model_lod(const InputValue& v);
ReadResult<CollectionUpsert> read_collection_upsert(const InputValue& v);
ReadResult<CollectionDelete> read_collection_delete(const InputValue& v);
ReadResult<LegacyEdit> read_legacy_edit(const InputValue& v);

// ---- Tags ----

// A tag value: a text, or on the buffered path its index; anything else is
// "invalid type: ..., expected variant identifier".
ReadResult<EditOperationType> read_edit_operation_tag(const InputValue& tag);
ReadResult<EditOperationType> identify_edit_operation_tag(std::string_view text);
// Raw bytes: an unknown tag is shown with U+FFFD for each ill-formed sequence.
ReadResult<EditOperationType> identify_edit_operation_tag_bytes(std::string_view bytes);
ReadResult<EditOperationType> identify_edit_operation_index(std::uint64_t index);

// ---- Key identification (field index, or nullopt for a skipped key) ----

std::optional<std::size_t> identify_document_initial_scene_field(std::string_view key);
std::optional<std::size_t> identify_document_model_lod_field(std::string_view key);
std::optional<std::size_t> identify_collection_upsert_field(std::string_view key);
std::optional<std::size_t> identify_collection_delete_field(std::string_view key);
std::optional<std::size_t> identify_legacy_edit_field(std::string_view key);

}  // namespace corvalen::protocol
