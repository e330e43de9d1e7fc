#include "corvalen/domain/areas/area_membership.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "corvalen/domain/characters/character_commands.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/external_events.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kParticipantPrefix = "participant:";
constexpr std::string_view kObjectPrefix = "object:";

bool is_text(const Json& value, std::string_view text) {
    const auto found = as_text(value);
    return found && *found == text;
}

bool active(const Json& participant) {
    return !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned"));
}

bool same_scene(std::optional<std::string_view> a, std::optional<std::string_view> b) { return a == b; }

Json scene_or_null(std::optional<std::string_view> scene) { return scene ? Json(*scene) : Json(); }

// A 32-bit value as the record keeps it: widened, null when not finite.
Json pose_number(float value) { return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(); }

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

Json member_record(std::string_view identity, std::string_view payload_key, std::string_view id) {
    return Json{{"identity", identity}, {"payload", Json{{payload_key, id}}}};
}

// Step 8: the identity of tracked objects without holder or owner.
std::optional<std::string> default_identity(const Json& state, const Json& participants) {
    if (const auto owner = as_text(member_or_null(state, "owner"));
        owner && has_active_participant_with_identity(participants, *owner)) {
        return std::string(*owner);
    }
    for (const Json& p : participants) {
        if (!is_text(member_or_null(p, "role"), "gm") || !active(p)) continue;
        if (const auto identity = as_text(member_or_null(p, "identity_id"))) return std::string(*identity);
        break;
    }
    for (const Json& p : participants) {
        if (is_text(member_or_null(p, "role"), "spectator") || !active(p)) continue;
        if (const auto identity = as_text(member_or_null(p, "identity_id"))) return std::string(*identity);
        return std::nullopt;
    }
    return std::nullopt;
}

struct TrackedObject {
    std::string id;
    std::string member_key;
    std::string identity;
    const AreaBody* body = nullptr;
    // Its pose at the last evaluation, when one was recorded and readable.
    std::optional<runtime_core::Pose> stored_pose;
    AreaBounds bounds{};
    // The bounds of its path from the stored pose, when it has one.
    AreaBounds swept{};
};

// Object id -> the first live lease (in key order) that lists it.
std::map<std::string, const Json*, std::less<>> held_objects(const Json& state, std::int64_t now) {
    std::map<std::string, const Json*, std::less<>> held;
    const Json& leases = member_or_null(state, "leases");
    if (!leases.is_object()) return held;
    for (const Json& lease : leases) {
        const auto lifetime = check_lease(lease);
        if (!lifetime) continue;
        if (lifetime->kind == LeaseLifetimeKind::Timed && !(lifetime->expires_at > now)) continue;
        const Json& ids = member_or_null(lease, "object_ids");
        if (!ids.is_array()) continue;
        for (const Json& id : ids) {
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
        if (playing.is_boolean() && !playing.get<bool>()) continue;
        if (const auto target = as_text(member_or_null(animation, "target_object_id"))) animated.emplace(*target);
    }
    return animated;
}

// The objects with a collider that may be tracked: those tracked by their
// components, the held and the animated ones, in ascending id order. Only
// these are looked at, so an evaluation costs what can move, not the scene.
AreaIdSet tracking_candidates(const AreaColliderSet& colliders,
                              const std::map<std::string, const Json*, std::less<>>& held,
                              const std::set<std::string, std::less<>>& animated) {
    AreaIdSet ids;
    const auto add = [&](const std::string& id) {
        if (colliders.bodies.contains(id)) ids.insert(id);
    };
    for (const std::string& id : colliders.movable_ids) add(id);
    for (const auto& [id, lease] : held) add(id);
    for (const std::string& id : animated) add(id);
    return ids;
}

std::vector<TrackedObject> tracked_objects(const Json& state, const AreaColliderSet& colliders,
                                           const std::set<std::string, std::less<>>& candidates,
                                           const Json& participants, std::int64_t now) {
    const auto held = held_objects(state, now);
    const auto animated = animated_objects(state);
    std::optional<std::optional<std::string>> fallback;  // computed on first need
    std::vector<TrackedObject> out;
    for (const std::string& id : tracking_candidates(colliders, held, animated)) {
        if (candidates.contains(id)) continue;
        const AreaBody& body = colliders.bodies.find(id)->second;
        const Json& object = colliders.objects.at(id);
        const auto lease = held.find(id);
        const bool is_held = lease != held.end();
        std::optional<std::string> identity;
        if (is_held) {
            if (const auto holder = as_text(member_or_null(*lease->second, "holder"))) {
                const auto identity_id = as_text(member_or_null(member_or_null(participants, *holder), "identity_id"));
                if (identity_id && has_active_participant_with_identity(participants, *identity_id)) {
                    identity = std::string(*identity_id);
                }
            }
        }
        if (!identity) {
            if (const auto owner = as_text(member_or_null(object, "owner"));
                owner && has_active_participant_with_identity(participants, *owner)) {
                identity = std::string(*owner);
            }
        }
        if (!identity) {
            if (!fallback) fallback = default_identity(state, participants);
            identity = *fallback;
        }
        if (!identity) continue;
        out.push_back({id, std::string(kObjectPrefix) + id, std::move(*identity), &body, {}});
    }
    return out;
}

// Whether `poses` holds exactly the poses of the tracked objects.
bool poses_hold(const Json& poses, const std::vector<TrackedObject>& tracked) {
    if (!poses.is_object() || poses.size() != tracked.size()) return false;
    for (const TrackedObject& t : tracked) {
        const Json* stored = find_member(poses, t.member_key);
        if (stored == nullptr || !pose_holds(*stored, *t.body)) return false;
    }
    return true;
}

// `poses` made the poses of the tracked objects: the others' dropped, the
// ones that moved written again.
void refresh_poses(Json& poses, const std::vector<TrackedObject>& tracked) {
    std::set<std::string_view> keys;
    for (const TrackedObject& t : tracked) keys.insert(t.member_key);
    for (auto it = poses.begin(); it != poses.end();) {
        it = keys.contains(it.key()) ? std::next(it) : poses.erase(it);
    }
    for (const TrackedObject& t : tracked) {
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
    return scene ? "scene:" + std::string(*scene) : std::string("shared");
}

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
    if (!new_members.is_object() || new_members.empty()) return outcome;
    outcome.members = new_members;
    std::size_t count = 0;
    static const Json kEmpty = Json::object();
    for (const auto& [area_id, entered_map] : new_members.items()) {
        const Json& stored = member_or_null(stored_members, area_id);
        const Json& previous = stored.is_object() ? stored : kEmpty;
        struct Difference {
            const std::string* key;
            const Json* member;
            const char* type;
        };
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
                if (previous.contains(key)) {
                    kept[key] = previous[key];
                } else {
                    kept.erase(key);
                }
                continue;
            }
            const auto identity = as_text(member_or_null(*d.member, "identity"));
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
                diagnostics["area:" + area_id + ":" + key] =
                    Json{{"code", applied.error().code}, {"message", applied.error().message}};
            }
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
    const std::string key = area_signature_key(scene);
    std::set<std::string, std::less<>> candidates = area_automation_targets(state);
    candidates.insert(colliders.area_ids.begin(), colliders.area_ids.end());
    const Json& stored = member_or_null(member_or_null(state, "area_membership"), key);
    if (candidates.empty() && stored.is_null()) return {};

    const Json epoch = member_or_null(state, "state_epoch");
    Json members = Json::object();
    // Read in place, before any event can change the state.
    static const Json kNoPoses = Json::object();
    const Json* poses = &kNoPoses;
    if (json_equal(member_or_null(stored, "epoch"), epoch)) {
        if (const Json& m = member_or_null(stored, "members"); m.is_object()) members = m;
        if (const Json& p = member_or_null(stored, "poses"); p.is_object()) poses = &p;
    }

    Json participants = member_or_null(state, "participants");
    if (!participants.is_object()) participants = Json::object();
    retain_participants_in_scene(participants, state, scene);
    Json generations = Json::object();
    for (const auto& [id, participant] : participants.items()) {
        auto [entry_id, generation] = participant_generation_entry(id, participant);
        generations[entry_id] = std::move(generation);
    }
    prune_stale_participant_members(members, generations, state, key);

    std::vector<TrackedObject> tracked = tracked_objects(state, colliders, candidates, participants, now);
    for (TrackedObject& t : tracked) {
        if (const Json* stored_pose = find_member(*poses, t.member_key)) t.stored_pose = read_stored_pose(*stored_pose);
        t.bounds = area_bounds(*t.body);
        if (t.stored_pose) {
            const Vec3f& from = t.stored_pose->position;
            const Vec3f& to = t.body->pose.position;
            t.swept = swept_bounds(t.bounds, Vec3f{from[0] - to[0], from[1] - to[1], from[2] - to[2]});
        }
    }

    std::vector<PlacedParticipant> placed;
    for (const auto& [id, participant] : participants.items()) {
        if (auto body = participant_area_body(participant)) {
            const std::string_view identity = *as_text(member_or_null(participant, "identity_id"));
            const AreaBounds bounds = area_bounds(*body);
            placed.push_back({std::string(kParticipantPrefix) + id, member_record(identity, "participant_id", id),
                              std::move(*body), bounds});
        }
    }

    Json new_members = Json::object();
    if (!colliders.bodies.empty()) {
        for (const std::string& area_id : candidates) {
            const auto area_body = colliders.bodies.find(area_id);
            if (area_body == colliders.bodies.end()) continue;
            const Json& area_object = colliders.objects.at(area_id);
            const Json& enabled =
                member_or_null(member_or_null(member_or_null(area_object, "components"), "trigger"), "enabled");
            if (enabled.is_boolean() && !enabled.get<bool>()) continue;
            const AreaBody& area = area_body->second;
            // Only the actors whose bounds meet the area's are tested.
            const AreaBounds bounds = area_bounds(area);
            Json inside = Json::object();
            for (const PlacedParticipant& p : placed) {
                if (bounds_overlap(bounds, p.bounds) && object_inside_area(area, p.body)) {
                    inside[p.member_key] = p.member;
                }
            }
            const Json& previous = member_or_null(members, area_id);
            for (const TrackedObject& t : tracked) {
                if (bounds_overlap(bounds, t.bounds) && object_inside_area(area, *t.body)) {
                    inside[t.member_key] = member_record(t.identity, "object_id", t.id);
                    continue;
                }
                if (!t.stored_pose || (previous.is_object() && previous.contains(t.member_key))) continue;
                if (bounds_overlap(bounds, t.swept) && swept_inside_area(area, *t.body, *t.stored_pose)) {
                    inside[t.member_key] = member_record(t.identity, "object_id", t.id);
                }
            }
            new_members[area_id] = std::move(inside);
        }
    }

    AreaEventsOutcome events = apply_area_events(state, scene, epoch, new_members, members, diagnostics, now, apply);
    if (events.epoch_moved) return {.applied = true};
    // The record is stored only when it differs from the one in the state,
    // whose poses are taken over where the objects stand still: most of a
    // scene's objects do while one of them moves.
    const Json& current = member_or_null(member_or_null(state, "area_membership"), key);
    const Json& current_poses = member_or_null(current, "poses");
    if (current.is_object() && current.size() == 4 && json_equal(member_or_null(current, "epoch"), epoch) &&
        json_equal(member_or_null(current, "generations"), generations) &&
        json_equal(member_or_null(current, "members"), events.members) && poses_hold(current_poses, tracked)) {
        return {.applied = events.applied};
    }
    Json& slot = writable_object_member(state, "area_membership")[key];
    Json new_poses = Json::object();
    if (Json* kept = slot.is_object() ? find_member(slot, "poses") : nullptr; kept != nullptr && kept->is_object()) {
        new_poses = std::move(*kept);
    }
    refresh_poses(new_poses, tracked);
    slot = Json{{"epoch", epoch},
                {"generations", std::move(generations)},
                {"members", std::move(events.members)},
                {"poses", std::move(new_poses)}};
    return {.applied = events.applied, .stored = true};
}

}  // namespace corvalen::domain
