#pragma once
// Voice modes and group channels.
//
// `settings.voice_mode` is "off", "proximity" or "group". In group mode the
// GM puts participants into channels, `voice_channels` (id -> {"id",
// "name", "kind": "group", "participant_ids", "owner"}); each participant
// record carries `voice_channel`, its channel's id or "proximity".
//
// After recompute_voice_channels every channel is of kind "group", lists
// only active participants (a removed or banned one is not), and a
// participant is in at most one channel, the first by id.

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"
#include "corvalen/protocol/unit_enums.h"

namespace corvalen::domain {

using protocol::VoiceMode;

// Channels a session may hold: a create is refused at this many.
inline constexpr std::size_t kMaxVoiceChannels = 64;
// Members of one channel.
inline constexpr std::size_t kMaxVoiceChannelMembers = 64;

// INVALID_VALUE "通話はOFF・距離通話・グループ通話から選択してください" unless
// the value is the text "off", "proximity" or "group".
std::expected<void, DomainError> check_voice_mode(const Json& value);

// "proximity" and "group" read as themselves; anything else is off.
VoiceMode read_voice_mode(const Json& state);
// The same in the state before an operation.
VoiceMode read_voice_mode(const BeforeOperation& before);

// The id when `participants` holds an object under that non-empty id that
// is neither removed nor banned.
std::optional<std::string_view> find_active_participant(const Json& state, std::string_view participant_id);

// The first group channel by id listing the participant; none when there is
// none, or that channel's id is "proximity" or empty.
std::optional<std::string_view> participant_voice_group(const Json& state, std::string_view participant_id);

// None for a participant that is not active or in off mode; "proximity" in
// proximity mode; participant_voice_group in group mode.
std::optional<std::string_view> participant_voice_channel(const Json& state, std::string_view participant_id);

// "voice.channel.create", "voice.channel.update" (any other type) and
// "voice.channel.close" by a GM: {"channel_id": id} or {"closed": true}.
// Nothing is written before every check passed.
std::expected<Json, DomainError> apply_voice_channel_command(Json& state, const Json& actor,
                                                             std::string_view command_type, const Json& payload);

// Restores the invariants above, writes the canonical `voice_mode` and every
// participant's `voice_channel`. Idempotent.
void recompute_voice_channels(Json& state);

// Removes from the array every element equal (strictly) to one of `values`,
// keeping the order of the rest. A non-array is left alone.
void remove_listed_values(Json& array, std::span<const Json> values);

// The channel is not an object, or its `kind` is not the text "group".
bool non_group_channel(const Json& channel);

// Participant id -> the channel it was first found in.
using VoiceAssignment = std::map<std::string, std::string, std::less<>>;

// The member is a text naming an active participant not yet assigned; it
// then is assigned to `channel_id`.
bool unassigned_active_participant_id(const Json& state, VoiceAssignment& assigned, std::string_view channel_id,
                                      const Json& member);

}  // namespace corvalen::domain
