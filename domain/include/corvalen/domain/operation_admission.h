#pragma once
// Operation admission: the door every participant's session command passes
// on its way to the session state.
//
// A command ({operation_id, expected_epoch, preconditions?, type, payload})
// is redacted, its sender found by identity, its envelope checked (id,
// epoch, replay), its type let through the status gate, its asset uses and
// preconditions checked and, for a chat operation, the sender's chat quota.
// It then runs through the command router on a deep copy of the state,
// followed by the bookkeeping of every operation, and the copy replaces the
// state only when every step succeeded: a refusal leaves the state exactly
// as it was, whatever the handler had written to the copy. The two members
// that only ever grow, the operation records and the audit log, are lent
// to the copy instead of copied (a refusal takes back what it appended), so
// an operation costs the same after thousands of earlier ones.
//
// The operation is recorded in `operations` under "{participant id}:{operation
// id}". A resend with the same content replays the recorded acknowledgement;
// one with other content is refused. Chat operations keep a compact receipt
// for a limited time (chat_receipts.h). An ordinary operation keeps its
// acknowledgement, its time `at` and the digest of its command
// (`command_digest`), never the command itself, for the life of the session
// state: however old, a resend is answered and never applied twice. Records
// of older states that hold the whole `command` are matched by content.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The longest operation id, in bytes.
inline constexpr std::size_t kMaxOperationIdBytes = 160;

enum class AdmissionRefusal {
    MissingOperationId,  // "invalid_command" "operation_idが必要です"
    OperationIdTooLong,  // "invalid_command" "操作IDが長すぎます"
    StaleEpoch,          // "stale_epoch" "復元後の状態を読み直してください"
    OperationMismatch,   // "operation_mismatch" "同じ操作IDで内容を変更できません"
    SessionArchived,     // "session_archived" "この試遊は終了しています。…"
    SessionPaused,       // SESSION_PAUSED "入室準備が完了していません。…"
    RevisionConflict,    // REVISION_CONFLICT "対象が別の操作で変更されています"
    CounterLimit,        // LIMIT_EXCEEDED "操作カウンタの上限です"
};
DomainError admission_error(AdmissionRefusal refusal);

// A resend of a recorded operation: a copy of its recorded `ack`.
struct EnvelopeReplay {
    Json ack;
};
// A new operation.
struct EnvelopeFresh {
    std::string operation_key;
    std::optional<std::string> chat_digest;
    std::string operation_id;
};
using EnvelopeOutcome = std::variant<EnvelopeReplay, EnvelopeFresh>;

// The id (present, at most kMaxOperationIdBytes, checked before the epoch),
// the epoch (`expected_epoch` strictly equal to `state_epoch`, absent
// counting as null), the chat digest, and the record under the operation
// key. `command` is the redacted command. Changes nothing.
std::expected<EnvelopeOutcome, DomainError> check_operation_envelope(const Json& state, const Json& participant,
                                                                     const Json& command, std::int64_t now);

// Every element of the command's `preconditions` (when it is an array)
// names an entity whose `entity_revisions` entry (0 when absent or not a
// non-negative integer) equals its `revision`, which must be a
// non-negative integer. Shared with draft commands.
std::expected<void, DomainError> check_preconditions(const Json& state, const Json& command);

// Whether the caller's host evaluates the areas of the state itself.
enum class AreaCheck { Run, Skip };

// The application of a fresh operation: the working copy, its upgrades and
// lease expiry, the router, the bookkeeping, the revision, the record; the
// copy replaces `state` on success. `participant` is a copy of the
// sender's record.
std::expected<Json, DomainError> apply_admitted_operation(Json& state, const Json& participant, const Json& command,
                                                          const EnvelopeFresh& fresh, std::string_view type,
                                                          std::int64_t now);
// The same with the check whether the local host can evaluate the areas of
// the result ("server_required" otherwise) unless the caller skips it.
std::expected<Json, DomainError> apply_admitted_operation_with_areas(Json& state, const Json& participant,
                                                                     const Json& command, const EnvelopeFresh& fresh,
                                                                     std::string_view type, std::int64_t now,
                                                                     AreaCheck areas);

// The acknowledgement {operation_id, operation_revision, result,
// state_epoch}, the chat receipt, or the replayed acknowledgement.
std::expected<Json, DomainError> admit_operation(Json& state, std::string_view identity_id, const Json& command,
                                                 std::int64_t now);
std::expected<Json, DomainError> admit_operation_with_areas(Json& state, std::string_view identity_id,
                                                            const Json& command, std::int64_t now, AreaCheck areas);

}  // namespace corvalen::domain
