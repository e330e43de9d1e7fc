#pragma once
// The services of the privacy, projection and channel rules that the chat
// rules call, kept in this one place until those rules are built alongside.
// Each follows the behaviour its owner documents; once the owner exists,
// this file becomes a list of using-declarations of the real functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain::chat_services {

struct CharacterPrivacyAccess {
    // The record's `private_fields` array holds "name".
    bool name_private = false;
    // The viewer's role is "gm", or the record's `owner` is present, not
    // null and equal to the viewer's `identity_id`.
    bool owner_or_gm = false;
    // The viewer's role is "spectator".
    bool spectator = false;
};

CharacterPrivacyAccess character_privacy_access(const Json& record, const Json& viewer);

// False for a non-object; a stowed character that is not listed only for
// its owner and GMs; every other character for everybody.
bool character_listed_for(const Json& state, const Json& character, const Json& viewer);

// {"owner": copy of `owner` (null when none), "private_fields": ["name"] or
// []}.
Json character_privacy_of(const Json& character);

// Trimmed of white space, cut to 100 characters; "参加者" when empty,
// absent or holding an at sign (U+0040 or U+FF20).
std::string sanitise_display_name(std::optional<std::string_view> text);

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

// A copy of the character with `owner` and `private_fields` filled in and
// its `audience` taken from the `resource_acl` entry "character:{id}" when
// one is present; null for null.
Json normalise_character_privacy(const Json& state, const Json& character);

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
