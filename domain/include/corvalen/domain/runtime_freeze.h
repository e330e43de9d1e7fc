#pragma once
// The runtime freeze: a live session's time-based runtime (scene audio,
// timers, animations, effects, presentations, timeline runs) counts only in
// scenes where someone is present.

#include <cstdint>
#include <expected>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// For every scene of "scene_states", in id order, whose occupancy differs
// from its "running" flag: a scene someone has entered resumes (audio,
// waiting timers, and entries due again at `now` + "remaining_ms" with a
// fresh "epoch"); a scene everyone has left freezes (audio held, running
// timers waiting, entries keeping their remaining and counted time). The
// flag then records the occupancy. Entries without the scene's id, completed
// ones and ones a performance holds are never touched, and a timer a game
// master paused stays paused. Fails with the first timer of the scene whose
// clock cannot be read (INVALID_TIMER "タイマーの状態が不正です"), leaving
// what was changed before it.
std::expected<void, DomainError> freeze_runtime_state(Json& state, std::int64_t now);

}  // namespace corvalen::domain
