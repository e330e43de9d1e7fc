/*
 * Works out who is inside each area of a scene and turns the differences from the last evaluation
 * into area.entered and area.exited events. evaluate_scene_areas reads the scene's record under
 * area_membership, prunes members of participants who left or came back, tests placed participants
 * and tracked objects against the areas, passes old and new members to apply_area_events, and
 * stores the new record. A record from another epoch supplies neither members nor poses. An
 * optional memo carries picked areas, tracked objects and earlier results between calls; it points
 * at bodies in the collider set, so those must outlive it or its layout must change.
 */
#include "corvalen/domain/areas/area_membership.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/external_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "session/lent_members.h"

namespace corvalen::domain {
namespace {

// The prefixes keep both kinds apart in one map: participant "a" and object "a" become
// "participant:a" and "object:a".
constexpr std::string_view kParticipantPrefix = "participant:";
constexpr std::string_view kObjectPrefix = "object:";

bool is_text(const Json& value, std::string_view text) {
    const auto found = as_text(value);
    return found && *found == text;
}

bool active(const Json& participant) {
    return !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned"));
}

// Two empty scenes are equal, which makes the absence of a scene a place of its own.
bool same_scene(std::optional<std::string_view> a, std::optional<std::string_view> b) { return a == b; }

Json scene_or_null(std::optional<std::string_view> scene) { return scene ? Json(*scene) : Json(); }

// A 32-bit value as the record keeps it: widened, null when not finite.
Json pose_number(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(); }

// Its form must stay in step with pose_holds. Widening a float to double is exact, so a pose that
// did not change compares equal when read back.
Json pose_record(const AreaBody& body) {
    Json position = Json::array(), rotation = Json::array();
    for (const float v : body.pose.position) position.push_back(pose_number(v));
    for (const float v : body.pose.rotation) rotation.push_back(pose_number(v));
    return Json{{"position", std::move(position)}, {"rotation", std::move(rotation)}};
}

// Whether the stored pose is the one pose_record writes for `body`, as
// JSON equality has it.
bool pose_holds(const Json& stored, const AreaBody& body) {
    if (!stored.is_object() || stored.size() != 2) return false;
    const auto holds = [](const Json& values, const float* expected, std::size_t n) {
        if (!values.is_array() || values.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            // A component that is not finite was written as null, so null is what must be found
            // for it.
            if (!std::isfinite(expected[i])) {
                if (!values[i].is_null()) return false;
            } else if (!values[i].is_number_float() || values[i].get<double>() != static_cast<double>(expected[i])) {
                return false;
            }
        }
        return true;
    };
    return holds(member_or_null(stored, "position"), body.pose.position.data(), 3) &&
           holds(member_or_null(stored, "rotation"), body.pose.rotation.data(), 4);
}

// An object "cup" tracked for identity "i1" gives {"identity": "i1", "payload": {"object_id":
// "cup"}}. The payload later goes into the event.
Json member_record(std::string_view identity, std::string_view payload_key, std::string_view id) {
    return Json{{"identity", identity}, {"payload", Json{{payload_key, id}}}};
}

// Step 8: the identity of tracked objects without holder or owner.
std::optional<std::string> default_identity(const Json& state, const Json& participants) {
    // The state's owner is chosen only while active among the participants passed in, which the
    // evaluation has already reduced to the scene.
    if (const auto owner = as_text(member_or_null(state, "owner"));
        owner && has_active_participant_with_identity(participants, *owner)) {
        return std::string(*owner);
    }
    for (const Json& p : participants) {
        if (!is_text(member_or_null(p, "role"), "gm") || !active(p)) continue;
        if (const auto identity = as_text(member_or_null(p, "identity_id"))) return std::string(*identity);
        // Only the first active GM is asked. Without an identity there, the choice passes to the
        // participants who are not spectators.
        break;
    }
    for (const Json& p : participants) {
        if (is_text(member_or_null(p, "role"), "spectator") || !active(p)) continue;
        if (const auto identity = as_text(member_or_null(p, "identity_id"))) return std::string(*identity);
        // Here too the first active one decides, and without an identity the result is none.
        return std::nullopt;
    }
    return std::nullopt;
}

using Tracked = AreaMembershipMemo::Tracked;

// Where a tracked object stands for one evaluation.
struct TrackedPlace {
    // Its stored pose is the one it stands at: it did not move since the
    // last evaluation, and has no path to sweep.
    bool held = false;
    // Its pose at the last evaluation, when one was recorded, readable and
    // not where it stands.
    std::optional<runtime_core::Pose> stored_pose;
    // Left empty for an object that did not move, and filled in later if that object has to be
    // tested after all.
    AreaBounds bounds{};
    // The bounds of its path from the stored pose, when it has one.
    AreaBounds swept{};
};

// Object id -> the first live lease (in key order) that lists it.
// `until` is lowered to the earliest expiry of the live timed leases.
std::map<std::string, const Json*, std::less<>> held_objects(const Json& state, std::int64_t now,
                                                             std::int64_t& until) {
    // The values point into the state's leases, so the map must not outlive a change to them.
    std::map<std::string, const Json*, std::less<>> held;
    const Json& leases = member_or_null(state, "leases");
    if (!leases.is_object()) return held;
    for (const Json& lease : leases) {
        const auto lifetime = check_lease(lease);
        if (!lifetime) continue;
        if (lifetime->kind == LeaseLifetimeKind::Timed) {
            // A lease that expires exactly now no longer holds anything.
            if (!(lifetime->expires_at > now)) continue;
            // With leases expiring at 5000 and 8000 this ends at 5000, the moment from which a
            // remembered pick of tracked objects may be wrong.
            until = std::min(until, lifetime->expires_at);
        }
        const Json& ids = member_or_null(lease, "object_ids");
        if (!ids.is_array()) continue;
        for (const Json& id : ids) {
            // emplace leaves an existing entry alone, and that is what makes the first lease win.
            if (const auto text = as_text(id)) held.emplace(std::string(*text), &lease);
        }
    }
    return held;
}

std::set<std::string, std::less<>> animated_objects(const Json& state) {
    std::set<std::string, std::less<>> animated;
    const Json& animations = member_or_null(state, "animations");
    if (!animations.is_object()) return animated;
    for (const Json& animation : animations) {
        if (!animation.is_object()) continue;
        const Json& playing = member_or_null(animation, "playing");
        // Only an explicit false means stopped; an animation without the key counts as playing.
        if (playing.is_boolean() && !playing.get<bool>()) continue;
        if (const auto target = as_text(member_or_null(animation, "target_object_id"))) animated.emplace(*target);
    }
    return animated;
}

// The objects with a collider that may be tracked: those tracked by their
// components, the held and the animated ones, in ascending id order, each
// with its collider. Only these are looked at, so an evaluation costs what
// can move, not the scene; each is looked up once, and no id is copied.
using AreaBodyEntry = std::map<std::string, AreaBody, std::less<>>::const_iterator;
std::vector<AreaBodyEntry> tracking_candidates(const AreaColliderSet& colliders,
                                               const std::map<std::string, const Json*, std::less<>>& held,
                                               const std::set<std::string, std::less<>>& animated) {
    std::vector<AreaBodyEntry> entries;
    entries.reserve(colliders.movable_ids.size() + held.size() + animated.size());
    const auto add = [&](std::string_view id) {
        // Ids without a collider drop out here, so leases and animations may name objects that do
        // not exist.
        if (const auto found = colliders.bodies.find(id); found != colliders.bodies.end()) entries.push_back(found);
    };
    for (const std::string& id : colliders.movable_ids) add(id);
    for (const auto& [id, lease] : held) add(id);
    for (const std::string& id : animated) add(id);
    // The movable ids come in order; the held and the animated ones are few.
    const auto by_id = [](const AreaBodyEntry& a, const AreaBodyEntry& b) { return a->first < b->first; };
    const auto same = [](const AreaBodyEntry& a, const AreaBodyEntry& b) { return a == b; };
    if (!std::is_sorted(entries.begin(), entries.end(), by_id)) std::sort(entries.begin(), entries.end(), by_id);
    // Needs the sorted order. A movable object that is also held was added twice, and both
    // iterators point to the same entry, so comparing iterators is enough.
    entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
    return entries;
}

// The identity an object is tracked for comes from the holder of its lease, then from its owner,
// then from default_identity. Holder and owner count only while an active participant in the scene
// has that identity.
std::vector<Tracked> tracked_objects(const Json& state, const AreaColliderSet& colliders,
                                     const std::set<std::string, std::less<>>& candidates, const Json& participants,
                                     const std::set<std::string, std::less<>>& animated, std::int64_t now,
                                     std::int64_t& until) {
    const auto held = held_objects(state, now, until);
    // The outer optional tells whether the search was made, the inner one whether it found
    // anybody, so a search without result is not repeated.
    std::optional<std::optional<std::string>> fallback;  // computed on first need
    // Whether an owner is an active participant, asked once per owner.
    std::map<std::string_view, bool, std::less<>> owners;
    const std::vector<AreaBodyEntry> entries = tracking_candidates(colliders, held, animated);
    std::vector<Tracked> out;
    out.reserve(entries.size());
    for (const AreaBodyEntry& entry : entries) {
        const std::string& id = entry->first;
        // An area is not tracked as a visitor to other areas.
        if (candidates.contains(id)) continue;
        const AreaBody& body = entry->second;
        // Every id in bodies must be in objects as well, since at() throws otherwise.
        const Json& object = colliders.objects.at(id);
        const auto lease = held.find(id);
        const bool is_held = lease != held.end();
        std::optional<std::string_view> identity;
        if (is_held) {
            if (const auto holder = as_text(member_or_null(*lease->second, "holder"))) {
                // The holder is a participant id, looked up among the scene's participants. A
                // holder in another scene is not found, and the owner is tried next.
                const auto identity_id = as_text(member_or_null(member_or_null(participants, *holder), "identity_id"));
                if (identity_id && has_active_participant_with_identity(participants, *identity_id)) {
                    identity = *identity_id;
                }
            }
        }
        if (!identity) {
            if (const auto owner = as_text(member_or_null(object, "owner"))) {
                auto known = owners.find(*owner);
                if (known == owners.end()) {
                    known = owners.emplace(*owner, has_active_participant_with_identity(participants, *owner)).first;
                }
                if (known->second) identity = *owner;
            }
        }
        if (!identity) {
            if (!fallback) fallback = default_identity(state, participants);
            if (*fallback) identity = **fallback;
        }
        // With no identity to report for, the object is left out and so appears in no area's new
        // members.
        if (!identity) continue;
        std::string member_key;
        member_key.reserve(kObjectPrefix.size() + id.size());
        member_key.append(kObjectPrefix).append(id);
        // The strings are copied but the body is a pointer into the collider set, which binds the
        // result to that set's lifetime.
        out.push_back({id, std::move(member_key), std::string(*identity), &body});
    }
    return out;
}

// Whether `poses` holds exactly the poses of the tracked objects.
bool poses_hold(const Json& poses, const std::vector<Tracked>& tracked) {
    // Equal sizes plus every tracked key found rule out extra entries, because no two tracked
    // objects share a key.
    if (!poses.is_object() || poses.size() != tracked.size()) return false;
    for (const Tracked& t : tracked) {
        const Json* stored = find_member(poses, t.member_key);
        if (stored == nullptr || !pose_holds(*stored, *t.body)) return false;
    }
    return true;
}

// `poses` made the poses of the tracked objects: the others' dropped, the
// ones that moved written again.
void refresh_poses(Json& poses, const std::vector<Tracked>& tracked) {
    std::set<std::string_view> keys;
    for (const Tracked& t : tracked) keys.insert(t.member_key);
    for (auto it = poses.begin(); it != poses.end();) {
        // erase invalidates the iterator and returns the one after it, so the loop goes on from
        // that.
        it = keys.contains(it.key()) ? std::next(it) : poses.erase(it);
    }
    for (const Tracked& t : tracked) {
        // A new key starts as null, which pose_holds refuses, so its pose is written by the same
        // line as one that moved.
        Json& entry = poses[t.member_key];
        if (!pose_holds(entry, *t.body)) entry = pose_record(*t.body);
    }
}

// A participant that can be inside areas, with its capsule placed.
struct PlacedParticipant {
    std::string member_key;
    Json member;
    AreaBody body;
    AreaBounds bounds{};
};

// What of the scene's participants decides for whom an object is tracked:
// [id, identity_id, role, removed, banned] of each, in id order.
Json area_tracking_participants(const Json& participants) {
    // Body positions are left out, so a participant who merely walks does not cause the tracked
    // objects to be picked again.
    Json out = Json::array();
    for (const auto& [id, p] : participants.items()) {
        out.push_back(Json::array({id, member_or_null(p, "identity_id"), member_or_null(p, "role"),
                                   member_or_null(p, "removed"), member_or_null(p, "banned")}));
    }
    return out;
}

// An area an evaluation tests, with its collider's bounds.
struct TestedArea {
    // Points into the candidate set or the memo's area list, whichever the evaluation uses, and
    // must not outlive it.
    const std::string* id = nullptr;
    const AreaBody* body = nullptr;
    AreaBounds bounds{};
};

// Whether the memo's areas were none of them placed again since.
bool memo_areas_unplaced(const AreaMembershipMemo& memo) {
    for (const auto& [id, body] : memo.areas) {
        if (memo.placed.contains(id)) return false;
    }
    return true;
}

// Whether the memo's areas are `areas`, none of them placed again since.
bool memo_areas_hold(const AreaMembershipMemo& memo, const std::vector<TestedArea>& areas) {
    if (memo.areas.size() != areas.size()) return false;
    for (std::size_t i = 0; i < areas.size(); ++i) {
        // Compared position by position, because the remembered results name areas by index: the
        // same areas in another order would give wrong answers. Bodies are compared by address,
        // and a body rewritten in place is caught through placed.
        if (memo.areas[i].first != *areas[i].id || memo.areas[i].second != areas[i].body) return false;
        if (memo.placed.contains(*areas[i].id)) return false;
    }
    return true;
}

// The stored pose entry of each tracked object: read in one walk when the
// stored poses are exactly those of the tracked objects (both in id order),
// else looked up one by one. True for the walk.
bool stored_pose_entries(const Json& poses, const std::vector<Tracked>& tracked, std::vector<const Json*>& entries) {
    entries.assign(tracked.size(), nullptr);
    if (poses.is_object() && poses.size() == tracked.size()) {
        std::size_t i = 0;
        // The equal sizes checked above keep tracked[i] in range. The walk stops at the first key
        // that differs, and two empty sets count as walked.
        for (auto it = poses.begin(); it != poses.end() && it.key() == tracked[i].member_key; ++it, ++i) {
            entries[i] = &*it;
        }
        if (i == tracked.size()) return true;
    }
    // Also overwrites whatever the broken-off walk had filled in.
    for (std::size_t i = 0; i < tracked.size(); ++i) entries[i] = find_member(poses, tracked[i].member_key);
    return false;
}

bool has_matching_participant(std::string_view identity, const Json& state, std::optional<std::string_view> scene) {
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return false;
    for (const Json& p : participants) {
        if (participant_matches_identity(identity, state, scene, p)) return true;
    }
    return false;
}

}  // namespace

std::string area_signature_key(std::optional<std::string_view> scene) {
    // The prefix keeps a scene that is itself called "shared" apart from the absence of one: it
    // becomes "scene:shared".
    return scene ? "scene:" + std::string(*scene) : std::string("shared");
}

bool area_enabled(const Json& object) {
    const Json& enabled = member_or_null(member_or_null(member_or_null(object, "components"), "trigger"), "enabled");
    // An area is enabled unless its trigger says false.
    return !enabled.is_boolean() || enabled.get<bool>();
}

// Targets are collected whether or not such an object exists; those without a collider are skipped
// when the areas are built.
std::set<std::string, std::less<>> area_automation_targets(const Json& state) {
    std::set<std::string, std::less<>> targets;
    const Json& automations = member_or_null(member_or_null(state, "document"), "automations");
    if (!automations.is_object()) return targets;
    for (const Json& automation : automations) {
        if (!is_area_automation(automation)) continue;
        if (const auto id = as_text(member_or_null(member_or_null(automation, "trigger"), "object_id"))) {
            targets.emplace(*id);
        }
    }
    return targets;
}

void retain_participants_in_scene(Json& participants, const Json& state, std::optional<std::string_view> scene) {
    if (!participants.is_object()) return;
    for (auto it = participants.begin(); it != participants.end();) {
        if (!same_scene(participant_scene_id(state, *it), scene)) {
            it = participants.erase(it);
        } else {
            ++it;
        }
    }
}

std::pair<std::string, Json> participant_generation_entry(std::string_view participant_id, const Json& participant) {
    return {std::string(participant_id), member_or_null(participant, "presence_generation")};
}

// Works on the caller's copy of the members but reads the generations from the record in the
// state, so it must run before that record is replaced.
void prune_stale_participant_members(Json& members, const Json& generations, const Json& state,
                                     std::string_view area_key) {
    const Json& stored = member_or_null(member_or_null(member_or_null(state, "area_membership"), area_key),
                                        "generations");
    for (Json& area : members) {
        if (!area.is_object()) continue;
        for (auto it = area.begin(); it != area.end();) {
            const std::string& key = it.key();
            bool stale = false;
            if (key.starts_with(kParticipantPrefix)) {
                const std::string_view id = std::string_view(key).substr(kParticipantPrefix.size());
                const Json* generation = find_member(generations, id);
                // A participant stored with generation 3 who is now at 4 is dropped. No exit is
                // reported, and if the new presence stands in the area it counts as entering
                // afresh. One no longer in the scene is dropped in the same way.
                stale = generation == nullptr || !json_equal(*generation, member_or_null(stored, id));
            }
            it = stale ? area.erase(it) : std::next(it);
        }
    }
}

bool participant_matches_identity(std::string_view identity, const Json& state, std::optional<std::string_view> scene,
                                  const Json& participant) {
    return is_text(member_or_null(participant, "identity_id"), identity) && active(participant) &&
           same_scene(participant_scene_id(state, participant), scene);
}

AreaEventsOutcome apply_area_events(Json& state, std::optional<std::string_view> scene, const Json& epoch,
                                    const Json& new_members, const Json& stored_members, Json& diagnostics,
                                    std::int64_t now) {
    return apply_area_events(state, scene, epoch, new_members, stored_members, diagnostics, now, apply_external_event);
}

AreaEventsOutcome apply_area_events(Json& state, std::optional<std::string_view> scene, const Json& epoch,
                                    const Json& new_members, const Json& stored_members, Json& diagnostics,
                                    std::int64_t now, const AreaEventApplier& apply) {
    AreaEventsOutcome outcome;
    // With no area under test no event is raised, not even an exit.
    if (!new_members.is_object() || new_members.empty()) return outcome;
    outcome.members = new_members;
    std::size_t count = 0;
    static const Json kEmpty = Json::object();
    // Only areas in the new members are compared, so an area that was removed or disabled drops
    // its members without exit events.
    for (const auto& [area_id, entered_map] : new_members.items()) {
        const Json& stored = member_or_null(stored_members, area_id);
        const Json& previous = stored.is_object() ? stored : kEmpty;
        struct Difference {
            const std::string* key;
            const Json* member;
            const char* type;
        };
        // Gathered in full before any event is applied. The entries point into both member maps,
        // so applying an event must leave those untouched. Entries come before exits within an
        // area.
        std::vector<Difference> differences;
        for (const auto& [key, member] : entered_map.items()) {
            if (!previous.contains(key)) differences.push_back({&key, &member, "area.entered"});
        }
        for (const auto& [key, member] : previous.items()) {
            if (!entered_map.contains(key)) differences.push_back({&key, &member, "area.exited"});
        }
        for (const Difference& d : differences) {
            const std::string& key = *d.key;
            if (count >= kMaxAreaEventsPerEvaluation) {
                // Left for a later evaluation: stored as it was.
                Json& kept = outcome.members[area_id];
                // An unreported exit is put back and an unreported entry taken out, so the next
                // evaluation finds the same difference again and can report it then.
                if (previous.contains(key)) {
                    kept[key] = previous[key];
                } else {
                    kept.erase(key);
                }
                continue;
            }
            const auto identity = as_text(member_or_null(*d.member, "identity"));
            // Skipped without counting towards the limit. The new membership stands, so the event
            // is not made up for later.
            if (!identity || !has_matching_participant(*identity, state, scene)) continue;
            Json payload = member_or_null(*d.member, "payload");
            writable_object(payload)["area_object_id"] = area_id;
            const Json event{{"_scene_id", scene_or_null(scene)},
                             {"expected_epoch", epoch},
                             {"id", new_prefixed_id("area_event")},
                             {"object_id", area_id},
                             {"payload", std::move(payload)},
                             {"type", d.type}};
            if (auto applied = apply(state, *identity, event, now); !applied) {
                // A refused event is noted under a key such as "area:pad:object:cup" and the loop
                // goes on. It still counts towards the limit, and as the membership is kept it is
                // not tried again.
                diagnostics["area:" + area_id + ":" + key] =
                    Json{{"code", applied.error().code}, {"message", applied.error().message}};
            }
            // The event itself moved the state to another epoch. The remaining differences belong
            // to the old one, so they are dropped and the caller stores nothing.
            if (!json_equal(member_or_null(state, "state_epoch"), epoch)) {
                outcome.epoch_moved = true;
                return outcome;
            }
            outcome.applied = true;
            ++count;
        }
    }
    return outcome;
}

bool evaluate_area_membership(Json& state, std::optional<std::string_view> scene, const AreaColliderSet& colliders,
                              std::int64_t now, Json& diagnostics) {
    return evaluate_area_membership(state, scene, colliders, now, diagnostics, apply_external_event);
}

bool evaluate_area_membership(Json& state, std::optional<std::string_view> scene, const AreaColliderSet& colliders,
                              std::int64_t now, Json& diagnostics, const AreaEventApplier& apply) {
    const AreaEvaluation done = evaluate_scene_areas(state, scene, colliders, now, diagnostics, apply);
    return done.applied || done.stored;
}

AreaEvaluation evaluate_scene_areas(Json& state, std::optional<std::string_view> scene,
                                    const AreaColliderSet& colliders, std::int64_t now, Json& diagnostics,
                                    const AreaEventApplier& apply) {
    return evaluate_scene_areas(state, scene, colliders, now, diagnostics, apply, nullptr);
}

AreaEvaluation evaluate_scene_areas(Json& state, std::optional<std::string_view> scene,
                                    const AreaColliderSet& colliders, std::int64_t now, Json& diagnostics,
                                    const AreaEventApplier& apply, AreaMembershipMemo* memo) {
    const std::string key = area_signature_key(scene);
    // The areas to evaluate: picked again only when the layout moved (the
    // memo's owner empties it when the document changes).
    std::set<std::string, std::less<>> own_candidates;
    // Areas are reused while the layout is the one they were picked for. The automations are not
    // compared here, which is why the memo has to be emptied when the document changes.
    const bool candidates_kept = memo != nullptr && memo->areas_known && memo->areas_layout == memo->layout;
    if (!candidates_kept) {
        own_candidates = area_automation_targets(state);
        own_candidates.insert(colliders.area_ids.begin(), colliders.area_ids.end());
    }
    const std::set<std::string, std::less<>>& candidates = candidates_kept ? memo->area_candidates : own_candidates;
    const Json& stored = member_or_null(member_or_null(state, "area_membership"), key);
    // With a record but no candidates the evaluation goes on, so that the old members are cleared
    // from the record.
    if (candidates.empty() && stored.is_null()) return {};

    // Copied, because events may change the state's epoch and the later comparisons need the one
    // the evaluation began with.
    const Json epoch = member_or_null(state, "state_epoch");
    Json members = Json::object();
    // Read in place, before any event can change the state.
    static const Json kNoPoses = Json::object();
    const Json* poses = &kNoPoses;
    // After a change of epoch the members start empty, so whoever stands in an area is reported as
    // entering.
    if (json_equal(member_or_null(stored, "epoch"), epoch)) {
        if (const Json& m = member_or_null(stored, "members"); m.is_object()) members = m;
        if (const Json& p = member_or_null(stored, "poses"); p.is_object()) poses = &p;
    }

    // A copy, since participants of other scenes are erased from it next.
    Json participants = member_or_null(state, "participants");
    if (!participants.is_object()) participants = Json::object();
    retain_participants_in_scene(participants, state, scene);
    Json generations = Json::object();
    for (const auto& [id, participant] : participants.items()) {
        auto [entry_id, generation] = participant_generation_entry(id, participant);
        generations[entry_id] = std::move(generation);
    }
    prune_stale_participant_members(members, generations, state, key);

    // The tracked objects, picked again only when what picks them changed.
    const Json& leases = member_or_null(state, "leases");
    const Json& owner = member_or_null(state, "owner");
    std::set<std::string, std::less<>> animated = animated_objects(state);
    Json deciding = area_tracking_participants(participants);
    std::vector<Tracked> own;
    const std::vector<Tracked>* picked = &own;
    // Covers what tracked_objects reads: layout, time up to the first lease expiry, areas,
    // animations, leases, owner and the participants' deciding fields. Anything new that the pick
    // depends on must be compared here as well and stored below.
    if (memo != nullptr && memo->tracked_known && memo->tracked_layout == memo->layout && now < memo->tracked_until &&
        memo->candidates == candidates && memo->animated == animated && json_equal(memo->leases, leases) &&
        json_equal(memo->owner, owner) && json_equal(memo->participants, deciding)) {
        picked = &memo->tracked;
    } else {
        // Without a timed lease this stays at the maximum, and time alone does not end the pick.
        std::int64_t until = std::numeric_limits<std::int64_t>::max();
        own = tracked_objects(state, colliders, candidates, participants, animated, now, until);
        if (memo != nullptr) {
            memo->tracked = std::move(own);
            memo->tracked_known = true;
            memo->tracked_layout = memo->layout;
            memo->tracked_until = until;
            memo->candidates = candidates;
            memo->animated = std::move(animated);
            memo->leases = leases;
            memo->owner = owner;
            memo->participants = std::move(deciding);
            // inside runs parallel to tracked by index, so a new list needs new, empty results.
            memo->inside.assign(memo->tracked.size(), std::nullopt);
            picked = &memo->tracked;
        }
    }
    const std::vector<Tracked>& tracked = *picked;

    std::vector<const Json*> entries;
    const bool walked = stored_pose_entries(*poses, tracked, entries);
    std::vector<TrackedPlace> places(tracked.size());
    bool all_held = true;
    for (std::size_t i = 0; i < tracked.size(); ++i) {
        TrackedPlace& place = places[i];
        const AreaBody& body = *tracked[i].body;
        // An object without a stored entry is not held, but has no path to sweep either: it is
        // tested just where it stands.
        place.held = entries[i] != nullptr && pose_holds(*entries[i], body);
        all_held = all_held && place.held;
        if (place.held) continue;
        // Read into a copy now; the entries point into the state and may not survive the events
        // applied later.
        if (entries[i] != nullptr) place.stored_pose = read_stored_pose(*entries[i]);
        place.bounds = area_bounds(body);
        if (place.stored_pose) {
            const Vec3f& from = place.stored_pose->position;
            const Vec3f& to = body.pose.position;
            // The offset leads back from the present position to the stored one. Moving from x 0
            // to 5 with reach 1 gives bounds of 4 to 6 and a swept box of -1 to 6, before padding.
            place.swept = swept_bounds(place.bounds, Vec3f{from[0] - to[0], from[1] - to[1], from[2] - to[2]});
        }
    }

    std::vector<PlacedParticipant> placed;
    for (const auto& [id, participant] : participants.items()) {
        if (auto body = participant_area_body(participant)) {
            // The dereference relies on participant_area_body giving no body without an identity.
            const std::string_view identity = *as_text(member_or_null(participant, "identity_id"));
            const AreaBounds bounds = area_bounds(*body);
            placed.push_back({std::string(kParticipantPrefix) + id, member_record(identity, "participant_id", id),
                              std::move(*body), bounds});
        }
    }

    std::vector<TestedArea> areas;
    if (candidates_kept) {
        areas.reserve(memo->areas.size());
        for (const auto& [id, body] : memo->areas) areas.push_back({&id, body, area_bounds(*body)});
    } else if (!colliders.bodies.empty()) {
        for (const std::string& area_id : candidates) {
            const auto area_body = colliders.bodies.find(area_id);
            if (area_body == colliders.bodies.end()) continue;
            // A disabled area is not tested at all and so has no entry in the new members.
            if (!area_enabled(colliders.objects.at(area_id))) continue;
            areas.push_back({&area_id, &area_body->second, area_bounds(area_body->second)});
        }
    }
    // The remembered results are lists of area indices. When the list of areas differs or one of
    // them was placed again, none of the results can be kept.
    if (memo != nullptr && !(candidates_kept ? memo_areas_unplaced(*memo) : memo_areas_hold(*memo, areas))) {
        memo->inside.assign(tracked.size(), std::nullopt);
    }
    if (memo != nullptr && !candidates_kept) {
        std::vector<std::pair<std::string, const AreaBody*>> kept_areas;
        kept_areas.reserve(areas.size());
        for (const TestedArea& area : areas) kept_areas.emplace_back(*area.id, area.body);
        memo->areas = std::move(kept_areas);
        // candidates refers to the set moved from here, so nothing below may read it.
        memo->area_candidates = std::move(own_candidates);
        memo->areas_layout = memo->layout;
        memo->areas_known = true;
        // The tested areas point into the memo's lists from here on.
        for (std::size_t i = 0; i < areas.size(); ++i) areas[i].id = &memo->areas[i].first;
    }

    // Who is inside each area. Only the actors whose bounds meet an area's
    // are tested, and a tracked object that stands where it stood at the
    // last evaluation keeps what it was inside then.
    std::vector<Json> inside(areas.size(), Json::object());
    for (std::size_t a = 0; a < areas.size(); ++a) {
        for (const PlacedParticipant& p : placed) {
            // The box test comes first because it is cheap and rules out distant pairs before the
            // shapes are compared.
            if (bounds_overlap(areas[a].bounds, p.bounds) && object_inside_area(*areas[a].body, p.body)) {
                inside[a][p.member_key] = p.member;
            }
        }
    }
    std::vector<std::uint32_t> where;
    if (memo != nullptr) memo->retested = 0;
    for (std::size_t i = 0; i < tracked.size(); ++i) {
        const Tracked& t = tracked[i];
        TrackedPlace& place = places[i];
        // A result is reused only if the object stands at its stored pose, has an earlier result,
        // and was not placed again since.
        const bool kept = memo != nullptr && place.held && memo->inside[i] && !memo->placed.contains(t.id);
        if (kept) {
            where = *memo->inside[i];
        } else {
            // The bounds were skipped for an object that did not move, and are needed now that it
            // is tested.
            if (place.held) place.bounds = area_bounds(*t.body);
            where.clear();
            for (std::size_t a = 0; a < areas.size(); ++a) {
                if (bounds_overlap(areas[a].bounds, place.bounds) && object_inside_area(*areas[a].body, *t.body)) {
                    where.push_back(static_cast<std::uint32_t>(a));
                }
            }
            if (memo != nullptr) {
                // Only areas the object stands in are remembered. One it merely crossed is added
                // further down and must not carry over to the next evaluation.
                memo->inside[i] = where;
                ++memo->retested;
            }
        }
        for (const std::uint32_t a : where) inside[a][t.member_key] = member_record(t.identity, "object_id", t.id);
        // A path from the stored pose that crossed an area the object was
        // not in counts as inside once.
        if (!place.stored_pose) continue;
        // where is in ascending order, so one cursor is enough to skip the areas already counted.
        // With where holding 1 and 3 and five areas, the path is tested against 0, 2 and 4.
        for (std::size_t a = 0, next = 0; a < areas.size(); ++a) {
            if (next < where.size() && where[next] == a) {
                ++next;
                continue;
            }
            const Json& previous = member_or_null(members, *areas[a].id);
            // An object that was in the area and now stands outside has left it. Its path starts
            // there, so a sweep could keep it inside and hide the exit.
            if (previous.is_object() && previous.contains(t.member_key)) continue;
            if (bounds_overlap(areas[a].bounds, place.swept) &&
                swept_inside_area(*areas[a].body, *t.body, *place.stored_pose)) {
                // Counted as inside now, the object is reported as entering. The next evaluation
                // finds it outside and reports the exit, so even a fast crossing yields both
                // events.
                inside[a][t.member_key] = member_record(t.identity, "object_id", t.id);
            }
        }
    }
    // Cleared once the tests are done, because the reuse checks above still read it.
    if (memo != nullptr) memo->placed.clear();
    Json new_members = Json::object();
    // An area with nobody inside still gets an empty object, without which apply_area_events would
    // not see who left it.
    for (std::size_t a = 0; a < areas.size(); ++a) new_members[*areas[a].id] = std::move(inside[a]);

    AreaEventsOutcome events = apply_area_events(state, scene, epoch, new_members, members, diagnostics, now, apply);
    // The record is left as it was. Its epoch no longer matches the state's, so the next
    // evaluation ignores its members and poses.
    if (events.epoch_moved) return {.applied = true};
    // The record is stored only when it differs from the one in the state,
    // whose poses are taken over where the objects stand still: most of a
    // scene's objects do while one of them moves.
    const Json& current = member_or_null(member_or_null(state, "area_membership"), key);
    const Json& current_poses = member_or_null(current, "poses");
    // The poses walked above are the record's still: nothing but this
    // evaluation writes it.
    const bool same_poses = walked && &current_poses == poses;
    // A record of any size other than the four members stored below is written again, as is one
    // whose epoch, generations, members or poses differ.
    if (current.is_object() && current.size() == 4 && json_equal(member_or_null(current, "epoch"), epoch) &&
        json_equal(member_or_null(current, "generations"), generations) &&
        json_equal(member_or_null(current, "members"), events.members) &&
        (same_poses ? all_held : poses_hold(current_poses, tracked))) {
        return {.applied = events.applied};
    }
    // The record is held outside an operation's working copy: written the
    // one way that keeps it whole for a refusal.
    Json& slot = writable_object(session_detail::writable_lent_member(state, "area_membership"))[key];
    Json new_poses = Json::object();
    if (Json* kept = slot.is_object() ? find_member(slot, "poses") : nullptr; kept != nullptr && kept->is_object()) {
        // Taken out before the slot is overwritten. From here on the pointers into the stored
        // poses are no longer valid, and just the held flags are used.
        new_poses = std::move(*kept);
    }
    // The keys are known to match in this case, so writing the poses that moved is enough.
    // Otherwise refresh_poses also removes entries of objects no longer tracked.
    if (same_poses && new_poses.size() == tracked.size()) {
        for (std::size_t i = 0; i < tracked.size(); ++i) {
            if (!places[i].held) new_poses[tracked[i].member_key] = pose_record(*tracked[i].body);
        }
    } else {
        refresh_poses(new_poses, tracked);
    }
    slot = Json{{"epoch", epoch},
                {"generations", std::move(generations)},
                {"members", std::move(events.members)},
                {"poses", std::move(new_poses)}};
    return {.applied = events.applied, .stored = true};
}

}  // namespace corvalen::domain
