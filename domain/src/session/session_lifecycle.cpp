/*
 * Takes participants out of a session and stops or restarts everything in it that runs against the
 * clock. Pausing turns absolute times into durations (remaining_ms, elapsed_ms) and nulls the
 * times; resuming counts on from those durations at the new `now`, so the time between the two is
 * not counted. leave_participant pauses by itself when nobody connected is left in an open
 * session. Pausing and resuming take their scenes from the same list, but resuming skips scenes
 * nobody is in. All of it changes the state in place.
 */
#include <array>
#include <set>
#include <string>
#include <vector>

#include "corvalen/domain/avatar_motions.h"
#include "corvalen/domain/chat/dice.h"
#include "corvalen/domain/game_clock.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance_cues.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/possession.h"
#include "corvalen/domain/scene_state.h"
#include "corvalen/domain/session_timers.h"
#include "lib/saturating.h"
#include "session/session_internal.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;
using detail::saturating_sub;

// The sections whose entries carry their own times.
constexpr std::array<std::string_view, 4> kTimedSections = {"animations", "effects", "presentations", "timelines"};

// The keys of `scene_states` and the active scene ("" without one), sorted,
// each once.
std::vector<std::string> clock_scene_list(const Json& state) {
    std::set<std::string, std::less<>> ids;
    const Json& scenes = member_or_null(state, "scene_states");
    if (scenes.is_object()) {
        for (const auto& [key, value] : scenes.items()) ids.insert(key);
    }
    // Without an active scene this adds the empty id, which sorts first: scenes "b" and "a" then
    // give "", "a", "b".
    ids.insert(std::string(as_text(member_or_null(state, "active_scene_id")).value_or("")));
    return {ids.begin(), ids.end()};
}

SceneRef audio_scene(const std::string& id) { return id.empty() ? SceneRef{} : SceneRef{id}; }

// The entries of an object member, to change in place; none when the
// member is missing or not an object.
Json* section(Json& state, std::string_view name) {
    Json* found = find_member(state, name);
    return found != nullptr && found->is_object() ? found : nullptr;
}

// Folds the entry's absolute times into durations. With due_at 5000, started_at 1000, elapsed_ms
// 200 and `now` 3000, the entry ends with remaining_ms 2000, elapsed_ms 2200 and both times null.
// Folding it again changes nothing, as no time is left to fold.
void fold_timed_entry(Json& entry, std::int64_t now) {
    if (!entry.is_object()) return;
    if (const auto due = as_int64(member_or_null(entry, "due_at"))) {
        const std::int64_t remaining = saturating_sub(*due, now);
        // An entry already past its time keeps 0, not a negative rest, and so falls due at the
        // very moment of resuming.
        entry["remaining_ms"] = remaining > 0 ? remaining : std::int64_t{0};
        entry["due_at"] = nullptr;
    }
    if (const auto started = as_int64(member_or_null(entry, "started_at"))) {
        const std::int64_t elapsed = as_int64(member_or_null(entry, "elapsed_ms")).value_or(0);
        const std::int64_t ran = saturating_sub(now, *started);
        // A start later than `now` adds nothing, so elapsed_ms never shrinks when the clock has
        // gone back.
        entry["elapsed_ms"] = ran > 0 ? saturating_add(elapsed, ran) : elapsed;
        entry["started_at"] = nullptr;
    }
}

// An entry whose scene_id is missing or not text is tied to no scene and passes whatever `kept`
// holds.
bool kept_scene(const Json& entry, const std::set<std::string, std::less<>>& kept) {
    const auto scene = as_text(member_or_null(entry, "scene_id"));
    return !scene || kept.contains(*scene);
}

}  // namespace

// Marks the participant as gone but keeps its record. The result holds the status after the leave,
// so the caller sees from it whether the session is paused.
std::expected<Json, DomainError> leave_participant(Json& state, std::string_view identity_id, std::int64_t now) {
    auto found = find_participant(state, identity_id);
    if (!found) return std::unexpected(found.error());
    auto id_view = required_string_field(**found, "id");
    if (!id_view) return std::unexpected(id_view.error());
    // A copy of its own, since the steps below rewrite the state the id was read from.
    const std::string id(*id_view);

    remove_cue_recipient(state, id);
    Json& record = writable_object(state["participants"][id]);
    record["connected"] = false;
    record["ready"] = false;
    release_possession(state, id, session_detail::session_document_rules());
    if (Json* leases = section(state, "leases")) {
        for (auto it = leases->begin(); it != leases->end();) {
            // A lease without a text holder compares as an empty optional, so it is never taken
            // for this participant's.
            if (as_text(member_or_null(*it, "holder")) == std::optional<std::string_view>(id)) {
                it = leases->erase(it);
            } else {
                ++it;
            }
        }
    }

    // Looked for only after `connected` was cleared above; otherwise the one leaving would still
    // count as present.
    bool anyone_connected = false;
    if (const Json* participants = section(state, "participants")) {
        for (const auto& [key, participant] : participants->items()) {
            if (is_true(member_or_null(participant, "connected"))) {
                anyone_connected = true;
                break;
            }
        }
    }
    if (!anyone_connected && as_text(member_or_null(state, "status")) == std::optional<std::string_view>("open")) {
        // The pause can fail, so it comes before the new epoch and status: after an error the
        // session still reads as open, under its old epoch.
        if (auto paused = pause_game_clock(state, now); !paused) return std::unexpected(paused.error());
        increment_counter(state, "state_epoch");
        cancel_dice_jobs(state, now);
        state["status"] = "paused";
        state["leases"] = Json::object();
    }
    // Rises with every completed leave, whereas state_epoch rises only when the leave pauses the
    // session.
    increment_counter(state, "state_revision");

    Json result = Json::object();
    result["participant_id"] = id;
    result["status"] = member_or_null(state, "status");
    return result;
}

std::expected<void, DomainError> pause_game_clock(Json& state, std::int64_t now) {
    // Reads the timers before anything is changed, so that an error here leaves the state as it
    // was.
    if (auto timers = read_timers(state); !timers) return std::unexpected(timers.error());

    for (const std::string& scene : clock_scene_list(state)) {
        Json audio = scene_audio_state(state, audio_scene(scene));
        pause_scene_audio(audio, now);
        scene_audio_state_mut(state, audio_scene(scene), audio);
    }
    if (Json* timers = section(state, "timers")) {
        for (Json& timer : *timers) {
            if (auto paused = pause_timer(timer, now); !paused) return std::unexpected(paused.error());
        }
    }
    for (std::string_view name : kTimedSections) {
        if (Json* entries = section(state, name)) {
            for (Json& entry : *entries) fold_timed_entry(entry, now);
        }
    }
    if (Json* playbacks = section(state, "avatar_motion_playbacks")) {
        for (Json& playback : *playbacks) {
            if (!playback.is_object()) continue;
            // A playback with elapsed_ms 500 and started_at 1000, paused at 1800, ends with
            // elapsed_ms 1300; one that was not started keeps its elapsed time.
            const MotionPlaybackTiming timing = read_motion_playback_timing(playback);
            std::int64_t elapsed = timing.elapsed_ms;
            if (timing.started_at) {
                const std::int64_t ran = saturating_sub(now, *timing.started_at);
                elapsed = saturating_add(elapsed, ran > 0 ? ran : 0);
            }
            playback["elapsed_ms"] = elapsed;
            playback["started_at"] = nullptr;
        }
    }
    // Written last, so an error above leaves no new paused_at behind. resume_game_clock erases it.
    writable_object_member(state, "game_clock")["paused_at"] = now;
    return {};
}

std::expected<void, DomainError> resume_game_clock(Json& state, std::int64_t now) {
    // Playbacks, timers and entries are all stamped with this one value. Nothing here raises
    // state_epoch, so a caller that wants a new epoch must raise it first.
    const Json epoch = member_or_null(state, "state_epoch");
    if (Json* playbacks = section(state, "avatar_motion_playbacks")) {
        for (Json& playback : *playbacks) {
            if (!playback.is_object()) continue;
            // Playbacks restart whatever their scene; elapsed_ms stays as the pause left it.
            playback["started_at"] = now;
            playback["state_epoch"] = epoch;
        }
    }

    std::set<std::string, std::less<>> kept;
    for (const std::string& scene : clock_scene_list(state)) {
        // A scene nobody is in is left out of `kept`, which also holds back its timers and timed
        // entries below. The empty id names no scene to look for people in and passes unasked.
        if (!scene.empty() && !any_participant_in_scene(state, scene)) continue;
        kept.insert(scene);
        Json audio = scene_audio_state(state, audio_scene(scene));
        resume_scene_audio(audio, now);
        scene_audio_state_mut(state, audio_scene(scene), audio);
        // The loop runs over a list of its own, so an active scene without an entry can be given
        // one here.
        writable_object(writable_object_member(state, "scene_states")[scene])["running"] = true;
    }

    if (Json* timers = section(state, "timers")) {
        for (Json& timer : *timers) {
            if (is_true(member_or_null(timer, "completed")) || !kept_scene(timer, kept)) continue;
            if (auto resumed = resume_timer(timer, now, epoch); !resumed) return std::unexpected(resumed.error());
        }
    }
    for (std::string_view name : kTimedSections) {
        Json* entries = section(state, name);
        if (entries == nullptr) continue;
        for (Json& entry : *entries) {
            if (!entry.is_object()) continue;
            if (is_true(member_or_null(entry, "completed")) || !kept_scene(entry, kept)) continue;
            entry["epoch"] = epoch;
            // A pending entry takes the new epoch but no times; its started_at and due_at stay as
            // they are.
            if (is_true(member_or_null(entry, "_performance_pending"))) continue;
            entry["started_at"] = now;
            // With remaining_ms 2000 and a resume at 10000, due_at becomes 12000. An entry without
            // remaining_ms gets a start but no new due time.
            if (const auto remaining = as_int64(member_or_null(entry, "remaining_ms"))) {
                entry["due_at"] = saturating_add(*remaining, now);
            }
        }
    }
    Json& clock = writable_object_member(state, "game_clock");
    clock["resumed_at"] = now;
    clock.erase("paused_at");
    return {};
}

}  // namespace corvalen::domain
