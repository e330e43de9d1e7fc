/*
 * Stops and restarts the clocks of a scene's audio, timers and playback entries as participants
 * leave it or return. freeze_runtime_state compares each stored running flag with whether anyone
 * is there and turns the scenes where they differ. Freezing changes absolute times into remaining
 * and elapsed amounts, and resuming builds new absolute times from them. The flag is written after
 * the turn, so a scene whose turn fails keeps its old one.
 */
#include "corvalen/domain/runtime_freeze.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/session_timers.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;
using detail::saturating_sub;

// The maps of time-based entries that follow their scene, in visiting order.
constexpr std::array<std::string_view, 4> kSceneEntryMaps = {"animations", "effects", "presentations", "timelines"};

enum class Direction { Freeze, Resume };

// Completed entries are left out so that a resume cannot give them a new due time. An entry
// without a scene matches no scene.
bool belongs_to(const Json& entry, std::string_view scene) {
    return entry.is_object() && as_text(member_or_null(entry, "scene_id")) == scene &&
           !is_true(member_or_null(entry, "completed"));
}

// The epoch is renewed because the automation tick completes entries armed in another epoch
// without an event. elapsed_ms stays, since started_at counts only from this resume.
void resume_entry(Json& entry, std::int64_t now, const Json& epoch) {
    entry["epoch"] = epoch;
    if (const auto remaining = as_int64(member_or_null(entry, "remaining_ms"))) {
        entry["due_at"] = saturating_add(now, *remaining);
    }
    entry["started_at"] = now;
}

// With due_at 9000, started_at 4000, elapsed_ms 1000 and now 6000, both remaining_ms and
// elapsed_ms become 3000. A resume at 20000 then gives due_at 23000. Clearing the absolute times
// makes a second freeze change nothing.
void freeze_entry(Json& entry, std::int64_t now) {
    if (const auto due_at = as_int64(member_or_null(entry, "due_at"))) {
        entry["remaining_ms"] = std::max<std::int64_t>(saturating_sub(*due_at, now), 0);
        entry["due_at"] = nullptr;
    }
    if (const auto started_at = as_int64(member_or_null(entry, "started_at"))) {
        const std::int64_t elapsed = as_int64(member_or_null(entry, "elapsed_ms")).value_or(0);
        entry["elapsed_ms"] = saturating_add(elapsed, std::max<std::int64_t>(saturating_sub(now, *started_at), 0));
        entry["started_at"] = nullptr;
    }
}

std::expected<void, DomainError> turn_scene(Json& state, std::string_view scene, Direction direction,
                                            std::int64_t now) {
    Json audio = scene_audio_state(state, scene);
    if (direction == Direction::Resume) {
        resume_scene_audio(audio, now);
    } else {
        pause_scene_audio(audio, now);
    }
    scene_audio_state_mut(state, scene, audio);

    const Json epoch = member_or_null(state, "state_epoch");
    if (Json* timers = find_member(state, "timers"); timers != nullptr && timers->is_object()) {
        for (Json& record : *timers) {
            if (!belongs_to(record, scene)) continue;
            auto turned = direction == Direction::Resume ? resume_timer(record, now, epoch) : pause_timer(record, now);
            if (!turned) return turned;
        }
    }
    for (std::string_view key : kSceneEntryMaps) {
        Json* entries = find_member(state, key);
        if (entries == nullptr || !entries->is_object()) continue;
        for (Json& entry : *entries) {
            if (!belongs_to(entry, scene) || is_true(member_or_null(entry, "_performance_pending"))) continue;
            if (direction == Direction::Resume) {
                resume_entry(entry, now, epoch);
            } else {
                freeze_entry(entry, now);
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, DomainError> freeze_runtime_state(Json& state, std::int64_t now) {
    const Json& scene_states = member_or_null(state, "scene_states");
    if (!scene_states.is_object()) return {};
    // The ids are copied first because the loop below writes to scene_states.
    std::vector<std::string> scenes;
    scenes.reserve(scene_states.size());
    for (const auto& [id, _] : scene_states.items()) scenes.push_back(id);

    for (const std::string& scene : scenes) {
        const bool active = any_participant_in_scene(state, scene);
        const bool running = is_true(member_or_null(state["scene_states"][scene], "running"));
        // Skipping unchanged scenes is required, not just cheaper: resuming a running entry again
        // would reset started_at and compute due_at anew from an old remaining_ms.
        if (active == running) continue;
        auto turned = turn_scene(state, scene, active ? Direction::Resume : Direction::Freeze, now);
        if (!turned) return turned;
        writable_object(state["scene_states"][scene])["running"] = active;
    }
    return {};
}

}  // namespace corvalen::domain
