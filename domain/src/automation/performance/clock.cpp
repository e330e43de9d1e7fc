// The performance clock: held runs, effects and cue retentions, released
// on the first tick that does not hold them, and the expiry of cues.
#include <algorithm>
#include <utility>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/permissions.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

using detail::saturating_add;

// The mark sorts before an entry's own fields, so one look at its first
// members settles it; every tick asks this of every effect.
bool is_pending(const Json& entry) {
    bool pending = false;
    visit_members_through(entry, "_performance_pending", [&](std::string_view key, const Json& member) {
        if (key == "_performance_pending") pending = is_true(member);
    });
    return pending;
}

// A clock runs only in an open session and while someone is in the entry's scene; otherwise the
// entry keeps its remaining time without a start or due time.
bool clock_would_run(const Json& state, const Json& entry) {
    return session_status(state) == SessionStatus::Open &&
           any_participant_in_scene(state, as_text(member_or_null(entry, "scene_id")));
}

// Returns true only when a cue was really dropped; a missing or malformed list counts as no
// change.
template <typename Predicate>
bool erase_cues_if(Json& state, Predicate&& predicate) {
    Json* cues = find_member(state, "performance_cues");
    if (cues == nullptr || !cues->is_array()) return false;
    auto& list = cues->get_ref<Json::array_t&>();
    const std::size_t before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(), std::forward<Predicate>(predicate)), list.end());
    return list.size() != before;
}

}  // namespace

// Restarts an entry from its remaining_ms. With now at 5000 and 2000 ms remaining, a running clock
// gets started_at 5000 and due_at 7000; a held or stopped one gets null for both. Callers must
// therefore set remaining_ms beforehand.
void restart_performance_clock(Json& state, std::string_view collection, std::string_view key, std::int64_t now,
                               PerformanceHold hold) {
    Json& entry = writable_object_member(writable_object_member(state, collection), key);
    const bool runs = hold == PerformanceHold::No && clock_would_run(state, entry);
    const auto remaining = as_int64(member_or_null(entry, "remaining_ms"));
    entry["started_at"] = runs ? Json(now) : Json();
    entry["due_at"] = runs && remaining ? Json(saturating_add(now, *remaining)) : Json();
    if (hold == PerformanceHold::Yes) {
        entry["_performance_pending"] = true;
    } else {
        // Releasing clears both marks even if the clock cannot run yet, so the next tick no longer
        // finds this entry pending.
        entry.erase("_performance_pending");
        entry.erase("_performance_timeline");
    }
}

// Returns copies of the keys, which lets the caller rewrite the entries while walking the result.
std::vector<std::string> pending_performance_keys(const Json& collection) {
    std::vector<std::string> keys;
    if (!collection.is_object()) return keys;
    for (const auto& [key, entry] : collection.items()) {
        if (is_pending(entry)) keys.push_back(key);
    }
    return keys;
}

// Timelines and effects are pending by their mark, cues by an integer retain_ms, which
// apply_cue_retention writes during a hold.
bool has_pending_performance(const Json& state) {
    for (std::string_view collection : {"timelines", "effects"}) {
        const Json& entries = member_or_null(state, collection);
        if (!entries.is_object()) continue;
        if (std::any_of(entries.begin(), entries.end(), is_pending)) return true;
    }
    const Json& cues = member_or_null(state, "performance_cues");
    if (!cues.is_array()) return false;
    return std::any_of(cues.begin(), cues.end(),
                       [](const Json& cue) { return as_int64(member_or_null(cue, "retain_ms")).has_value(); });
}

// Turns held durations into absolute times counted from this tick. Returns false without touching
// the state when the session is not open or nothing is pending.
bool advance_performance_clock(Json& state, std::int64_t now) {
    if (session_status(state) != SessionStatus::Open || !has_pending_performance(state)) return false;
    for (std::string_view collection : {"timelines", "effects"}) {
        for (const std::string& key : pending_performance_keys(member_or_null(state, collection))) {
            restart_performance_clock(state, collection, key, now, PerformanceHold::No);
        }
    }
    Json* cues = find_member(state, "performance_cues");
    if (cues == nullptr || !cues->is_array()) return true;
    for (Json& cue : *cues) {
        if (!cue.is_object()) continue;
        auto found = cue.find("retain_ms");
        if (found == cue.end()) continue;
        // The value is read before the erase, which destroys it. Removing retain_ms is also what
        // keeps the next tick from extending the cue again.
        const auto retain = as_int64(*found);
        cue.erase(found);
        if (!retain) continue;
        // A cue held with retain_ms 3000 and released at 10000 expires at 13000.
        cue["expires_at"] = saturating_add(now, *retain);
        Json* effect = find_member(cue, "effect");
        // The cue carries its own copy of the effect, so releasing the entry in "effects" does not
        // start this one. A copy that already has a started_at keeps it.
        if (effect == nullptr || !effect->is_object() || !member_or_null(*effect, "started_at").is_null()) continue;
        (*effect)["started_at"] = now;
        if (auto duration = as_int64(member_or_null(*effect, "duration_ms"))) {
            (*effect)["due_at"] = saturating_add(*duration, now);
        }
    }
    return true;
}

// Three things end a cue: another state epoch, an expiry at or before now, or no recipients left.
// A held cue has a null expires_at and so cannot end by time.
bool retention_expired(const Json& cue, const Json& epoch, std::int64_t now) {
    if (!json_equal(member_or_null(cue, "epoch"), epoch)) return true;
    if (auto expires = as_int64(member_or_null(cue, "expires_at")); expires && *expires <= now) return true;
    const Json& recipients = member_or_null(cue, "recipients");
    return !recipients.is_object() || recipients.empty();
}

// Read-only counterpart of expire_performance_cues, using the same test, for asking whether a
// write is needed.
bool any_cue_expired(const Json& state, std::int64_t now) {
    const Json& cues = member_or_null(state, "performance_cues");
    if (!cues.is_array()) return false;
    const Json& epoch = member_or_null(state, "state_epoch");
    return std::any_of(cues.begin(), cues.end(), [&](const Json& cue) { return retention_expired(cue, epoch, now); });
}

bool expire_performance_cues(Json& state, std::int64_t now) {
    // Held by value because the list inside the same state is edited below.
    const Json epoch = member_or_null(state, "state_epoch");
    return erase_cues_if(state, [&](const Json& cue) { return retention_expired(cue, epoch, now); });
}

// Effects carry the timeline mark only while held, so those already released stay; cues go by
// timeline_id, held or not.
void remove_timeline_entries(Json& state, std::string_view timeline_key) {
    if (Json* effects = find_member(state, "effects"); effects != nullptr && effects->is_object()) {
        for (auto it = effects->begin(); it != effects->end();) {
            if (as_text(member_or_null(*it, "_performance_timeline")) == timeline_key) {
                // erase returns the following element, so the iterator must not be advanced as
                // well.
                it = effects->erase(it);
            } else {
                ++it;
            }
        }
    }
    erase_cues_if(state, [&](const Json& cue) { return as_text(member_or_null(cue, "timeline_id")) == timeline_key; });
}

}  // namespace corvalen::domain
