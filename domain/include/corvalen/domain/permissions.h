#pragma once
// Who acts in a session and what the session's status lets through.
//
// Roles are the texts "gm", "pl" and "spectator", compared exactly ("GM" is
// no role). A participant record that is not an object, or has no text
// `role`, fails every check.

#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The first participant in key order whose `identity_id` is `identity_id`
// and who is neither removed nor banned (`removed` / `banned` the boolean
// true). The result points into `state`. Otherwise "not_member".
std::expected<const Json*, DomainError> find_participant(const Json& state,
                                                         std::string_view identity_id);

bool is_gm_participant(const Json& participant);

// FORBIDDEN "GM権限が必要です" unless the role is "gm".
std::expected<void, DomainError> require_gm(const Json& participant);
// FORBIDDEN "制作編集権限が必要です" unless the role is "gm".
std::expected<void, DomainError> require_authoring_edit(const Json& participant);
// FORBIDDEN "観戦者は状態変更できません" unless the role is "gm" or "pl".
std::expected<void, DomainError> require_state_change(const Json& participant);

// The state's `status` as the command gate sees it: any text other than
// "open", "paused" and "archived", a non-text or no status is Other.
enum class SessionStatus { Open, Paused, Archived, Other };
SessionStatus session_status(const Json& state);

// Why the gate refused: the admission rules turn ArchivedSession into
// "session_archived" and NotOpen into SESSION_PAUSED.
enum class StatusRefusal { ArchivedSession, NotOpen };

struct AdmittedOperation {
    std::string_view operation_id;
    std::string_view command_type;
};

// Whether a command of `command_type` may run in a session of `status`.
// Leaving, blocking, releasing a character, preferences and stopping a
// motion always may; membership commands may except in an archived session;
// chat, edits, leases, channels, voice and avatar placement may while the
// session is open or paused; everything else only while it is open.
std::expected<AdmittedOperation, StatusRefusal> operation_allowed_in_status(
    SessionStatus status, std::string_view command_type, std::string_view operation_id);

// Makes a stored state usable again: drops `checkpoints` and, unless the
// state is a preview-only trial play, turns "archived" and "closed" into
// "paused". Returns whether anything changed.
bool reopen_session_status(Json& state);

}  // namespace corvalen::domain
