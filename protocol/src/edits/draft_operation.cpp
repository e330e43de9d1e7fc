/*
 * Reads a draft operation, an envelope whose "type" tag decides which record its "payload" is read
 * as. read_draft_operation first collects the two members in whatever order they arrive, then
 * resolves the tag, then hands the payload to the reader for that type. Tag and payload are both
 * switched to the buffered path, and this reaches down into the edit operations of a batch. The
 * result pairs the type with the payload record, and errors are passed up unchanged.
 */
#include "corvalen/protocol/draft_operation.h"

#include <optional>
#include <utility>

#include "corvalen/protocol/record_list.h"

namespace corvalen::protocol {
namespace {

// The operations are read by read_edit_operation_list, so one malformed operation fails the whole
// batch and no partial EditBatch is returned.
constexpr auto kEditBatchLayout =
    record<EditBatch>("EditBatch", field<kind::With<&read_edit_operation_list>>("operations", &EditBatch::operations),
                      field<kind::Text>("lease_token", &EditBatch::lease_token),
                      field<kind::U64>("lease_generation", &EditBatch::lease_generation),
                      field<kind::Text>("act_id", &EditBatch::act_id));

constexpr auto kLeaseResourceLayout =
    record<LeaseResource>("LeaseResource", field<kind::Enum<Collection>>("collection", &LeaseResource::collection),
                          field<kind::Text>("id", &LeaseResource::id));

// Objects are named by plain id, but resources need a LeaseResource each, because a resource is
// identified by its collection together with its id.
constexpr auto kLeaseAcquireLayout =
    record<LeaseAcquire>("LeaseAcquire", field<kind::Enum<LeaseMode>>("mode", &LeaseAcquire::mode),
                         field<kind::List<kind::Text>>("object_ids", &LeaseAcquire::object_ids),
                         field<kind::With<&read_lease_resource_list>>("resource_ids", &LeaseAcquire::resource_ids),
                         field<kind::Text>("connection_id", &LeaseAcquire::connection_id));

constexpr auto kLeaseTokenLayout = record<LeaseToken>("LeaseToken", field<kind::Text>("token", &LeaseToken::token),
                                                      field<kind::U64>("generation", &LeaseToken::generation));

// Joins a record with its tag. The type has to be stored beside the payload because the payload
// alone cannot tell all operations apart: LeaseRenew and LeaseRelease both carry a LeaseToken, and
// EditUndo and EditRedo both carry an Empty.
template <class Record>
ReadResult<DraftOperation> wrap(DraftOperationType type, ReadResult<Record> record) {
    if (!record) return std::unexpected(std::move(record.error()));
    return DraftOperation{type, DraftPayload(std::move(*record))};
}

// The cast relies on kDraftOperationTags listing its names in the order of the DraftOperationType
// enumerators. Reordering one without the other would silently map a tag to the wrong operation.
ReadResult<DraftOperationType> as_type(ReadResult<std::size_t> index) {
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<DraftOperationType>(*index);
}

}  // namespace

ReadResult<EditBatch> read_edit_batch(const InputValue& v) { return read_record(v, kEditBatchLayout); }
ReadResult<LeaseAcquire> read_lease_acquire(const InputValue& v) { return read_record(v, kLeaseAcquireLayout); }
ReadResult<LeaseToken> read_lease_token(const InputValue& v) { return read_record(v, kLeaseTokenLayout); }
ReadResult<LeaseResource> read_lease_resource(const InputValue& v) { return read_record(v, kLeaseResourceLayout); }
ReadResult<std::vector<LeaseResource>> read_lease_resource_list(const InputValue& v) {
    return read_record_list(v, &read_lease_resource);
}

std::optional<std::size_t> identify_edit_batch_field(std::string_view key) { return kEditBatchLayout.keys.find(key); }
std::optional<std::size_t> identify_lease_acquire_field(std::string_view key) {
    return kLeaseAcquireLayout.keys.find(key);
}
std::optional<std::size_t> identify_lease_token_field(std::string_view key) { return kLeaseTokenLayout.keys.find(key); }
std::optional<std::size_t> identify_lease_resource_field(std::string_view key) {
    return kLeaseResourceLayout.keys.find(key);
}

ReadResult<DraftOperationType> read_draft_operation_tag(const InputValue& tag) {
    // The value beside a one-key tag may be `{}` as well as null, whichever
    // path the envelope came by.
    return as_type(read_unit_tag(tag.as_buffered(), kDraftOperationTags));
}
ReadResult<DraftOperationType> identify_draft_operation_tag(std::string_view text) {
    return as_type(identify_tag(kDraftOperationTags, text));
}
// The lookup runs on the raw bytes, which need not be valid UTF-8. Only the error message needs
// readable text, so the lossy conversion is made on the failing branch alone.
ReadResult<DraftOperationType> identify_draft_operation_tag_bytes(std::string_view bytes) {
    if (auto i = kDraftOperationTags.find(bytes)) return static_cast<DraftOperationType>(*i);
    return std::unexpected(unknown_variant(lossy_utf8(bytes), kDraftOperationTags.names()));
}

ReadResult<DraftOperation> read_draft_operation_payload(DraftOperationType type, const InputValue& payload) {
    // Buffering happens before the switch so that each payload follows the same rules even when
    // the envelope was read directly. An audience inside an upserted resource, for instance, takes
    // the buffered branch of its field reader.
    const InputValue v = payload.as_buffered();
    // There is no default label, which lets a compiler warn when a new enumerator has no row.
    switch (type) {
        case DraftOperationType::EditBatch:
            return wrap(type, read_edit_batch(v));
        // Undo and redo have no data of their own, yet the payload is still read as an Empty
        // record, so one of the wrong shape is an error and not ignored.
        case DraftOperationType::EditUndo:
        case DraftOperationType::EditRedo:
            return wrap(type, read_empty(v));
        case DraftOperationType::LeaseAcquire:
            return wrap(type, read_lease_acquire(v));
        case DraftOperationType::LeaseRenew:
        case DraftOperationType::LeaseRelease:
            return wrap(type, read_lease_token(v));
    }
    return wrap(type, read_empty(v));  // not reached: every type has a row above
}

ReadResult<DraftOperation> read_draft_operation(const InputValue& members) {
    // Both slots start empty, so an empty slot after the loop means the key was absent. A payload
    // of null still fills its slot and is judged by the payload reader.
    std::optional<InputValue> tag;
    std::optional<InputValue> payload;
    std::optional<ReadError> error;
    members.for_each_entry([&](std::string_view key, const InputValue& value) {
        // Keys other than the two are skipped without an error.
        std::optional<InputValue>* slot = key == "type" ? &tag : key == "payload" ? &payload : nullptr;
        if (slot == nullptr) return true;
        // A repeated key is refused instead of letting the last one win. Returning false ends the
        // walk, so the first duplicate is the one reported.
        if (*slot) {
            error = duplicate_field(key);
            return false;
        }
        *slot = value;
        return true;
    });
    if (error) return std::unexpected(std::move(*error));
    // The order of these checks fixes which error a caller sees. A repeated key comes first, then
    // a missing type, then an unknown type, then a missing payload: an envelope with only an
    // unknown "type" reports the tag and not the absent payload.
    if (!tag) return std::unexpected(missing_field("type"));
    auto type = read_draft_operation_tag(*tag);
    if (!type) return std::unexpected(std::move(type.error()));
    if (!payload) return std::unexpected(missing_field("payload"));
    return read_draft_operation_payload(*type, *payload);
}

}  // namespace corvalen::protocol
