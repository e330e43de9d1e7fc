/*
 * Reads edit operations, a union whose "type" tag selects one of 24 rows in a table. Each row is a
 * function that reads the payload record and joins it with its tag, so adding an operation means
 * adding a tag, an enumerator and a row at the same position. The records declared here have their
 * own layouts, while the object payloads are read by functions declared elsewhere. The tag can
 * also be identified alone, from text, raw bytes or a number.
 */
#include "corvalen/protocol/edit_operation.h"

#include <array>
#include <utility>

#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {
namespace {

constexpr auto kDocumentInitialSceneLayout = record<DocumentInitialScene>(
    "DocumentInitialScene", field<kind::Text>("scene_id", &DocumentInitialScene::scene_id));

// Each level is read by read_model_lod_level, the same reader a stored document uses for its LOD
// sets.
constexpr auto kDocumentModelLodLayout =
    record<DocumentModelLod>("DocumentModelLod", field<kind::Text>("base_asset_id", &DocumentModelLod::base_asset_id),
                             field<kind::RecordList<&read_model_lod_level>>("levels", &DocumentModelLod::levels));

// The entity reader follows the path of the value it gets. Within a draft operation that path is
// buffered, so nested audiences and actions are read by their buffered readers.
constexpr auto kCollectionUpsertLayout = record<CollectionUpsert>(
    "CollectionUpsert", field<kind::Enum<Collection>>("collection", &CollectionUpsert::collection),
    field<kind::With<&read_authoring_resource>>("entity", &CollectionUpsert::entity));

constexpr auto kCollectionDeleteLayout = record<CollectionDelete>(
    "CollectionDelete", field<kind::Enum<Collection>>("collection", &CollectionDelete::collection),
    field<kind::Text>("id", &CollectionDelete::id));

// One record serves the twelve tags from SceneUpsert to CharacterTemplateDelete, so it holds a
// member for each kind of id as well as the value. The reader is not told the tag, so choosing the
// id that belongs to an operation falls to code that also holds its type.
constexpr auto kLegacyEditLayout = record<LegacyEdit>(
    "LegacyEdit", field<kind::With<&read_authoring_resource>>("value", &LegacyEdit::value),
    field<kind::Text>("scene_id", &LegacyEdit::scene_id), field<kind::Text>("handout_id", &LegacyEdit::handout_id),
    field<kind::Text>("automation_id", &LegacyEdit::automation_id),
    field<kind::Text>("script_id", &LegacyEdit::script_id), field<kind::Text>("cutin_id", &LegacyEdit::cutin_id),
    field<kind::Text>("character_id", &LegacyEdit::character_id));

// The reader of one tag's row: the payload record, wrapped with the tag.
template <EditOperationType Type, auto Read>
ReadResult<EditOperation> read_as(const InputValue& payload) {
    // `Read` and `Type` are template arguments, so each instance is a plain function with one
    // common signature and can be stored in the table. A failed payload returns its own error
    // before any EditOperation is built.
    auto record = Read(payload);
    if (!record) return std::unexpected(std::move(record.error()));
    return EditOperation{Type, EditPayload(std::move(*record))};
}

using T = EditOperationType;

// Rows are matched to tags by position, so they must keep the order of kEditOperationTags. Each
// row also names its enumerator, and a misplaced row would return a type that disagrees with the
// tag in the input. ObjectDelete and ObjectDuplicate share a target record and differ only in that
// type.
constexpr TaggedUnionLayout<EditOperation, kEditOperationTags.size()> kEditOperationLayout{
    "EditOperation",
    "type",
    kEditOperationTags,
    {
        &read_as<T::DocumentSetInitialScene, &read_document_initial_scene>,
        &read_as<T::DocumentSetModelLod, &read_document_model_lod>,
        &read_as<T::ObjectCreate, &read_object_create>,
        &read_as<T::ObjectSetTransform, &read_object_transform>,
        &read_as<T::ObjectSetComponent, &read_object_component>,
        &read_as<T::ObjectRename, &read_object_rename>,
        &read_as<T::ObjectReparent, &read_object_parent>,
        &read_as<T::ObjectSetScene, &read_object_scene>,
        &read_as<T::ObjectDelete, &read_object_target>,
        &read_as<T::ObjectDuplicate, &read_object_target>,
        &read_as<T::CollectionUpsert, &read_collection_upsert>,
        &read_as<T::CollectionDelete, &read_collection_delete>,
        &read_as<T::SceneUpsert, &read_legacy_edit>,
        &read_as<T::SceneDelete, &read_legacy_edit>,
        &read_as<T::HandoutUpsert, &read_legacy_edit>,
        &read_as<T::HandoutDelete, &read_legacy_edit>,
        &read_as<T::AutomationUpsert, &read_legacy_edit>,
        &read_as<T::AutomationDelete, &read_legacy_edit>,
        &read_as<T::LuaUpsert, &read_legacy_edit>,
        &read_as<T::LuaDelete, &read_legacy_edit>,
        &read_as<T::CutinUpsert, &read_legacy_edit>,
        &read_as<T::CutinDelete, &read_legacy_edit>,
        &read_as<T::CharacterTemplateUpsert, &read_legacy_edit>,
        &read_as<T::CharacterTemplateDelete, &read_legacy_edit>,
    },
};

// As with the draft tags, the cast holds only while the tag table and the EditOperationType
// enumerators are in the same order.
ReadResult<EditOperationType> as_edit_type(ReadResult<std::size_t> index) {
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<EditOperationType>(*index);
}

}  // namespace

ReadResult<EditOperation> read_edit_operation(const InputValue& v) {
    return read_tagged_union(v, kEditOperationLayout);
}

// Serves as the reader for the `operations` field of an EditBatch.
ReadResult<std::vector<EditOperation>> read_edit_operation_list(const InputValue& v) {
    return read_record_list(v, &read_edit_operation);
}

ReadResult<DocumentInitialScene> read_document_initial_scene(const InputValue& v) {
    return read_record(v, kDocumentInitialSceneLayout);
}
ReadResult<DocumentModelLod> read_document_model_lod(const InputValue& v) {
    return read_record(v, kDocumentModelLodLayout);
}
// The collection is an explicit field here, while the older per-kind upserts imply it through
// their tag.
ReadResult<CollectionUpsert> read_collection_upsert(const InputValue& v) {
    return read_record(v, kCollectionUpsertLayout);
}
ReadResult<CollectionDelete> read_collection_delete(const InputValue& v) {
    return read_record(v, kCollectionDeleteLayout);
}
ReadResult<LegacyEdit> read_legacy_edit(const InputValue& v) { return read_record(v, kLegacyEditLayout); }

// Goes through read_variant_identifier, which also takes a number in place of the name;
// identify_edit_operation_index depends on this.
ReadResult<EditOperationType> read_edit_operation_tag(const InputValue& tag) {
    return as_edit_type(read_variant_identifier(tag, kEditOperationTags));
}
ReadResult<EditOperationType> identify_edit_operation_tag(std::string_view text) {
    return as_edit_type(identify_tag(kEditOperationTags, text));
}
// Matches the bytes as they are and converts them to text only for the error, which also lists the
// accepted names.
ReadResult<EditOperationType> identify_edit_operation_tag_bytes(std::string_view bytes) {
    if (auto i = kEditOperationTags.find(bytes)) return static_cast<EditOperationType>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), kEditOperationTags.names()));
}
// Wraps the number as a Json tag so that an index passes through the same range check and error as
// one found in the input. With the table above, 0 stands for DocumentSetInitialScene and 23 for
// CharacterTemplateDelete.
ReadResult<EditOperationType> identify_edit_operation_index(std::uint64_t index) {
    // `tag` is a named local so that it outlives the InputValue made from it on the next line.
    const Json tag = index;
    return read_edit_operation_tag(InputValue::buffered(tag));
}

// This and the lookups below return an empty optional for an unknown key and leave it to the
// caller whether that matters; none of these layouts refuses unknown keys.
std::optional<std::size_t> identify_document_initial_scene_field(std::string_view key) {
    return kDocumentInitialSceneLayout.keys.find(key);
}
std::optional<std::size_t> identify_document_model_lod_field(std::string_view key) {
    return kDocumentModelLodLayout.keys.find(key);
}
std::optional<std::size_t> identify_collection_upsert_field(std::string_view key) {
    return kCollectionUpsertLayout.keys.find(key);
}
std::optional<std::size_t> identify_collection_delete_field(std::string_view key) {
    return kCollectionDeleteLayout.keys.find(key);
}
std::optional<std::size_t> identify_legacy_edit_field(std::string_view key) { return kLegacyEditLayout.keys.find(key); }

}  // namespace corvalen::protocol
