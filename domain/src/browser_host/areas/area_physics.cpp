/*
 * Steps the areas of a state, evaluating a scene again only when what its areas depend on has
 * changed. For each scene that holds a present participant, the step brings a cached copy of the
 * scene's objects, colliders and digests up to the state, or rebuilds it when that cannot be done
 * piecemeal. A signature hashed from the cached digests and a few members of the state is then
 * compared with the one stored in the state, and an equal one skips the scene. Object digests are
 * kept as a running sum, so one changed object costs one new hash and not a hash of the whole
 * scene.
 */
#include "corvalen/domain/areas/area_physics.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "corvalen/domain/areas/area_membership.h"
#include "corvalen/domain/areas/transform_animation.h"
#include "corvalen/domain/external_events.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json_digest.h"
#include "corvalen/protocol/json_writer.h"

namespace corvalen::domain {
namespace {

using runtime_core::Ball;
using runtime_core::Box;
using Lanes = AreaSceneCache::Lanes;

// Bytes of signature text hashed at a time.
constexpr std::size_t kSignatureChunk = 64 * 1024;
// The same for one object's text.
constexpr std::size_t kObjectChunk = 4 * 1024;

// Anything but a JSON object, a missing member included, counts as holding nothing.
bool any_value(const Json& collection, bool (*test)(const Json&)) {
    if (!collection.is_object()) return false;
    return std::any_of(collection.begin(), collection.end(), test);
}

// What of the areas the document and the spawned objects hold.
bool document_holds_areas(const Json& state) {
    const Json& document = member_or_null(state, "document");
    return any_value(member_or_null(document, "automations"), is_area_automation) ||
           any_value(member_or_null(document, "objects"), is_area_object) ||
           any_value(member_or_null(state, "runtime_spawned"), is_area_object);
}

// The document's answer from the cache while the document and the spawned
// objects stay as they were; the run-time entries are read each time.
bool areas_present(AreaStepCache& cache, const Json& state) {
    if (!cache.present_basis.holds(state)) {
        cache.present_basis = StateBasis(state, {"runtime_spawned"});
        cache.present = document_holds_areas(state);
    }
    // Run-time entries are not part of the basis, so a cached false must not end the search here.
    return cache.present || any_value(member_or_null(state, "runtime_objects"), is_area_object);
}

// --- digests -----------------------------------------------------------------

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Reads a SHA-256 hex digest as four 64-bit numbers, sixteen digits to a lane with the first digit
// highest. Digits must be lowercase, since hex_value counts letters from 'a'. A lane of fifteen
// zeros and a final "f" becomes 15.
Lanes lanes_of(std::string_view hex) {
    Lanes lanes{};
    for (std::size_t i = 0; i < hex.size() && i < 64; ++i) {
        lanes[i / 16] = (lanes[i / 16] << 4) | static_cast<std::uint64_t>(hex_value(hex[i]));
    }
    return lanes;
}

// The reverse of lanes_of. Each lane fills exactly sixteen characters, so leading zeros stay: the
// shift runs from 60 for the first digit down to 0 for the last.
std::string hex_of(const Lanes& lanes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(64, '0');
    for (std::size_t lane = 0; lane < 4; ++lane) {
        for (std::size_t i = 0; i < 16; ++i) hex[lane * 16 + i] = kDigits[(lanes[lane] >> (60 - 4 * i)) & 0xf];
    }
    return hex;
}

// Lanes add separately, with no carry between them, and wrap on overflow as unsigned numbers do.
// The sum therefore does not depend on the order of the objects, and subtract_lanes undoes an
// addition exactly, even a wrapped one.
void add_lanes(Lanes& sum, const Lanes& part) {
    for (std::size_t i = 0; i < 4; ++i) sum[i] += part[i];
}

// Takes out a part that was added before: a lane that wrapped from 2^64 - 1 to 1 by adding 2 wraps
// back when 2 is subtracted.
void subtract_lanes(Lanes& sum, const Lanes& part) {
    for (std::size_t i = 0; i < 4; ++i) sum[i] -= part[i];
}

// SHA-256 of the compact text of [id, object].
Lanes object_lanes(std::string_view id, const Json& object) {
    Sha256 hash;
    JsonWriter writer(JsonStyle::Compact, [&hash](std::string_view piece) { hash.update(piece); }, kObjectChunk);
    // The id is hashed along with the object, so two objects that swap their records change the
    // sum.
    writer.begin_array().string(id).value(object).end_array();
    // Text still held in the writer's chunk has to reach the hash before the digest is read.
    writer.flush();
    return lanes_of(hash.hex_digest());
}

// Covers the document's automations only. The scene cache keeps the result, as it can change only
// with the document, which the cache's basis watches.
std::string rules_digest(const Json& state) {
    return json_sha256(member_or_null(member_or_null(state, "document"), "automations"));
}

// Hashes one compact object made of the two digests and the members read straight from the state.
// The time is not in it, so a tick alone changes nothing unless an animation moves an object.
// Changing the keys, their order or the number under "browser" makes each stored signature differ,
// and the scenes are evaluated once more.
std::string signature_of(const Json& state, std::string_view objects, std::string_view rules) {
    Sha256 hash;
    JsonWriter writer(JsonStyle::Compact, [&hash](std::string_view piece) { hash.update(piece); }, kSignatureChunk);
    writer.begin_object();
    writer.key("browser").unsigned_integer(1);
    writer.member("epoch", member_or_null(state, "state_epoch"));
    writer.member("leases", member_or_null(state, "leases"));
    writer.key("objects").string(objects);
    writer.member("participants", member_or_null(state, "participants"));
    writer.key("rules").string(rules);
    writer.end_object();
    writer.flush();
    return hash.hex_digest();
}

// --- colliders ---------------------------------------------------------------

std::optional<AreaBody> area_body(const std::string& id, const Json& object, const AreaObjectMap& objects,
                                  AreaWorldCache& cache) {
    // Works out a collider in world space from the object's components, or none when the collision
    // is missing, switched off, of an unsupported shape, without a world matrix or without a
    // usable size.
    const Json& components = member_or_null(object, "components");
    const Json& collision = member_or_null(components, "collision");
    if (collision.is_null()) return std::nullopt;
    // Only an explicit false switches the collision off; a missing or non-boolean value leaves it
    // on.
    if (const Json& enabled = member_or_null(collision, "enabled"); enabled.is_boolean() && !enabled.get<bool>()) {
        return std::nullopt;
    }
    if (!has_supported_collision_shape(object)) return std::nullopt;
    AreaChain chain;
    const auto world = area_object_world_matrix(id, objects, cache, chain);
    if (!world) return std::nullopt;
    const runtime_core::Decomposition parts = runtime_core::mat4_decompose(*world);
    const Vec3f& scale = parts.scale;

    const Json& geometry = member_or_null(components, "geometry");
    static const Json kUnitSize = Json::array({1, 1, 1});
    const Json* size_value = &kUnitSize;
    // The first size present is the one used. A collision size that cannot be read gives no
    // collider and does not fall back to the geometry's size.
    if (collision.is_object() && collision.contains("size")) {
        size_value = &collision["size"];
    } else if (geometry.is_object() && geometry.contains("size")) {
        size_value = &geometry["size"];
    }
    const auto size = read_area_position(*size_value);
    if (!size) return std::nullopt;
    const Vec3f scaled{(*size)[0] * scale[0], (*size)[1] * scale[1], (*size)[2] * scale[2]};
    float radius = 0.0f;
    if (const auto r = area_number(member_or_null(collision, "radius"))) {
        radius = static_cast<float>(*r);
    } else if (const auto g = area_number(member_or_null(geometry, "radius"))) {
        radius = static_cast<float>(*g);
    } else {
        // Without a stated radius, half the unscaled width is taken; dividing by the scale undoes
        // the scaling above, because the scale is applied to the radius below. A width of 2 at
        // scale 3 gives 6 / 3 * 0.5 = 1, and then a radius of 3.
        radius = scaled[0] / scale[0] * 0.5f;
    }
    // A flat or mirrored extent yields no collider. This also drops the result of dividing by a
    // zero scale above.
    if (std::min({scaled[0], scaled[1], scaled[2]}) <= 0.0f) return std::nullopt;
    // The wider of the two horizontal scales counts, so stretching along y does not thicken a
    // sphere or capsule.
    const float r = radius * std::max(scale[0], scale[2]);
    if (!std::isfinite(r) || r <= 0.0f) return std::nullopt;

    AreaBody body;
    const auto shape = as_text(member_or_null(collision, "shape"));
    if (shape && *shape == "sphere") {
        body.shape = Ball{r};
    } else if (shape && *shape == "capsule") {
        // The radius is taken off the half height to leave room for the round ends. A height of 4
        // with radius 0.5 gives 1.5; a height of 1 with the same radius would give 0 and is held
        // at 0.01.
        body.shape = runtime_core::capsule_along_y(std::max(scaled[1] * 0.5f - r, 0.01f), r);
    } else {
        body.shape = Box{{scaled[0] * 0.5f, scaled[1] * 0.5f, scaled[2] * 0.5f}};
    }
    body.pose = runtime_core::Pose{runtime_core::quat_normalize(parts.rotation), parts.translation};
    return body;
}


// The object's collider and its place in the set's indexes, from the list
// and the world matrices cached so far.
void place_object(AreaColliderSet& set, AreaWorldCache& matrices, const std::string& id) {
    // The object must already be in the set, and the cached matrices of it and its ancestors must
    // be current. Each index is either filled or cleared, so placing the same id again after a
    // change leaves no old entry behind. An area stays in area_ids even when it has no collider.
    const Json& object = set.objects.at(id);
    if (auto body = area_body(id, object, set.objects, matrices)) {
        set.bodies.insert_or_assign(id, std::move(*body));
    } else {
        set.bodies.erase(id);
    }
    if (is_area_object(object)) {
        set.area_ids.insert(id);
    } else {
        set.area_ids.erase(id);
    }
    if (is_movable_object(object)) {
        set.movable_ids.insert(id);
    } else {
        set.movable_ids.erase(id);
    }
}

// Whether the scene has an area to evaluate: area_object_ids, from the
// set's index and the automations' targets.
bool scene_has_areas(const Json& state, const AreaColliderSet& colliders) {
    if (!colliders.area_ids.empty()) return true;
    // An automation can make an area of an object that is not one by itself, but it counts only if
    // its target is in this scene.
    for (const std::string& target : area_automation_targets(state)) {
        if (colliders.objects.contains(target)) return true;
    }
    return false;
}

// --- one scene's cache ---------------------------------------------------------

// The objects a transform animation of the scene places, as
// apply_transform_animations picks them, whether or not it can be sampled.
AreaIdSet animation_targets(const Json& state, std::optional<std::string_view> scene, const AreaObjectMap& objects) {
    // Targets are picked without sampling, so an object stays listed even when its animation
    // yields no pose at this moment.
    AreaIdSet targets;
    const Json& animations = member_or_null(state, "animations");
    if (!animations.is_object()) return targets;
    for (const Json& entry : animations) {
        if (!entry.is_object()) continue;
        if (const auto kind = as_text(member_or_null(entry, "kind")); !kind || *kind != "transform") continue;
        // An animation without a scene id applies to whichever scene is asked for; one that names
        // a scene is skipped elsewhere, and also when no scene is given.
        if (const auto only = as_text(member_or_null(entry, "scene_id")); only && (!scene || *scene != *only)) {
            continue;
        }
        const auto target = as_text(member_or_null(entry, "target_object_id"));
        if (target && objects.contains(*target)) targets.emplace(*target);
    }
    return targets;
}

// Besides the document, what decides which objects a scene lists and what
// their records are (whether an object is free in the scene: its item, its
// character's stowage, a spawned record).
void take_basis(AreaSceneCache& cache, const Json& state) {
    // Run-time entries are kept apart from the basis so that a change in them can be followed
    // entry by entry, where a change in the basis forces the scene to be rebuilt.
    cache.basis = StateBasis(state, {"characters", "items", "runtime_spawned"});
    cache.runtime_objects = KeptRuntimeEntries(member_or_null(state, "runtime_objects"));
}

// The scene worked out afresh.
void take_in_scene(AreaSceneCache& cache, const Json& state, std::optional<std::string_view> scene,
                   std::int64_t now) {
    // Rebuilds each part of the cache from the state. Animations are applied before the digests
    // and colliders are made, so both describe the objects where they stand at this time.
    AreaObjectMap objects = effective_objects(state, scene);
    apply_transform_animations(state, scene, objects, now);
    take_basis(cache, state);
    cache.animated = animation_targets(state, scene, objects);
    cache.children.clear();
    cache.digests.clear();
    cache.sum = Lanes{};
    for (const auto& [id, object] : objects) {
        if (const auto parent = as_text(member_or_null(object, "parent_id"))) {
            cache.children[std::string(*parent)].push_back(id);
        }
        const Lanes part = object_lanes(id, object);
        add_lanes(cache.sum, part);
        cache.digests.emplace(id, part);
    }
    cache.colliders = AreaColliderSet{};
    // The list is complete and in its final place before the first collider is made, since a world
    // matrix may need a parent that comes later in the map.
    cache.colliders.objects = std::move(objects);
    cache.matrices.clear();
    for (const auto& [id, object] : cache.colliders.objects) place_object(cache.colliders, cache.matrices, id);
    cache.rules = rules_digest(state);
    cache.membership = AreaMembershipMemo{};
    ++cache.taken_afresh;
}

// The ids and every object below them, through the parents' links.
AreaIdSet with_descendants(const AreaSceneCache& cache, const AreaIdSet& ids) {
    // Walks the children lists with a stack. An id already in the result is not followed again,
    // which ends the walk even if parents form a loop. With b under a and c under b, starting from
    // a gives all three.
    AreaIdSet out;
    std::vector<std::string> pending(ids.begin(), ids.end());
    while (!pending.empty()) {
        std::string id = std::move(pending.back());
        pending.pop_back();
        if (!out.insert(id).second) continue;
        if (const auto found = cache.children.find(id); found != cache.children.end()) {
            pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
    }
    return out;
}

// The link from an object to its parent in the cache's children, moved
// from the parent it had to the one it has now.
void relink_parent(AreaSceneCache& cache, const std::string& id, const Json& was, const Json& now) {
    // Needs the old record, so it must run before the held object is overwritten.
    const auto before = as_text(member_or_null(was, "parent_id"));
    const auto after = as_text(member_or_null(now, "parent_id"));
    if (before == after) return;
    if (before) {
        if (const auto found = cache.children.find(*before); found != cache.children.end()) {
            std::erase(found->second, id);
            if (found->second.empty()) cache.children.erase(found);
        }
    }
    if (after) cache.children[std::string(*after)].push_back(id);
}

// The cached scene brought up to the state: the objects whose run-time
// entries changed (a pose, a gimmick showing or hiding one, a component
// switched) and those animations place now or placed at the last tick,
// taken again with their animations, and the colliders of those that
// changed and of the objects below them. False when anything else changed,
// or an entry may bring an object into the scene: the scene must be taken
// in afresh.
bool bring_up_scene(AreaSceneCache& cache, const Json& state, std::optional<std::string_view> scene,
                    std::int64_t now) {
    // Each return of false comes before the cached objects, digests and colliders are altered; the
    // caller then replaces them through take_in_scene.
    if (!cache.basis.holds(state)) return false;
    const Json& runtime = member_or_null(state, "runtime_objects");
    const auto entries = cache.runtime_objects.changed(runtime);
    if (!entries) return false;
    AreaObjectMap& objects = cache.colliders.objects;
    AreaIdSet candidates;
    for (const ChangedRuntimeEntry& entry : *entries) {
        if (objects.contains(entry.id)) {
            candidates.insert(entry.id);
        } else if (!entry.moved_alone && effective_object(state, scene, entry.id)) {
            // Outside the scene until now, and no longer deleted, perhaps.
            return false;
        }
    }
    AreaIdSet animated = animation_targets(state, scene, objects);
    candidates.insert(animated.begin(), animated.end());
    // Objects animated at the last tick are redone too. When an animation has ended, its target
    // would otherwise keep the last animated pose.
    candidates.insert(cache.animated.begin(), cache.animated.end());
    AreaObjectMap redone;
    for (const std::string& id : candidates) {
        if (!objects.contains(id)) continue;
        const auto object = effective_object(state, scene, id);
        // The object has left the scene, which the piecemeal update does not handle.
        if (!object) return false;
        redone.emplace(id, object->merged());
    }
    apply_transform_animations(state, scene, redone, now);
    AreaIdSet changed;
    for (auto& [id, object] : redone) {
        Json& held = objects.at(id);
        // An object that comes out the same keeps its digest, matrix and collider, so an entry or
        // animation without effect costs no more than this comparison.
        if (json_identical(held, object)) continue;
        if (!json_equal(member_or_null(held, "owner"), member_or_null(object, "owner"))) ++cache.membership.layout;
        // Both the relinking and the digest swap below rely on the old values, so they come before
        // the record is moved in.
        relink_parent(cache, id, held, object);
        Lanes& part = cache.digests.at(id);
        // Swaps one object's share of the sum: with a + b + c held, a changed b leads to a + c and
        // then a + d + c. The reference also updates the stored digest, which the next swap will
        // subtract.
        subtract_lanes(cache.sum, part);
        part = object_lanes(id, object);
        add_lanes(cache.sum, part);
        held = std::move(object);
        changed.insert(id);
    }
    cache.runtime_objects.take(runtime, *entries);
    cache.animated = std::move(animated);
    const AreaIdSet affected = with_descendants(cache, changed);
    // Matrices of the whole affected group go before any object is placed. Dropping them one by
    // one while placing could build a child on its parent's old matrix.
    for (const std::string& id : affected) cache.matrices.erase(id);
    AreaColliderSet& set = cache.colliders;
    for (const std::string& id : affected) {
        if (!objects.contains(id)) continue;
        const auto layout = [&] {
            return std::array{set.bodies.contains(id), set.area_ids.contains(id), set.movable_ids.contains(id),
                              area_enabled(set.objects.at(id))};
        };
        const auto before = layout();
        place_object(set, cache.matrices, id);
        if (layout() != before) ++cache.membership.layout;
        // Listed even when only the pose moved, as the membership memo has to learn of each
        // collider placed again.
        cache.membership.placed.insert(id);
    }
    return true;
}

AreaSceneCache& scene_cache(AreaStepCache& cache, const std::string& key) {
    // A new scene arriving at a full cache drops all the others, so a reference returned earlier
    // must not be used after asking for another key. A known key never clears anything.
    if (!cache.scenes.contains(key) && cache.scenes.size() >= kAreaCacheScenes) cache.scenes.clear();
    return cache.scenes[key];
}

}  // namespace

// Computes from scratch the same value as the sum kept in a scene's cache, so both routes lead to
// the same signature.
std::string area_objects_digest(const AreaObjectMap& objects) {
    Lanes sum{};
    for (const auto& [id, object] : objects) add_lanes(sum, object_lanes(id, object));
    return hex_of(sum);
}

// Matches the signature the step stores only if the objects are given as the step sees them, with
// their transform animations applied.
std::string area_signature(const Json& state, const AreaObjectMap& objects) {
    return signature_of(state, area_objects_digest(objects), rules_digest(state));
}

AreaColliderSet build_area_colliders(AreaObjectMap objects) {
    AreaColliderSet set;
    // Moved in first, because placing an object reads its parents from the set.
    set.objects = std::move(objects);
    AreaWorldCache matrices;
    for (const auto& [id, object] : set.objects) place_object(set, matrices, id);
    return set;
}

bool step_area_physics(Json& state, std::int64_t now) {
    // The cache lives for this call only, so each scene is taken in afresh; repeated steps gain
    // from the overload that keeps one.
    AreaStepCache cache;
    return step_area_physics(cache, state, now);
}

bool step_area_physics(AreaStepCache& cache, Json& state, std::int64_t now) {
    // A state whose status is anything but "open", or has none, is left untouched.
    if (const auto status = as_text(member_or_null(state, "status")); !status || *status != "open") return false;
    if (!areas_present(cache, state)) return false;

    // A set, so a scene shared by several participants is evaluated once. Participants without a
    // scene share the empty entry. The ids are held as strings of their own, since the state is
    // written to while the loop below runs.
    std::set<std::optional<std::string>> scenes;
    if (const Json& participants = member_or_null(state, "participants"); participants.is_object()) {
        for (const Json& p : participants) {
            if (is_true(member_or_null(p, "removed")) || is_true(member_or_null(p, "banned"))) continue;
            const auto scene = participant_scene_id(state, p);
            scenes.emplace(scene ? std::optional<std::string>(*scene) : std::nullopt);
        }
    }

    bool changed = false;
    for (const std::optional<std::string>& scene_id : scenes) {
        const std::optional<std::string_view> scene =
            scene_id ? std::optional<std::string_view>(*scene_id) : std::nullopt;
        const std::string key = area_signature_key(scene);
        AreaSceneCache& prepared = scene_cache(cache, key);
        if (!bring_up_scene(prepared, state, scene, now)) take_in_scene(prepared, state, scene, now);
        // Without areas the scene is passed over before any signature is hashed or stored.
        if (!scene_has_areas(state, prepared.colliders)) continue;
        // Taken before the evaluation, so it describes the state that was evaluated. If the
        // evaluation changes something the signature covers, the next step finds a difference and
        // evaluates again.
        const std::string signature = signature_of(state, hex_of(prepared.sum), prepared.rules);
        if (const auto stored = as_text(member_or_null(member_or_null(state, "_physics_area_signatures"), key));
            stored && *stored == signature) {
            continue;
        }
        Json diagnostics = Json::object();
        const AreaEvaluation done =
            evaluate_scene_areas(state, scene, prepared.colliders, now, diagnostics, apply_external_event,
                                 &prepared.membership);
        // When the evaluation stored something, null is kept in place of the signature. It never
        // equals one, so the next step evaluates the scene again, until a run stores nothing.
        const bool membership_changed = done.applied || done.stored;
        // Settled when the record stands as it was.
        writable_object_member(state, "_physics_area_signatures")[key] = done.stored ? Json() : Json(signature);
        // Recording a signature alone does not count as a change: the step reports true only for
        // diagnostics, applied events or stored membership.
        if (!diagnostics.empty()) {
            state["physics_diagnostics"] = std::move(diagnostics);
            changed = true;
        } else if (membership_changed) {
            changed = true;
        }
    }
    return changed;
}

}  // namespace corvalen::domain
