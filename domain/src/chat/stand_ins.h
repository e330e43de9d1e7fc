#pragma once
// The services of the privacy, projection and channel rules that the chat
// rules call, in this one place: the privacy and participant rules are the
// real ones; the message visibility, channel and status rules follow the
// behaviour their owners document until those rules are built alongside.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain::chat_services {

// The privacy and participant rules themselves.
using domain::CharacterPrivacyAccess;
using domain::character_listed_for;
using domain::character_privacy_access;
using domain::character_privacy_of;
using domain::normalise_character_privacy;
using domain::sanitise_display_name;

// The message's channel ("main" when `channel_id` is no text) must exist
// and be visible to the participant; then a non-null `resource_acl` entry
// "message:{id}" must admit the participant with the message's `owner`.
bool sealed_post_visible(const Json& state, const Json& message, const Json& participant);

// The audience a new, non-secret post in the channel receives: the default
// audience when the channel's audience and its access entry are both
// all-like, else "participants" listing every participant (neither removed
// nor banned) who may see the channel.
Json channel_audience(const Json& state, std::string_view channel_id);

}  // namespace corvalen::domain::chat_services

namespace corvalen::domain::chat_services {

// Whether the viewer may see the message in full: its channel ("main" when
// `channel_id` is no text) exists and is visible to the viewer; a sealed
// post only to its poster; then a non-null `resource_acl` entry
// "message:{id}" and the message's own `audience` must admit the viewer.
bool message_visible_to(const Json& state, const Json& message, const Json& viewer);

// The audience of the event a labelled text message raises.
Json message_event_audience(const Json& state, const Json& message);

// The one operation that changes a character's status during play. Until
// the character status rules are built beside the chat rules, a status
// command is refused as an unsupported chat command.
std::expected<Json, DomainError> change_character_status(Json& state, const Json& participant,
                                                         const Json& payload, std::int64_t now);

}  // namespace corvalen::domain::chat_services

namespace corvalen::domain::chat_services {

// Removes `used_values` from a text message that is deleted or edited.
void strip_stale_used_values(Json& message);

// "no_secret_recipient" unless a GM, neither removed nor banned, may see the
// channel.
std::expected<void, DomainError> check_secret_roll_recipient(const Json& state, const Json& channel);

// Adds the participant's `id` to a "participants" audience that lacks it.
void add_poster_to_audience(Json& audience, const Json& participant);

// "channel.create" and "channel.update": {"channel_id": id}.
std::expected<Json, DomainError> apply_channel_command(Json& state, const Json& actor, std::string_view type,
                                                       const Json& payload, std::int64_t now);

}  // namespace corvalen::domain::chat_services
