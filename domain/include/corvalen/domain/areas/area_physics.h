#pragma once
// The trigger-area step of one host tick: every scene with participants
// whose area inputs changed since its last evaluation gets colliders built
// from its effective objects (animated transforms applied) and a membership
// evaluation. A digest of those inputs, the area signature, is kept per
// scene under `_physics_area_signatures` → area key, so an unchanged scene
// is not evaluated again.
//
// The host keeps each scene's objects, colliders and object digests between
// ticks (AreaStepCache): while the document and what places the objects in
// the scene stay as they were, a tick redoes only the objects that moved
// (their run-time entries, their animations) and those below them, so an
// idle tick, a participant walking into an area and an animated door all
// cost what moves, not the world. Without a cache the step works everything
// out afresh and comes to the same result.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/areas/area_colliders.h"
#include "corvalen/domain/areas/area_membership.h"
#include "corvalen/domain/kept_runtime_entries.h"
#include "corvalen/domain/state_basis.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The digest of a scene's object list: the sum, in four 64-bit lanes each
// modulo 2^64, of the SHA-256 of the compact text of [id, object] of every
// object, as 64 lower-case hexadecimal digits. A sum, so that one object's
// change is taken out and put in without reading the others.
std::string area_objects_digest(const AreaObjectMap& objects);

// json_sha256 of {"browser": 1, "epoch", "leases", "objects" (the digest
// of the list, area_objects_digest), "participants", "rules" (json_sha256
// of document → automations)}.
std::string area_signature(const Json& state, const AreaObjectMap& objects);

// The collider of every object of the list with a usable collision (ascending
// ids, one world-matrix cache for the list); objects whose matrix, size or
// radius cannot be used get none. The area and movable ids are filled too.
AreaColliderSet build_area_colliders(AreaObjectMap objects);

// One scene's objects as the step last took them in, and what they were
// taken from.
struct AreaSceneCache {
    using Lanes = std::array<std::uint64_t, 4>;
    // The document and the sections that decide which objects are in the
    // scene and what their records are.
    StateBasis basis;
    // The run-time entries taken in.
    KeptRuntimeEntries runtime_objects;
    // The objects the scene's transform animations placed at the last tick.
    AreaIdSet animated;
    AreaColliderSet colliders;
    // The world matrices of the objects whose whole chain could be composed.
    AreaWorldCache matrices;
    // Object id -> the ids whose `parent_id` names it.
    std::map<std::string, std::vector<std::string>, std::less<>> children;
    // Each object's part of the digest, and their sum.
    std::map<std::string, Lanes, std::less<>> digests;
    Lanes sum{};
    // json_sha256 of the automations, with the document.
    std::string rules;
    // What the scene's last membership evaluation kept, told which
    // colliders were placed again since.
    AreaMembershipMemo membership;
    // How often the scene was worked out afresh: on a large world the
    // cost of a change the cache could not follow object by object.
    std::uint64_t taken_afresh = 0;
};

// What the step keeps between ticks of one host.
struct AreaStepCache {
    // Whether the document or the spawned objects hold an area, while the
    // document and the spawned objects stay as they were.
    StateBasis present_basis;
    bool present = false;
    // By area key; at most kAreaCacheScenes at once.
    std::map<std::string, AreaSceneCache, std::less<>> scenes;
};

// Scenes whose objects the cache keeps at once; a further scene empties it.
inline constexpr std::size_t kAreaCacheScenes = 8;

// Runs the step on an open session; true when some scene's membership
// changed or its evaluation left diagnostics (then `physics_diagnostics`).
bool step_area_physics(Json& state, std::int64_t now);
// The same with what the host kept of the scenes since its last tick.
bool step_area_physics(AreaStepCache& cache, Json& state, std::int64_t now);

}  // namespace corvalen::domain
