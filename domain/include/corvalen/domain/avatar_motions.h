#pragma once
// Avatar motions: a participant plays a short motion clip on its own avatar
// and every participant of its scene sees it.
//
// `avatar_motion_playbacks` holds at most one playback per participant;
// `avatar_motion_render_refs` (participant -> motion asset -> reference)
// lets viewers load the motion assets a participant has played. The host
// supplies `avatar_motion_sources` (motion asset id -> {builtin,
// owner_identity_id, duration_ms, asset_content_hash}). Every command and
// playback carries the participant's motion target text; a command built
// for an earlier target is refused, and a playback started for one is no
// longer valid. Intent sequence numbers make a replayed command harmless.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest motion a source may describe: five minutes.
inline constexpr std::uint64_t kMaxMotionDurationMs = 300'000;
// Highest intent sequence number: the largest integer a JavaScript number
// holds exactly, since the front end counts intents.
inline constexpr std::uint64_t kMaxMotionIntentSeq = 9'007'199'254'740'991;  // 2^53 - 1

// ---- Commands ----

// "motion.play" {motion_asset_id, loop, motion_target_generation,
// avatar_asset_id, intent_seq, possession_character_id} -> {intent_seq,
// playback_id}; "motion.stop" {motion_target_generation, intent_seq,
// playback_id} -> {intent_seq, stopped}. An intent not above the stored one
// is ignored: {ignored: true, intent_seq: stored}. Only the actor's `id` is
// read. A refusal changes nothing.
std::expected<Json, DomainError> apply_motion_command(Json& state, const Json& actor, std::string_view command_type,
                                                      const Json& payload, std::int64_t now);

struct UsableMotionSource {
    std::string asset_content_hash;
    std::uint64_t duration_ms = 0;
};

// The source of motion asset `motion_asset_id` when the participant may play
// it: built in or its identity's own, 1..300,000 ms long, with a content
// hash.
std::optional<UsableMotionSource> usable_motion_source(const Json& state, const Json& participant,
                                                       std::string_view motion_asset_id);

// Whether an (effective) avatar can play motions, and with which asset: a
// VRM with a non-empty `asset_id`, or the standard avatar without one.
struct MotionAvatar {
    bool usable = false;
    std::optional<std::string> asset_id;
};
MotionAvatar motion_avatar_asset(const Json& avatar);

// ---- Playback lifetime and view ----

struct MotionPlaybackTiming {
    std::optional<std::int64_t> started_at;
    std::int64_t elapsed_ms = 0;
    std::int64_t duration_ms = 0;
    bool loop = false;
};
MotionPlaybackTiming read_motion_playback_timing(const Json& playback);

// `elapsed_ms` plus the time since `started_at` (never negative), saturated
// at the limits of a signed 64-bit integer.
std::int64_t played_motion_time(const MotionPlaybackTiming& timing, std::int64_t now);

// The participant `participant_id` is still present and unchanged since the
// playback started: connected, ready, neither removed nor banned, no
// pending teleport, same target, possession, scene, motion source content
// and avatar.
bool motion_playback_valid(const Json& state, std::string_view participant_id, const Json& playback);

// The participant id when its playback is no longer valid or, not looping,
// has played its duration at `now`.
std::optional<std::string> ended_motion_playback_id(const Json& state, std::string_view participant_id,
                                                    const Json& playback, std::int64_t now);

bool motion_playbacks_need_prune(const Json& state, std::int64_t now);

// Removes every ended playback; true when one was removed. Render
// references stay.
bool prune_motion_playbacks(Json& state, std::int64_t now);

// Writes `avatar_motion_playbacks` and `avatar_motion_render_refs` of the
// viewer's projection `out`: the valid playbacks of its scene (another
// participant's possessed character only when the viewer may see it), their
// references, and the viewer's own references it may still use.
void project_motion_playbacks(const Json& state, const Json& viewer, Json& out);

// ---- Motion asset guard ----

// Motion assets may be used only through "motion.play": any other command
// whose payload names one anywhere ("asset_id", keys ending in "_asset_id",
// "asset_ids", "dependency_asset_ids", images of a "body") is refused with
// "invalid_motion_reference".
std::expected<void, DomainError> check_motion_asset_use(const Json& state, std::string_view command_type,
                                                        const Json& payload);

// Whether the member `key` (empty for the payload itself and for array
// elements) with `value` names a motion source.
bool references_motion_source(const Json& state, std::string_view key, const Json& value);

}  // namespace corvalen::domain
