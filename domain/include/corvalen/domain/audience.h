#pragma once
// Who may see a thing of a live session: a channel, a message, a character,
// a handout, an object. An audience is a plain JSON object {scope,
// participant_ids, include_gm}; the viewer is a participant record. Nothing
// here reads a clock or changes the state.

#include <cstdint>
#include <expected>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// How an audience's `scope` decides. All: no `scope`, a `scope` that is no
// text, or "all". Other: any other text, "everyone_except" included (stored
// audiences never hold it).
enum class AudienceScopeKind : std::uint8_t { All, Gm, Owner, Participants, Other };

AudienceScopeKind audience_scope_kind(const Json& audience);

// Whether `viewer` may see a thing with this audience and `owner` (the
// thing's `owner` member, null when it has none). `include_gm` true admits
// every GM; otherwise all admits everybody, gm only GMs, owner the viewer
// whose `identity_id` or `id` equals the owner, participants the viewers
// whose `id` the list holds, other nobody. Equality is strict JSON
// equality: the number 5 never matches the text "5".
bool audience_can_see(const Json& audience, const Json& viewer, const Json& owner);

// True for a non-object, a missing or null `scope`, or the scope "all". A
// `scope` of another kind (a number) is false here, though its scope kind
// is All.
bool audience_is_all(const Json& audience);

// {"scope": "gm"}.
Json gm_audience();

// The stored form of an audience a command gave (null: none given).
// "everyone_except" becomes "participants" listing every participant, in
// key order, that is neither removed nor banned nor excluded, with
// `include_gm` false. Anything else must pass the document audience check
// and is returned as given (null: the default audience); otherwise
// INVALID_AUDIENCE with the check's message.
std::expected<Json, DomainError> resolve_audience(const Json& state, const Json& audience);

}  // namespace corvalen::domain
