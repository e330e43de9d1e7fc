#pragma once
// Blocking: a participant puts another participant's identity onto its own
// identity's block list, `preferences[identity].safety.blocked_identity_ids`
// (oldest first, at most kMaxBlockedIdentities). Participants of one
// identity share their preferences. The projection shows a viewer its own
// preferences with the list turned into participant ids, and marks the
// participants it blocked.

#include <cstddef>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest block list of one identity: enough for any table, small enough
// that voice recomputation over it stays cheap.
inline constexpr std::size_t kMaxBlockedIdentities = 256;

// "participant.block" {participant_id, blocked}: {"blocked", "participant_id"}.
// Re-blocking moves the identity to the end of the list; unblocking writes
// the list even when the identity was not on it. Voice channels are
// recomputed after every change. A refusal changes nothing.
std::expected<Json, DomainError> apply_block_command(Json& state, const Json& actor, const Json& payload);

// Whether participant `blocker` has blocked the identity of `blocked`.
bool is_blocked_by(const Json& state, std::string_view blocker, std::string_view blocked);

// The identity's preferences as its viewer sees them: `chat` reduced to
// `collapsed` and `order`, and `safety`, when present, replaced by
// {"blocked_participant_ids": [...]} in participant id order.
Json project_preferences(const Json& state, std::string_view identity_id);

// Removes from `chat` every member but "collapsed" and "order" when the
// value is an object whose `chat` is an object.
void strip_chat_preferences(Json& preferences);

// Removes every element that is the text `text`, keeping the others' order.
void remove_string_value(Json& array, std::string_view text);

}  // namespace corvalen::domain
