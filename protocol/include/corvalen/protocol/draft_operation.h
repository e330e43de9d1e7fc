#pragma once
// DraftOperation: what a draft command asks of a draft (an edit batch, undo,
// redo, or acquiring, renewing or releasing a lease), tagged by "type" with
// its payload under "payload", both members of the enclosing envelope. The
// same six tags and payloads end the list of session commands, so the lease
// and batch payloads here serve both.
//
// The readers check shape and JSON types only: how many operations or targets
// there are, whether what they name exists and whether a lease is valid are
// judged by the rules that apply the command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/protocol/codec.h"
#include "corvalen/protocol/edit_operation.h"
#include "corvalen/protocol/session_payloads.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::protocol {

// ---- Payloads ----

// "edit.batch". The lease fields are independent here: either may come alone.
// `act_id` names the act of the author's that the batch is one of, when the
// act takes several batches: undo and redo take back and put back the act's
// batches together.
struct EditBatch {
    std::vector<EditOperation> operations;
    std::optional<std::string> lease_token;
    std::optional<std::uint64_t> lease_generation;
    std::optional<std::string> act_id;
    friend bool operator==(const EditBatch&, const EditBatch&) = default;
};

// One collection entry of a lease request.
struct LeaseResource {
    Collection collection = Collection::ScenePresets;
    std::string id;
    friend bool operator==(const LeaseResource&, const LeaseResource&) = default;
};

// "lease.acquire". No list is not the same as an empty list.
struct LeaseAcquire {
    std::optional<LeaseMode> mode;
    std::optional<std::vector<std::string>> object_ids;
    std::optional<std::vector<LeaseResource>> resource_ids;
    std::optional<std::string> connection_id;  // live sessions only
    friend bool operator==(const LeaseAcquire&, const LeaseAcquire&) = default;
};

// "lease.renew", "lease.release".
struct LeaseToken {
    std::string token;
    std::uint64_t generation = 0;
    friend bool operator==(const LeaseToken&, const LeaseToken&) = default;
};

ReadResult<EditBatch> read_edit_batch(const InputValue& v);
ReadResult<LeaseAcquire> read_lease_acquire(const InputValue& v);
ReadResult<LeaseToken> read_lease_token(const InputValue& v);
ReadResult<LeaseResource> read_lease_resource(const InputValue& v);
ReadResult<std::vector<LeaseResource>> read_lease_resource_list(const InputValue& v);

std::optional<std::size_t> identify_edit_batch_field(std::string_view key);
std::optional<std::size_t> identify_lease_acquire_field(std::string_view key);
std::optional<std::size_t> identify_lease_token_field(std::string_view key);
std::optional<std::size_t> identify_lease_resource_field(std::string_view key);

// ---- The union ----

enum class DraftOperationType : std::uint8_t { EditBatch, EditUndo, EditRedo, LeaseAcquire, LeaseRenew, LeaseRelease };

inline constexpr auto kDraftOperationTags =
    make_name_table("edit.batch", "edit.undo", "edit.redo", "lease.acquire", "lease.renew", "lease.release");

constexpr std::string_view draft_operation_tag(DraftOperationType type) {
    return kDraftOperationTags[static_cast<std::size_t>(type)];
}

using DraftPayload = std::variant<EditBatch, Empty, LeaseAcquire, LeaseToken>;

// "edit.undo"/"edit.redo" and "lease.renew"/"lease.release" share a payload
// record and are told apart by `type` alone.
struct DraftOperation {
    DraftOperationType type = DraftOperationType::EditUndo;
    DraftPayload payload;  // always the record of `type`'s row
    friend bool operator==(const DraftOperation&, const DraftOperation&) = default;
};

// Reads the operation from the members of a draft-command envelope (an object
// or an object view; members other than "type" and "payload" are ignored).
// A bad or missing tag is reported before a missing or bad payload, and
// "payload" is required for every tag, undo and redo included.
ReadResult<DraftOperation> read_draft_operation(const InputValue& members);

// The tag: a string, or an object whose one key is the tag and whose value is
// null or `{}`; anything else fails as a unit-enumeration tag does.
ReadResult<DraftOperationType> read_draft_operation_tag(const InputValue& tag);
ReadResult<DraftOperationType> identify_draft_operation_tag(std::string_view text);
// Raw bytes: an unknown tag is shown with U+FFFD for each ill-formed sequence.
ReadResult<DraftOperationType> identify_draft_operation_tag_bytes(std::string_view bytes);
// The payload of a tag already read, on the buffered path.
ReadResult<DraftOperation> read_draft_operation_payload(DraftOperationType type, const InputValue& payload);

}  // namespace corvalen::protocol
