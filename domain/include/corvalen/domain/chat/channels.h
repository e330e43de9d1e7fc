#pragma once
// The chat channels ("tabs") of a live session: the `channels` map, the
// GM's commands "channel.create" and "channel.update", and the audience
// rules the other chat rules share. The channel "main" exists in every
// session and can never be archived; channels are never deleted.
//
// "All-like" below: an audience whose `scope` is missing, no text, or
// "all" (a non-object too).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest channel name, in characters. Names are shown to everyone in the
// session, so a bound keeps one command from filling every viewer's tab
// bar and projection.
inline constexpr std::size_t kMaxChannelNameChars = 100;

// "channel.create" {name, audience} -> {"channel_id": new id};
// "channel.update" {channel_id, name?, archived?, audience?} ->
// {"channel_id": id}. GMs only. An update may write the name and archived
// flag before its audience is refused; the dispatch drops the working copy
// of a refused command.
std::expected<Json, DomainError> apply_channel_command(Json& state, const Json& actor, std::string_view type,
                                                       const Json& payload, std::int64_t now);

// {id, name, audience, owner: the actor's `identity_id` or null, archived:
// false}, replacing any record of the id.
void insert_channel_record(Json& state, const Json& actor, std::string_view id, Json name, Json audience);

enum class ChannelRefusal : bool {
    NotFound,     // NOT_FOUND "チャンネルがありません"
    MainChannel,  // "main_channel" "メインチャンネルは閉じられません"
};
DomainError channel_refusal(ChannelRefusal refusal);

// The audience a new, non-secret post in the channel gets: the default
// audience when the channel's audience and its access entry are both
// all-like, else "participants" listing every participant (neither removed
// nor banned, in key order) who may see the channel.
Json channel_audience(const Json& state, std::string_view channel_id);

// Keeps the poster inside a "participants" audience (appends its `id` once).
void add_poster_to_audience(Json& audience, const Json& participant);

// "no_secret_recipient" unless a GM, neither removed nor banned, may see the
// channel.
std::expected<void, DomainError> check_secret_roll_recipient(const Json& state, const Json& channel);

// The audience of the event a labelled text message raises.
Json message_event_audience(const Json& state, const Json& message);

}  // namespace corvalen::domain
