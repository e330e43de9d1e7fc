#pragma once
// Chat operations (sending, editing, deleting and revealing messages,
// requesting and revealing dice) arrive often and are resent when a reply is
// lost. Instead of the whole command and acknowledgement, admission keeps
// for each one a digest of its command and a compact receipt, and keeps them
// only for a limited time.
//
// The operation id of a chat operation carries the time the client made it:
// "chat.{token}.{ms}". The receipt horizon lies kChatReceiptLifetimeMs
// behind now, and never before the stored watermark
// `chat_receipts_expired_through`, which only grows. A record whose id time
// is not after the horizon is removed, and such an id is refused, so an
// expired operation can never be applied twice.
//
// Records live in the state's `operations` under "{participant id}:{operation
// id}" as {"ack": receipt, "chat_digest": 64 hex digits}. All functions are
// pure over the session state; `now` is milliseconds since the Unix epoch.
//
// `operations` has no order by time, so beside it the state keeps a time
// index of the records that expire (kChatReceiptIndexKey, see
// docs/session-privacy.md). store_operation_record and
// expire_chat_receipts keep it in step, so the expiry and the quota touch
// only the records that expire or count, however many records the session
// holds. The index is never trusted blindly: one that is missing, malformed,
// written for another number of records, or whose entries do not match the
// records they name when they are used, is rebuilt from `operations`, and
// the first function that writes the state stores the rebuilt one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// How long a chat receipt answers resends: 15 minutes.
inline constexpr std::int64_t kChatReceiptLifetimeMs = 900'000;
// How far in the future a client's clock may stand: 2 minutes.
inline constexpr std::int64_t kChatClockToleranceMs = 120'000;
// Live chat receipts of one sender that refuse its next chat operation:
// enough for any human pace within the lifetime, few enough that one
// sender cannot flood the session's records.
inline constexpr std::size_t kChatQuotaPerSender = 1024;
// Longest `message_ids` list a receipt keeps.
inline constexpr std::size_t kMaxReceiptMessageIds = 128;
// Longest text copied into a receipt, in bytes.
inline constexpr std::size_t kMaxReceiptTextBytes = 128;
// Longest message or dice job id a receipt keeps, in bytes.
inline constexpr std::size_t kMaxChatResultIdBytes = 64;

// The state member that holds the time index of `operations`. It begins with
// "_" like every member the runtime keeps for itself: no script context or
// projection copies it, and redact_snapshot drops it.
inline constexpr std::string_view kChatReceiptIndexKey = "_chat_receipt_index";

// "chat.send", "chat.edit", "chat.delete", "chat.reveal", "dice.request",
// "dice.reveal"; any other type is an ordinary operation.
bool is_chat_operation_type(std::string_view type);

// The later of now - kChatReceiptLifetimeMs (saturating) and the stored
// watermark (when it is an integer that fits 64 signed bits).
std::int64_t chat_receipt_horizon(const Json& state, std::int64_t now);

// The digest of a chat command as read and written back (so an absent and a
// null `preconditions` give one digest); none for an ordinary operation.
// Refuses a chat id without a time or at or behind the horizon
// ("operation_expired"), a time more than kChatClockToleranceMs ahead of
// now, an ordinary operation with a "chat." id, and a chat command that
// does not read as a session command. `command` is the redacted command.
// Changes nothing.
std::expected<std::optional<std::string>, DomainError> chat_operation_digest(const Json& state, const Json& command,
                                                                            std::string_view operation_id,
                                                                            std::int64_t now);

// The receipt kept for an acknowledgement {operation_id, operation_revision,
// result, state_epoch}: the same members with the result reduced to what a
// resend needs (a message id, a dice job id, a status value, a scene entry,
// or a list of message ids). Refuses an acknowledgement it cannot reduce.
std::expected<Json, DomainError> record_chat_receipt(const Json& ack, std::string_view operation_id);

// Stores `record` under `operation_key` in the state's `operations` (made an
// object when it is none), replacing any record there, and keeps the index
// in step. Every record of `operations`, a chat record or an ordinary one,
// is written through here (or store_chat_receipt) and removed through
// remove_operation_record or the expiry: a record written or removed around
// them makes the index stale, and the next call rebuilds it.
void store_operation_record(Json& state, std::string_view operation_key, Json record);

// Stores the record of a chat operation, {"ack": receipt, "chat_digest":
// digest}, through store_operation_record.
void store_chat_receipt(Json& state, std::string_view operation_key, Json receipt, std::string chat_digest);

// Removes the record under `operation_key` from `operations`, keeping the
// index in step; false when there was none. Records are removed through
// here or by expire_chat_receipts.
bool remove_operation_record(Json& state, std::string_view operation_key);

// Refuses the next chat operation of `sender_participant_id` while that
// sender holds kChatQuotaPerSender or more live chat receipts; other
// senders are not counted. Changes nothing: with a stale index it counts
// on an index rebuilt for the call.
std::expected<void, DomainError> check_chat_quota(const Json& state, std::string_view sender_participant_id,
                                                  std::int64_t now);

// Removes the records behind the horizon (and any record that carries a chat
// command), after filling in `participant_operation_revisions` for every
// participant that has records and no entry, so that no participant's next
// operation revision drops. Moves the watermark to the horizon when that is
// 0 or more. Returns whether records were removed; when none were, nothing
// is written but a rebuilt index in place of a stored one that did not
// match (a missing index is left to the next store_operation_record). The
// host passes INT64_MIN as now to apply the watermark alone.
bool expire_chat_receipts(Json& state, std::int64_t now);

// What one expiry took out of a state: the records it removed (by their
// key) and the parts of the time index it rewrote, so that an operation
// refused after its expiry puts both back as they were without having
// copied the index (thousands of entries in a long play) beforehand.
struct TakenReceipts {
    enum class Index { Untouched, Edited, Replaced, Created };
    Json::object_t records;
    Index index = Index::Untouched;
    // Edited: the "by_time" buckets taken out, and the members rewritten.
    Json::object_t buckets;
    Json always;
    Json senders;
    Json owners;
    Json counted;
    // Replaced: the index as it was.
    Json replaced;
};
// The same, keeping what it took in `taken` (empty before the call).
bool expire_chat_receipts(Json& state, std::int64_t now, TakenReceipts& taken);
// Puts back into `state`, the state the expiry ran on, what it took, once
// nothing else has changed the records or the index since.
void put_back_receipts(Json& state, TakenReceipts& taken);

}  // namespace corvalen::domain
