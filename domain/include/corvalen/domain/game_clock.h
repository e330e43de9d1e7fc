#pragma once
// Leaving a live session, and the game clock that stops when the last
// connected participant has left and starts again when one is ready.
//
// The session keeps no clock of its own: every timed record holds absolute
// millisecond times (`due_at`, `started_at`) while the session runs and
// durations (`remaining_ms`, `elapsed_ms`) with null absolute times while it
// is paused. `game_clock` records {paused_at} while stopped and the last
// {resumed_at}. Sums and differences of times saturate at the ends of the
// signed 64-bit range instead of wrapping: the times come from outside.

#include <cstdint>
#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// "participant.leave": the participant of `identity_id` is disconnected and
// not ready, receives no more cues, gives up its possession and its leases.
// When nobody is connected any more and the session is "open", the clock
// stops, `state_epoch` grows, pending dice jobs are cancelled, the session
// becomes "paused" and every lease is dropped. `state_revision` grows on
// every leave. {"participant_id", "status"}.
std::expected<Json, DomainError> leave_participant(Json& state, std::string_view identity_id, std::int64_t now);

// Folds every running time into a duration: scene audio, timers, the timed
// sections (animations, effects, presentations, timelines) and motion
// playbacks; then {paused_at: now}. The timers are checked first, so their
// refusal leaves the state unchanged.
std::expected<void, DomainError> pause_game_clock(Json& state, std::int64_t now);

// Starts again from `now` what runs in an occupied scene (or in none):
// motion playbacks always, scene audio and `running`, timers and the timed
// sections of those scenes, stamped with the session's `state_epoch`; then
// {resumed_at: now}. A timer refusal comes after earlier steps were written.
std::expected<void, DomainError> resume_game_clock(Json& state, std::int64_t now);

}  // namespace corvalen::domain
