#pragma once
// The chat rules' message visibility, which the projection calls and which
// is being built beside the chat rules. Each FIXME says what replaces it.

#include "corvalen/protocol/json.h"

namespace corvalen::domain::projection_services {

// Whether the viewer may see the message in full. Its channel ("main" when
// `channel_id` is no text) must exist and be visible as "channel"; a sealed
// post only to its poster, and only while sealed_post_visible holds; under
// `audience_policy` "channel" a `secret` message only to GMs, a status line
// only by the character privacy rule, then a non-null access entry
// "message:{id}" must admit the viewer; any other message is judged as a
// "message" resource (its access entry and its own `audience`).
//
// FIXME: replace with the chat rules' message_visible_to once it lands.
bool message_visible_to(const Json& state, const Json& message, const Json& viewer);

// Whether the viewer may know that the sealed post exists: its channel
// exists and is visible, and a non-null access entry "message:{id}" admits
// the viewer with the message's `owner`.
//
// FIXME: replace with the chat rules' sealed_post_visible once it lands.
bool sealed_post_visible(const Json& state, const Json& message, const Json& viewer);

}  // namespace corvalen::domain::projection_services
