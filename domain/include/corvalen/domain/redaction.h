#pragma once
// Keeps participants' account data (e-mail addresses, account, profile and
// identity records) out of everything the session rules store for replay
// or show to a viewer, and names participants only in their safe form.
//
// Every function is pure, reads no clock, keeps no state and never fails.
// Only the functions documented as changing their argument do so.
//
// The participant view and the display-name rule these use belong to the
// participants rules (participant_view, sanitise_display_name).

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The members that carry account data. The first eight are e-mail
// addresses; the other six hold account records.
inline constexpr std::array<std::string_view, 14> kAccountKeys = {
    "email",   "email_address",   "email_verified", "account_email", "user_email",
    "sender_email", "owner_email", "participant_email", "account", "account_profile",
    "user",    "user_profile",    "profile",        "identity"};

// Removes the account keys from the object itself (not from nested
// objects), and sanitises its `display_name`, `sender_name` and, unless a
// character speaks (`character_id` a non-empty text), `speaker_name`.
// A present name member always becomes a text. Non-objects stay unchanged.
void strip_account_fields(Json& value);

// Removes account data at every depth of a value: the e-mail keys whatever
// their value, and the account-record keys whenever their value is no text.
// A text under `profile` is a character's ordinary public profile, not an
// account record, and stays.
void strip_nested_account_fields(Json& value);

// A redacted deep copy of a session command; `command` stays unchanged. The
// envelope loses its account keys, the payload loses account data at every
// depth; "member.set_role" and "participant.update" payloads have their
// names sanitised (a missing payload becomes null), and a
// "preferences.update" payload keeps only `collapsed` and `order` of `chat`.
Json redact_command(const Json& command);

// Redacts an operation record or acknowledgement in place, at every depth
// of its `command` and `ack`; its `result` keeps only `collapsed` and
// `order` of a `chat` member.
void redact_operation_result(Json& record);

// Participant id and identity id to the participant's sanitised display
// name, built for one redaction pass. A later participant (in key order)
// under the same key replaces an earlier one.
using ParticipantNameIndex = std::map<std::string, std::string, std::less<>>;
ParticipantNameIndex participant_name_index(const Json& state);

// A copy of the `id` member (null when it has none) of the first
// participant, in key order, that is neither removed nor banned and whose
// `identity_id` equals `identity` (a missing one compares as null); none
// when no participant matches.
std::optional<Json> participant_id_for_identity(const Json& state, const Json& identity);

// Redacts one record in place (a chat message, an operation record, an
// audit entry, a dice job): strip_account_fields; a participant's
// `speaker_name` resolved through the index by `participant_id`, `actor`,
// `owner` or `identity_id` (not for a character's line, nor for `kind`
// "system"); a `speaker` object cut to `id`, `name`, `character_id`,
// `participant_id`, `portrait_asset_id` with its name following the
// record's; `command` redacted; `ack`, `result`, `dice_job` and `message`
// redacted as records; `participant` and `member` replaced by their views.
void redact_record(Json& record, const ParticipantNameIndex& index);

// Redacts a whole session state or stored snapshot in place: the record
// itself, its participants replaced by their views, its messages, audit
// entries with their `data`, dice jobs, operations and acks, account data
// at every depth of the operations, acks and `preferences`, and nested
// `checkpoints`, `snapshot`, `session` and `state`, each with its own
// participants' names. The chat receipt index (kChatReceiptIndexKey) is
// dropped at every level. A non-object stays unchanged.
void redact_snapshot(Json& snapshot);

}  // namespace corvalen::domain
