// Performance groups of timeline runs: finding them, marking their actions,
// and the re-timing and cues after a group ran.
#include <algorithm>
#include <utility>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/performance.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

using detail::saturating_sub;

std::optional<std::int64_t> step_at_ms(const Json& step) { return as_int64(member_or_null(step, "at_ms")); }

bool is_synchronised(const Json& step) { return is_true(member_or_null(step, "sync_with_previous_effect")); }

std::optional<std::string_view> action_type(const Json& step) {
    return as_text(member_or_null(member_or_null(step, "action"), "type"));
}

// Guards against the group's own actions having replaced or ended the run: the timeline must still
// hold the same run_id, and its receipt must not be marked terminated. A missing receipt does not
// count as terminated.
bool run_still_current(const Json& state, std::string_view timeline_key, std::string_view run_id) {
    const Json& run = member_or_null(member_or_null(state, "timelines"), timeline_key);
    if (as_text(member_or_null(run, "run_id")) != run_id) return false;
    const Json& receipt = member_or_null(member_or_null(state, "timeline_receipts"), run_id);
    return !is_true(member_or_null(receipt, "terminated"));
}

// Sets the run's clock to wait for the next group. Without a synchronised next step the timing is
// left as it is.
void retime_run(const PerformanceGroup& group, Json& state, std::string_view timeline_key, std::int64_t now,
                PerformanceHold hold) {
    if (!group.next_at_ms) return;
    Json& run = state["timelines"][std::string(timeline_key)];
    if (group.scene_id) {
        // A run that has no scene of its own stays that way; only its context follows the scene
        // the group activated.
        if (!member_or_null(run, "scene_id").is_null()) run["scene_id"] = *group.scene_id;
        run["context_scene_id"] = *group.scene_id;
    }
    run["elapsed_ms"] = group.at_ms;
    // Must be set before the restart, which derives due_at from it. A group at 2000 followed by
    // one at 5000 leaves 3000 ms remaining.
    run["remaining_ms"] = saturating_sub(*group.next_at_ms, group.at_ms);
    restart_performance_clock(state, "timelines", timeline_key, now, hold);
}

struct StartedEffect {
    std::size_t step_index;
    Json effect;
};

// Finds the effects this group really started, restarts their clocks and returns copies for the
// cues.
std::vector<StartedEffect> collect_started_effects(const PerformanceGroup& group, Json& state,
                                                   std::string_view timeline_key, std::int64_t now,
                                                   PerformanceHold hold) {
    std::vector<StartedEffect> started;
    for (std::size_t position = 0; position < group.count; ++position) {
        const std::size_t step_index = group.index + position;
        const std::string event_id = performance_event_id(group.run_id, step_index);
        const auto own_id = as_text(member_or_null(member_or_null(group.steps[position], "action"), "id"));
        // Same fallback as annotate_performance_action, which gives an action without an id its
        // event id.
        const std::string effect_id = own_id ? std::string(*own_id) : event_id;
        Json* effects = find_member(state, "effects");
        Json* effect = effects != nullptr ? find_member(*effects, effect_id) : nullptr;
        // An effect stored under this id may come from another run or step, so its event_id has to
        // match. One that is missing or already stopping gets no cue.
        if (effect == nullptr || as_text(member_or_null(*effect, "event_id")) != std::string_view(event_id) ||
            is_true(member_or_null(*effect, "stopping"))) {
            continue;
        }
        // Records the owning timeline so that remove_timeline_entries can find the held effect;
        // the restart erases this mark when there is no hold.
        if (hold == PerformanceHold::Yes) (*effect)["_performance_timeline"] = timeline_key;
        restart_performance_clock(state, "effects", effect_id, now, hold);
        // Copied after the restart so that the cue carries the new started_at and due_at.
        started.push_back({step_index, state["effects"][effect_id]});
    }
    return started;
}

// The stop step of the group for an effect id, when there is one.
bool group_stops_effect(const PerformanceGroup& group, std::string_view effect_id) {
    return std::any_of(group.steps.begin(), group.steps.begin() + static_cast<std::ptrdiff_t>(group.count),
                       [&](const Json& step) {
                           const Json& action = member_or_null(step, "action");
                           return as_text(member_or_null(action, "type")) == "effect.stop" &&
                                  as_text(member_or_null(action, "id")) == effect_id;
                       });
}

// Refreshes an earlier cue of the run and returns the retention it asks for.
std::int64_t refresh_earlier_cue(const PerformanceGroup& group, Json& cue, const std::map<CueKey, const Json*>& earlier,
                                 const CueRecipientCarrier& carrier, std::int64_t now, Json& waiting) {
    // Recipients are recomputed from the cue as it stood before the group, since the carrier
    // compares them with the scenes of that time.
    if (auto found = earlier.find(cue_key(cue)); found != earlier.end()) carrier.carry_into(*found->second, cue);
    // A cue that announced this very time names the participants expecting the group. They become
    // the starting set for the arrival cue.
    if (as_int64(member_or_null(cue, "next_at_ms")) == group.at_ms) waiting = member_or_null(cue, "recipients");

    Json* effect = find_member(cue, "effect");
    const auto effect_id = effect != nullptr ? as_text(member_or_null(*effect, "id")) : std::nullopt;
    const auto cue_at = as_int64(member_or_null(cue, "at_ms"));
    // The cue's copy of the effect is stopped here too. A cue from 1000 stopped by a group at 4000
    // gets stop_elapsed_ms 3000.
    if (effect_id && !is_true(member_or_null(*effect, "stopping")) && cue_at && group_stops_effect(group, *effect_id)) {
        (*effect)["stopping"] = true;
        (*effect)["stop_elapsed_ms"] = saturating_sub(group.at_ms, *cue_at);
        const std::int64_t fade = as_int64(member_or_null(*effect, "fade_out_ms")).value_or(0);
        // The cue only has to outlast the fade, which is limited to the range from 0 to
        // kCueFadeCapMs, plus the base time.
        return std::clamp<std::int64_t>(fade, 0, kCueFadeCapMs) + kCueRetentionBaseMs;
    }
    // A held cue gives its full length, a running one what is left until its expiry, so the caller
    // can compare both as durations.
    if (auto retain = as_int64(member_or_null(cue, "retain_ms"))) return *retain;
    if (auto expires = as_int64(member_or_null(cue, "expires_at"))) return saturating_sub(*expires, now);
    return 0;
}

// Picks the step an arrival cue is filed under: the first scene.activate, else the first step that
// is not effect.play, else the first step. An effect.play followed by a scene.activate gives 1;
// two effect.play steps give 0.
std::size_t arrival_position(const PerformanceGroup& group) {
    const auto first = [&](auto&& predicate) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < group.count; ++i) {
            if (predicate(group.steps[i])) return i;
        }
        return std::nullopt;
    };
    if (auto scene = first([](const Json& step) { return action_type(step) == "scene.activate"; })) return *scene;
    return first([](const Json& step) { return action_type(step) != "effect.play"; }).value_or(0);
}

// Sort key of a new cue: cues without a step index first.
std::pair<bool, std::uint64_t> step_order(const Json& cue) {
    const auto index = as_unsigned(member_or_null(cue, "step_index"));
    // false sorts before true, which puts cues without an index in front.
    return {index.has_value(), index.value_or(0)};
}

}  // namespace

// Binary search for the length of the leading run of steps at at_ms. It needs the steps ordered by
// time, with the first one at at_ms. For times 100, 100, 100, 200 it moves base to 2, rejects
// index 3 and returns 3.
std::size_t count_same_time_steps(std::span<const Json> steps, std::int64_t at_ms) {
    const auto same_time = [&](const Json& step) { return step_at_ms(step) == at_ms; };
    std::size_t size = steps.size();
    std::size_t base = 0;
    while (size > 1) {
        const std::size_t half = size / 2;
        if (same_time(steps[base + half])) base += half;
        size -= half;
    }
    // The result is at least 1, even for an empty span.
    return !steps.empty() && same_time(steps[base]) ? base + 1 : std::max<std::size_t>(base, 1);
}

// Searches from the back because the last activation in a group decides the scene it ends in.
const Json* last_scene_activate_step(std::span<const Json> steps) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if (action_type(*it) == "scene.activate") return &*it;
    }
    return nullptr;
}

// Joins run and step, so step 3 of run r1 becomes "r1.3". Annotating an action and finding its
// effect later both depend on this exact form.
std::string performance_event_id(std::string_view run_id, std::size_t step_index) {
    return std::string(run_id) + "." + std::to_string(step_index);
}

// Returns the group of equal-time steps starting at index, or nothing when the steps need no joint
// handling. The group's steps are a view into the run, which must stay alive and unchanged while
// the group is used.
std::optional<PerformanceGroup> find_performance_group(const Json& run, std::size_t index) {
    const Json& steps = member_or_null(run, "steps");
    if (!steps.is_array() || index >= steps.size()) return std::nullopt;
    const auto& list = steps.get_ref<const Json::array_t&>();
    const std::span<const Json> rest(list.data() + index, list.size() - index);
    const auto at_ms = step_at_ms(rest.front());
    if (!at_ms) return std::nullopt;

    PerformanceGroup group;
    group.count = count_same_time_steps(rest, *at_ms);
    group.at_ms = *at_ms;
    group.index = index;
    // The next time is recorded only if the following step asks to be synchronised.
    if (group.count < rest.size() && is_synchronised(rest[group.count])) group.next_at_ms = step_at_ms(rest[group.count]);
    // A group counts if it is linked to the one after it or the one before it; otherwise the steps
    // are not a performance.
    if (!group.next_at_ms && !is_synchronised(rest.front())) return std::nullopt;

    const auto run_id = as_text(member_or_null(run, "run_id"));
    if (!run_id) return std::nullopt;
    group.run_id = std::string(*run_id);
    group.steps = rest.first(group.count);
    if (const Json* scene_step = last_scene_activate_step(group.steps)) {
        if (auto scene = as_text(member_or_null(member_or_null(*scene_step, "action"), "scene_id"))) {
            group.scene_id = std::string(*scene);
        }
    }
    return group;
}

// Marks an action before it is executed. The event_id set here is what collect_started_effects
// later looks for to recognise the effect.
void annotate_performance_action(const PerformanceGroup& group, Json& action, std::size_t step_index) {
    const auto type = as_text(member_or_null(action, "type"));
    if (type == "effect.stop") {
        action["_performance_run"] = group.run_id;
        return;
    }
    // An effect.play without a textual asset_id is left unmarked.
    if (type != "effect.play" || !member_or_null(action, "asset_id").is_string()) return;
    const std::string event_id = performance_event_id(group.run_id, step_index);
    action["event_id"] = event_id;
    if (member_or_null(action, "id").is_null()) action["id"] = event_id;
    // An effect without a scene takes the one this group activates, if there is one; an explicit
    // scene_id is kept.
    if (member_or_null(action, "scene_id").is_null() && group.scene_id) action["scene_id"] = *group.scene_id;
    action["_performance_run"] = group.run_id;
}

// Follows up a group whose actions have run: the run is re-timed, started effects are collected,
// earlier cues refreshed, and new ones added. `before` must be the state from before those
// actions, as both arrivals and carried recipients are found by comparing the two.
void run_performance_timeline(const PerformanceGroup& group, const BeforeOperation& before, Json& state,
                              std::string_view timeline_key, std::int64_t now, PerformanceHold hold) {
    if (!run_still_current(state, timeline_key, group.run_id)) return;
    retime_run(group, state, timeline_key, now, hold);
    std::vector<StartedEffect> started = collect_started_effects(group, state, timeline_key, now, hold);

    std::int64_t longest = 0;
    for (const StartedEffect& entry : started) {
        longest = std::max(longest, as_int64(member_or_null(entry.effect, "duration_ms")).value_or(0));
    }
    // Cues must last through the longest new effect and until the next group. An effect of 4000 ms
    // and a gap of 2500 ms give 4000 plus the base.
    const std::int64_t gap = group.next_at_ms ? saturating_sub(*group.next_at_ms, group.at_ms) : 0;
    std::int64_t retention = detail::saturating_add(std::max(longest, gap), kCueRetentionBaseMs);
    const Json arrivals = collect_arrivals(state, before);

    std::vector<Json> cues;
    if (Json* stored = find_member(state, "performance_cues"); stored != nullptr && stored->is_array()) {
        // The list is moved out to avoid copying it, so the state has no usable cues until the
        // assignment at the end.
        cues = std::move(stored->get_ref<Json::array_t&>());
    }
    const auto earlier = cues_of_run(member_or_null(before, "performance_cues"), group.run_id);

    const CueRecipientCarrier carrier(before, state);
    Json waiting = Json::object();
    for (Json& cue : cues) {
        if (as_text(member_or_null(cue, "run_id")) != std::string_view(group.run_id)) continue;
        // Earlier cues can only lengthen the common retention.
        retention = std::max(retention, refresh_earlier_cue(group, cue, earlier, carrier, now, waiting));
    }
    // A second pass is needed because the common retention is known only after all earlier cues of
    // the run were refreshed.
    for (Json& cue : cues) {
        if (as_text(member_or_null(cue, "run_id")) == std::string_view(group.run_id)) {
            apply_cue_retention(cue, retention, now, hold);
        }
    }

    // Remembers where the new cues begin, so that the sort below leaves the older ones in place.
    const std::size_t first_new = cues.size();
    for (StartedEffect& entry : started) {
        auto [view, recipients] = effect_cue_recipients(state, entry.effect);
        for (const auto& [id, scene] : recipients.items()) {
            // An effect cue already informs its recipients, so they no longer need to wait. Those
            // who also arrived are added instead, because their arrival has to be told as well.
            if (arrivals.contains(id)) {
                writable_object(waiting)[id] = scene;
            } else if (waiting.is_object()) {
                waiting.erase(id);
            }
        }
        Json cue = new_performance_cue(group, state, timeline_key, entry.step_index, std::move(recipients));
        cue["effect"] = std::move(view);
        if (group.next_at_ms) cue["next_at_ms"] = *group.next_at_ms;
        apply_cue_retention(cue, retention, now, hold);
        cues.push_back(std::move(cue));
    }
    // Whoever is left gets one cue without an effect, filed under the group's arrival step.
    if (waiting.is_object() && !waiting.empty()) {
        Json cue = new_performance_cue(group, state, timeline_key, group.index + arrival_position(group),
                                       std::move(waiting));
        cue["arrivals"] = arrivals;
        apply_cue_retention(cue, retention, now, hold);
        cues.push_back(std::move(cue));
        // Brings the arrival cue to its place by step index. On a tie it stays behind the effect
        // cue, since it was added last and the sort is stable.
        std::stable_sort(cues.begin() + static_cast<std::ptrdiff_t>(first_new), cues.end(),
                         [](const Json& a, const Json& b) { return step_order(a) < step_order(b); });
    }
    // Cues nobody receives are removed before the limit is applied, so they do not push out ones
    // still in use.
    retain_entries_with_recipients(cues);
    if (cues.size() > kMaxPerformanceCues) {
        // The excess is taken from the front, where the oldest cues are.
        cues.erase(cues.begin(), cues.end() - static_cast<std::ptrdiff_t>(kMaxPerformanceCues));
    }
    state["performance_cues"] = Json::array_t(std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
}

}  // namespace corvalen::domain
