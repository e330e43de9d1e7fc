#pragma once
// The message visibility rules of the per-viewer projection, which the chat
// rules call, in this one place until the projection's own are built
// alongside. They follow the behaviour the projection documents.

#include "corvalen/protocol/json.h"

namespace corvalen::domain::chat_services {

// The message's channel ("main" when `channel_id` is no text) must exist
// and be visible to the participant; then a non-null `resource_acl` entry
// "message:{id}" must admit the participant with the message's `owner`.
bool sealed_post_visible(const Json& state, const Json& message, const Json& participant);

// Whether the viewer may see the message in full: its channel ("main" when
// `channel_id` is no text) exists and is visible to the viewer; a sealed
// post only to its poster; then a non-null `resource_acl` entry
// "message:{id}" and the message's own `audience` must admit the viewer.
bool message_visible_to(const Json& state, const Json& message, const Json& viewer);

// Removes `used_values` from a text message that is deleted or edited.
void strip_stale_used_values(Json& message);

}  // namespace corvalen::domain::chat_services
