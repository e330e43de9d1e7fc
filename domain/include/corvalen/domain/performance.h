#pragma once
// Performances: timeline steps that share one time and play screen effects
// together, and the cues that tell viewers what such a group did for them.
//
// A performance group is a same-time group of a timeline run that is
// followed by, or itself begins with, a step synchronised with the previous
// effect ("sync_with_previous_effect" true). The driver runs the group as a
// unit; afterwards the run is re-timed so that the next synchronised step
// falls due its gap after the tick in which the group ran, and the cue list
// in "performance_cues" is brought up to date (at most kMaxPerformanceCues
// after every group, none without recipients).
//
// While the tick holds performances, a group's run and effects wait with
// stopped clocks ("_performance_pending") and its cues keep a retention
// ("retain_ms") instead of an expiry; the first tick that does not hold
// releases them. None of these rules fails; every time sum saturates.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/domain/automation_tick.h"
#include "corvalen/domain/before_operation.h"
#include "corvalen/domain/performance_cues.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

inline constexpr std::size_t kMaxPerformanceCues = 256;
// Added to every retention a group computes.
inline constexpr std::int64_t kCueRetentionBaseMs = 30'000;
// The longest fade-out a stopped effect's cue waits for.
inline constexpr std::int64_t kCueFadeCapMs = 60'000;

// ---- Clock and retention ----

// Starts the clock of `collection`[key] ("timelines" or "effects") at now,
// or holds it: without the hold and with someone in its scene (or no scene)
// in an open session "started_at" = now and "due_at" = now + "remaining_ms";
// otherwise both null. A hold marks the entry "_performance_pending"; a
// release removes that marker and "_performance_timeline".
void restart_performance_clock(Json& state, std::string_view collection, std::string_view key, std::int64_t now,
                               PerformanceHold hold);

// Some held timeline run or effect, or a cue still keeping a retention.
bool has_pending_performance(const Json& state);

// Releases every held run, effect and cue retention of an open session.
// Returns whether anything was pending.
bool advance_performance_clock(Json& state, std::int64_t now);

// A cue of another epoch, past its "expires_at" or without recipients.
bool retention_expired(const Json& cue, const Json& epoch, std::int64_t now);
bool any_cue_expired(const Json& state, std::int64_t now);
// Drops the expired cues; returns whether any went.
bool expire_performance_cues(Json& state, std::int64_t now);

// Drops the effects still held for the timeline and all of its cues.
void remove_timeline_entries(Json& state, std::string_view timeline_key);

// The keys, in key order, of the entries of a collection object whose
// "_performance_pending" is true.
std::vector<std::string> pending_performance_keys(const Json& collection);

// ---- Groups ----

// One performance group of a run; `steps` views the run's "steps" from the
// group's first step and lives as long as the run value it was found in.
struct PerformanceGroup {
    std::optional<std::int64_t> next_at_ms;
    std::string run_id;
    std::span<const Json> steps;
    std::size_t count = 1;
    std::int64_t at_ms = 0;
    std::size_t index = 0;
    // The scene of the group's last "scene.activate" step.
    std::optional<std::string> scene_id;
};

// The group that the step at `index` of the run begins, when it is a
// performance group.
std::optional<PerformanceGroup> find_performance_group(const Json& run, std::size_t index);

// How many leading steps share `at_ms` (at least 1), by binary search.
std::size_t count_same_time_steps(std::span<const Json> steps, std::int64_t at_ms);

// The last of the steps whose action is a "scene.activate".
const Json* last_scene_activate_step(std::span<const Json> steps);

// "run_id.index": ties an effect a group step plays to the run.
std::string performance_event_id(std::string_view run_id, std::size_t step_index);

// Marks the action of group step `step_index` as part of the performance.
void annotate_performance_action(const PerformanceGroup& group, Json& action, std::size_t step_index);

// After the group's steps ran on `state` (`before` is the state as it was
// before the first of them): re-times the run, restarts the clocks of the
// effects the group started and brings the cues up to date. Changes nothing
// when the run was replaced or terminated meanwhile.
void run_performance_timeline(const PerformanceGroup& group, const BeforeOperation& before, Json& state,
                              std::string_view timeline_key, std::int64_t now, PerformanceHold hold);

// ---- Cues, recipients and arrivals ----

// {"epoch", "timeline_id", "run_id", "at_ms", "step_index", "recipients"}.
Json new_performance_cue(const PerformanceGroup& group, const Json& state, std::string_view timeline_key,
                         std::size_t step_index, Json recipients);

// With the hold: "retain_ms" = retention, "expires_at" null. Without it:
// "expires_at" = now + retention.
void apply_cue_retention(Json& cue, std::int64_t retention_ms, std::int64_t now, PerformanceHold hold);

// Not disconnected ("connected" false), removed or banned.
bool is_live_participant(const Json& participant);

// Participant id -> {"scene_id", "teleport_id"} for every live participant
// whose scene or pending teleport the group changed.
Json collect_arrivals(const Json& state, const BeforeOperation& before);

struct EffectCueRecipients {
    // What viewers see of the effect.
    Json view;
    // Participant id -> scene id (null for none).
    Json recipients;
};
EffectCueRecipients effect_cue_recipients(const Json& state, const Json& effect);

// The recipients an existing cue keeps after a group: those that received
// it before and may still see its effect, under their present scenes.
Json carry_cue_recipients(const Json& earlier, const BeforeOperation& before, const Json& state);

// The same for every earlier cue of a group: what depends only on the
// participants (who is live, their records before the group, their scenes
// then and now) is worked out once, not once a cue. Both states must stay
// as they are while it is used.
class CueRecipientCarrier {
public:
    CueRecipientCarrier(const BeforeOperation& before, const Json& state);

    // carry_cue_recipients(earlier, before, state).
    Json carry(const Json& earlier) const;
    // Sets `cue`'s "recipients" to carry(earlier); a cue that holds exactly
    // those already is left as it is, so that an unchanged cue costs no
    // new object.
    void carry_into(const Json& earlier, Json& cue) const;

private:
    // A live participant with a record before the group whose `id` is a
    // text: no one else can keep a cue.
    struct Candidate {
        const std::string* id;
        const Json* participant;
        std::string_view previous_id;
        std::optional<std::string_view> scene_before;
        std::optional<std::string_view> scene_now;
        // May see an effect that names no owner, audience or source
        // message (worked out only when no access list is in use).
        bool sees_open_effect;
    };
    template <typename Visit>
    void for_each_kept(const Json& earlier, Visit&& visit) const;

    const Json& state_;
    // No `resource_acl` entry can narrow an effect.
    bool open_effects_;
    std::vector<Candidate> candidates_;
};

// Earlier cues of a run by (step index, whether it is an effect cue); the
// last cue of a key wins.
using CueKey = std::pair<std::optional<std::uint64_t>, bool>;
std::map<CueKey, const Json*> cues_of_run(const Json& cues, std::string_view run_id);
CueKey cue_key(const Json& cue);

// Removes, keeping the order, every cue without recipients.
void retain_entries_with_recipients(std::vector<Json>& cues);

}  // namespace corvalen::domain
