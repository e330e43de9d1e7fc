#pragma once
// Who is inside which trigger area of one scene, and the area events that
// follow from a change.
//
// One evaluation picks the scene's areas (area objects and the objects area
// automations name) and its actors (the scene's participants and the
// objects that can move), tests each actor against each area, turns every
// difference from the stored membership into an "area.entered" or
// "area.exited" event applied through the session rules, and stores the new
// membership under `area_membership` → area key:
//
//   {"epoch", "generations": {participant id: presence_generation},
//    "members": {area id: {member key: {"identity", "payload"}}},
//    "poses": {"object:" id: {"position", "rotation"}}}
//
// Member keys are "participant:" + participant id or "object:" + object id.
// A record of another `state_epoch` counts as empty.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/domain/areas/area_colliders.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Most area events one evaluation applies; the rest wait for the next.
inline constexpr std::size_t kMaxAreaEventsPerEvaluation = 128;

// "scene:" + the scene id, or "shared" without a scene.
std::string area_signature_key(std::optional<std::string_view> scene);

// The session rules' entry for one area event (apply_external_event): the
// state, the member's identity, the event and now; the state is left as it
// was on failure.
using AreaEventApplier = std::function<std::expected<Json, DomainError>(Json& state, std::string_view identity,
                                                                        const Json& event, std::int64_t now)>;

// Evaluates the scene's areas against `colliders`; failures of single
// events go into `diagnostics` ("area:{area}:{member key}" → {"code",
// "message"}). True when the state changed: an event was applied (failed
// ones included) or the membership record was replaced.
bool evaluate_area_membership(Json& state, std::optional<std::string_view> scene, const AreaColliderSet& colliders,
                              std::int64_t now, Json& diagnostics);
// The same with the events applied by `apply`.
bool evaluate_area_membership(Json& state, std::optional<std::string_view> scene, const AreaColliderSet& colliders,
                              std::int64_t now, Json& diagnostics, const AreaEventApplier& apply);

// What one evaluation did: applied an event (failed ones included, and one
// that moved the epoch), and replaced the stored membership record with a
// different one.
struct AreaEvaluation {
    bool applied = false;
    bool stored = false;
};
// evaluate_area_membership, telling the two apart: the record is replaced
// only when it changes, so it is as it was exactly when `stored` is false.
AreaEvaluation evaluate_scene_areas(Json& state, std::optional<std::string_view> scene,
                                    const AreaColliderSet& colliders, std::int64_t now, Json& diagnostics,
                                    const AreaEventApplier& apply);

// What one evaluation keeps for the next of the same scene, so that a walk
// into an area re-tests what moved, not every tracked object. The owner of
// the colliders empties it when the document changes or the colliders are
// built afresh, and tells it what changed in them since: `layout` moves
// when an object's collider appeared or went, or an object changed what
// decides whether and for whom it is tracked, whether it is an area or
// whether its trigger is on; `placed` gathers the ids whose colliders were
// placed again. The rest (the leases, the animations, the participants,
// the stored record) the evaluation checks itself; an empty memo holds
// nothing, and with or without one the evaluation comes to the same result.
struct AreaMembershipMemo {
    std::uint64_t layout = 0;
    AreaIdSet placed;
    // How many tracked objects the last evaluation tested against the
    // areas; the others kept what they were inside.
    std::size_t retested = 0;

    // The rest is the evaluation's own.
    struct Tracked {
        std::string id;
        std::string member_key;
        std::string identity;
        const AreaBody* body = nullptr;
    };
    bool tracked_known = false;
    std::uint64_t tracked_layout = 0;
    // What the tracked objects were picked from, and until when the leases
    // that held them stay live.
    AreaIdSet candidates;
    AreaIdSet animated;
    Json leases;
    Json owner;
    Json participants;
    std::int64_t tracked_until = 0;
    std::vector<Tracked> tracked;
    // The areas to evaluate and those tested (in order, the enabled ones
    // with a collider) while the layout stays as it was.
    bool areas_known = false;
    std::uint64_t areas_layout = 0;
    AreaIdSet area_candidates;
    // The areas tested, in order, and for each tracked object the areas
    // (indices) its collider is inside where it stands, when known.
    std::vector<std::pair<std::string, const AreaBody*>> areas;
    std::vector<std::optional<std::vector<std::uint32_t>>> inside;
};

// evaluate_scene_areas with what the last evaluation of the scene kept,
// brought up to this one; a null memo is the evaluation without one.
AreaEvaluation evaluate_scene_areas(Json& state, std::optional<std::string_view> scene,
                                    const AreaColliderSet& colliders, std::int64_t now, Json& diagnostics,
                                    const AreaEventApplier& apply, AreaMembershipMemo* memo);

// Whether the object's trigger is not switched off.
bool area_enabled(const Json& object);

// The trigger object ids of the document's enabled area automations.
std::set<std::string, std::less<>> area_automation_targets(const Json& state);

// `participants` without those whose scene is not `scene`.
void retain_participants_in_scene(Json& participants, const Json& state, std::optional<std::string_view> scene);

// (participant id, its presence_generation or null).
std::pair<std::string, Json> participant_generation_entry(std::string_view participant_id, const Json& participant);

// Drops the participant members whose participant left the scene or whose
// presence generation differs from the stored record's.
void prune_stale_participant_members(Json& members, const Json& generations, const Json& state,
                                     std::string_view area_key);

// The members to store after the events, and whether one was applied; or
// that an event moved `state_epoch`, which ends the evaluation unstored.
struct AreaEventsOutcome {
    bool epoch_moved = false;
    bool applied = false;
    Json members = Json::object();
};

AreaEventsOutcome apply_area_events(Json& state, std::optional<std::string_view> scene, const Json& epoch,
                                    const Json& new_members, const Json& stored_members, Json& diagnostics,
                                    std::int64_t now);
AreaEventsOutcome apply_area_events(Json& state, std::optional<std::string_view> scene, const Json& epoch,
                                    const Json& new_members, const Json& stored_members, Json& diagnostics,
                                    std::int64_t now, const AreaEventApplier& apply);

// The participant has the text `identity`, is neither removed nor banned
// and is in `scene` (two absent scenes are equal).
bool participant_matches_identity(std::string_view identity, const Json& state, std::optional<std::string_view> scene,
                                  const Json& participant);

}  // namespace corvalen::domain
