// The dynamic bodies of a scene that the author's browser may simulate.

#include <array>
#include <vector>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/draft_leases.h"
#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {
namespace {

using IdSet = std::set<std::string, std::less<>>;

Json scene_json(const SceneKey& scene) { return scene ? Json(*scene) : Json(nullptr); }

std::optional<std::string_view> scene_view(const SceneKey& scene) {
    return scene ? std::optional<std::string_view>(*scene) : std::nullopt;
}

// X, its parent, that one's parent, ... through the list: ends after an id
// the list lacks, at an object without a text parent, or before a repeat.
std::vector<std::string_view> chain_of(const EffectiveObjectViews& objects, std::string_view id) {
    std::vector<std::string_view> chain;
    std::optional<std::string_view> current = id;
    while (current) {
        for (std::string_view seen : chain) {
            if (seen == *current) return chain;
        }
        chain.push_back(*current);
        const auto found = objects.find(*current);
        if (found == objects.end()) break;
        current = as_text(found->second.member("parent_id"));
    }
    return chain;
}

IdSet pinned_ids(const Json& state, std::int64_t now) {
    IdSet pinned;
    if (const Json& leases = member_or_null(state, "leases"); leases.is_object()) {
        for (const auto& [id, lease] : leases.items()) {
            if (!is_lease_active(lease, now)) continue;
            const Json& targets = member_or_null(lease, "object_ids");
            if (!targets.is_array()) continue;
            for (const Json& target : targets) {
                if (target.is_string()) pinned.insert(target.get<std::string>());
            }
        }
    }
    if (const Json& animations = member_or_null(state, "animations"); animations.is_object()) {
        for (const auto& [key, animation] : animations.items()) {
            const Json& playing = member_or_null(animation, "playing");
            if (playing.is_boolean() && !playing.get<bool>()) continue;
            const auto target = as_text(member_or_null(animation, "target_object_id"));
            pinned.insert(target ? std::string(*target) : key);
        }
    }
    return pinned;
}

// The pinned ids with every ancestor and descendant of a pinned object.
IdSet pinned_family(const EffectiveObjectViews& objects, IdSet pinned) {
    if (pinned.empty() || objects.empty()) return pinned;
    IdSet family = pinned;
    for (const auto& [id, object] : objects) {
        const auto chain = chain_of(objects, id);
        if (pinned.contains(id)) {
            for (std::string_view link : chain) family.insert(std::string(link));
            continue;
        }
        for (std::string_view link : chain) {
            if (pinned.contains(link)) {
                family.insert(std::string(id));
                break;
            }
        }
    }
    return family;
}

SceneKey fallback_scene(const Json& state) {
    if (auto first = sorted_scene_presets(member_or_null(state, "document"))) return first;
    if (const auto active = as_text(member_or_null(state, "active_scene_id"))) return std::string(*active);
    return std::nullopt;
}

SceneKey scene_of(const EffectiveObjectViews& objects, const std::vector<std::string_view>& chain, const SceneKey& fallback) {
    for (std::string_view link : chain) {
        const auto found = objects.find(link);
        if (found == objects.end()) break;
        if (const auto scene = as_text(found->second.member("scene_id"))) return std::string(*scene);
    }
    return fallback;
}

bool is_body_candidate(const EffectiveObject& object) {
    if (is_true(object.member("item_dropping"))) return true;
    return as_text(member_or_null(object.component("physics"), "body_type")) == "dynamic";
}

bool is_collider(const EffectiveObject& object) {
    const Json& collision = object.component("collision");
    if (!collision.is_object()) return false;
    const Json& enabled = member_or_null(collision, "enabled");
    return !(enabled.is_boolean() && !enabled.get<bool>());
}

const Json& object_audience(const Json& object) {
    return member_or_null(member_or_null(member_or_null(object, "components"), "visibility"), "audience");
}

Json reduced_object(const EffectiveObject& object) {
    return Json::object({{"audience", member_or_null(object.component("visibility"), "audience")},
                         {"owner", object.member("owner")},
                         {"parent_id", object.member("parent_id")},
                         {"transform", object.member("transform")}});
}

bool public_audience(const Json& audience) { return audience_scope_kind(audience) == AudienceScopeKind::All; }

std::shared_ptr<const PhysicsVisibility> visibility_of(const Json& state, const EffectiveObjectViews& objects,
                                                       IdSet ids) {
    auto visibility = std::make_shared<PhysicsVisibility>();
    const Json& spawned = member_or_null(state, "runtime_spawned");
    const Json& authored = member_or_null(member_or_null(state, "document"), "objects");
    for (const std::string& id : ids) {
        const auto found = objects.find(id);
        const Json* source = find_member(spawned, id);
        if (source == nullptr) source = find_member(authored, id);
        if (found == objects.end() || source == nullptr) {
            visibility->incomplete = true;
            continue;
        }
        const Json& owner = found->second.member("owner");
        const Json& audience = member_or_null(found->second.component("visibility"), "audience");
        const Json& record_audience = object_audience(*source);
        visibility->owners.emplace(id, owner);
        if (!public_audience(audience) || !public_audience(record_audience)) {
            visibility->restricted.push_back(
                {id, record_audience, member_or_null(*source, "owner"), audience, owner});
        }
    }
    visibility->ids = std::move(ids);
    return visibility;
}

void add_chain(IdSet& ids, const std::vector<std::string_view>& chain) {
    for (std::string_view link : chain) ids.insert(std::string(link));
}

BodiesBasis basis_of(const Json& state, IdSet pinned, std::vector<BodiesBasis::Candidate> candidates) {
    // Besides the document and the run-time entries, what decides a
    // scene's bodies: spawned objects, items and characters (whether an
    // object is free in the scene) and the active scene (the fallback of
    // objects without one). The animations, like the leases, only pin
    // their objects: a change of the pinned objects is worked out from the
    // candidates, so that a door a timeline slides does not make every
    // body of the scene be found again.
    return BodiesBasis{StateBasis(state, {"active_scene_id", "characters", "items", "runtime_spawned"}),
                       KeptRuntimeEntries(member_or_null(state, "runtime_objects")), std::move(pinned), std::move(candidates)};
}

// The bodies among the candidates once `pinned` pins its objects, each
// with its ancestors and descendants: as pinned_family over the scene's
// objects finds them. A pinned object of the scene is free there, so every
// ancestor of it is an object of the scene too.
IdSet unpinned_bodies(const Json& state, const SceneKey& scene, const std::vector<BodiesBasis::Candidate>& candidates,
                      const IdSet& pinned) {
    IdSet family = pinned;
    FreeSceneObjects free(state, scene_view(scene));
    for (const std::string& id : pinned) {
        if (!free.contains(id)) continue;
        std::string current = id;
        while (const auto object = effective_object(state, scene_view(scene), current)) {
            const auto parent = as_text(object->member("parent_id"));
            if (!parent || !family.insert(std::string(*parent)).second) break;
            current = std::string(*parent);
        }
    }
    IdSet bodies;
    for (const BodiesBasis::Candidate& candidate : candidates) {
        if (!candidate.unpinned_body || family.contains(candidate.id)) continue;
        bool below_pinned = false;
        for (const std::string& link : candidate.chain) below_pinned = below_pinned || pinned.contains(link);
        if (!below_pinned) bodies.insert(candidate.id);
    }
    return bodies;
}

// The paths of an object's run-time entry that the bodies of a scene are
// decided from: whether it is in the scene (effective_object_views), a
// body candidate, a collider, carried by a dropped item, where it hangs,
// and what a participant must see of it. An entry changed elsewhere (a
// banner a gimmick shows) leaves the bodies as they were.
constexpr std::array<std::string_view, 10> kPlacingBodies = {
    "components.character_entity", "components.collision", "components.physics", "components.visibility.audience",
    "deleted", "item_drop_origin", "item_dropping", "owner", "parent_id", "scene_id"};

// Whether object `id`'s run-time entry, `kept` as the bodies last saw it
// and the state's now, decides the bodies alike: read over its record (as
// whether it is free in the scene reads it) and over its record with the
// scene's preset laid on (as every other read does).
bool places_bodies_alike(const Json& state, const SceneKey& scene, const Json& kept, const std::string& id) {
    static const Json kNoEntry = Json::object();
    const Json* record = find_member(member_or_null(state, "runtime_spawned"), id);
    if (record == nullptr) record = find_member(member_or_null(member_or_null(state, "document"), "objects"), id);
    if (record == nullptr) return false;
    const Json* was = find_member(kept, id);
    const Json* now = find_member(member_or_null(state, "runtime_objects"), id);
    const Json& before = was != nullptr ? *was : kNoEntry;
    const Json& after = now != nullptr ? *now : kNoEntry;
    if (!runtime_entries_agree_on(*record, before, after, kPlacingBodies)) return false;
    const Json* preset = scene ? find_member(member_or_null(member_or_null(member_or_null(member_or_null(state, "document"),
                                                                                          "scene_presets"),
                                                                            *scene),
                                                              "object_overrides"),
                                             id)
                               : nullptr;
    if (preset == nullptr || !preset->is_object()) return true;
    return runtime_entries_agree_on(EffectiveObject(*record, preset, nullptr).merged(), before, after, kPlacingBodies);
}

// The scene's cached bodies, when nothing that decided them changed but
// run-time entries in what places no body (a carried object's transform, a
// banner shown): the reduced records of those objects are read again. None
// otherwise, and while an item is being dropped (its fall limit reads the
// spawn point, which may have moved).
std::shared_ptr<PhysicsBodies> reused_bodies(HostPhysics& physics, const Json& state, const SceneKey& scene,
                                             const IdSet& pinned) {
    const auto cached = physics.body_cache.find(scene);
    const auto basis = physics.body_bases.find(scene);
    if (cached == physics.body_cache.end() || basis == physics.body_bases.end()) return nullptr;
    if (cached->second->item_drops.fall_limit) return nullptr;
    if (!basis->second.state.holds(state)) return nullptr;
    const Json& runtime = member_or_null(state, "runtime_objects");
    const auto changed = basis->second.runtime_objects.changed(runtime);
    if (!changed) return nullptr;
    std::vector<std::string> moved;
    moved.reserve(changed->size());
    for (const ChangedRuntimeEntry& entry : *changed) {
        if (!entry.moved_alone && !places_bodies_alike(state, scene, basis->second.runtime_objects.entries(), entry.id)) {
            return nullptr;
        }
        moved.push_back(entry.id);
    }
    // A record no one holds but the cache changes in place: a copy would
    // cost every body's reduced object for every new revision (each move
    // of a carried crate, each step of a timeline).
    auto bodies = cached->second.use_count() == 1 ? cached->second : std::make_shared<PhysicsBodies>(*cached->second);
    if (basis->second.pinned != pinned) {
        bodies->object_ids = unpinned_bodies(state, scene, basis->second.candidates, pinned);
        basis->second.pinned = pinned;
        // The reduced objects are the bodies': a body pinned now has none,
        // one let go gets its own.
        std::erase_if(bodies->objects, [&](const auto& entry) { return !bodies->object_ids.contains(entry.first); });
        for (const std::string& id : bodies->object_ids) {
            if (bodies->objects.contains(id)) continue;
            const auto object = effective_object(state, scene_view(scene), id);
            if (!object) return nullptr;
            bodies->objects.emplace(id, reduced_object(*object));
        }
    }
    for (const std::string& id : moved) {
        const auto reduced = bodies->objects.find(id);
        if (reduced == bodies->objects.end()) continue;
        const auto object = effective_object(state, scene_view(scene), id);
        if (!object) return nullptr;
        reduced->second = reduced_object(*object);
    }
    basis->second.runtime_objects.take(runtime, *changed);
    return bodies;
}

}  // namespace

std::string physics_revision_key(const Json& state, const SceneKey& scene, std::int64_t now) {
    Json leases = Json::array();
    if (const Json& records = member_or_null(state, "leases"); records.is_object()) {
        for (const auto& [id, lease] : records.items()) {
            if (is_lease_active(lease, now)) leases.push_back(Json::array({id, lease}));
        }
    }
    return json_sha256(Json::object({{"authoring", member_or_null(state, "authoring_revision")},
                                     {"epoch", member_or_null(state, "state_epoch")},
                                     {"leases", std::move(leases)},
                                     {"revision", member_or_null(state, "_browser_physics_revision")},
                                     {"scene", scene_json(scene)},
                                     {"status", member_or_null(state, "status")}}));
}

std::shared_ptr<const PhysicsBodies> physics_bodies(HostPhysics& physics, const Json& state, const SceneKey& scene,
                                                    std::int64_t now, const DocumentRules& rules) {
    std::string revision = physics_revision_key(state, scene, now);
    if (const auto cached = physics.body_cache.find(scene);
        cached != physics.body_cache.end() && cached->second->revision == revision) {
        return cached->second;
    }
    IdSet pinned = pinned_ids(state, now);
    if (auto bodies = reused_bodies(physics, state, scene, pinned)) {
        bodies->revision = std::move(revision);
        physics.body_cache.insert_or_assign(scene, bodies);
        return bodies;
    }
    // Read in place: a large world's objects are many, and the bodies
    // keep only the few members the decision and its checks read.
    const EffectiveObjectViews objects = effective_object_views(state, scene_view(scene));
    const IdSet family = pinned_family(objects, pinned);
    auto bodies = std::make_shared<PhysicsBodies>();
    bodies->item_drops = item_drop_data(state, scene_view(scene), objects, rules);
    const SceneKey fallback = fallback_scene(state);
    std::vector<BodiesBasis::Candidate> candidates;
    IdSet visibility_ids;
    for (const auto& [id, object] : objects) {
        if (is_body_candidate(object)) {
            const auto chain = chain_of(objects, id);
            const bool unpinned_body =
                !bodies->item_drops.carried_ids.contains(id) && scene_of(objects, chain, fallback) == scene;
            if (unpinned_body && !family.contains(id)) bodies->object_ids.insert(std::string(id));
            candidates.push_back(BodiesBasis::Candidate{std::string(id), {chain.begin(), chain.end()}, unpinned_body});
            add_chain(visibility_ids, chain);
        } else if (bodies->item_drops.carried_ids.contains(id) || is_collider(object)) {
            add_chain(visibility_ids, chain_of(objects, id));
        }
    }
    // Only the objects a check reads: the bodies, and what a participant
    // must see to take part.
    for (const std::string& id : bodies->object_ids) {
        if (const auto found = objects.find(id); found != objects.end()) {
            bodies->objects.emplace(id, reduced_object(found->second));
        }
    }
    bodies->visibility = visibility_of(state, objects, std::move(visibility_ids));
    // The key reads nothing the walk above changed.
    bodies->revision = std::move(revision);
    bodies->scene_id = scene;
    if (physics.body_cache.size() >= kBodyCacheScenes) {
        physics.body_cache.clear();
        physics.body_bases.clear();
    }
    physics.body_cache.insert_or_assign(scene, bodies);
    physics.body_bases.insert_or_assign(scene, basis_of(state, std::move(pinned), std::move(candidates)));
    return bodies;
}

bool physics_bodies_visible_to(const PhysicsBodies& bodies, const Json& state, std::string_view identity) {
    auto found = find_participant(state, identity);
    if (!found) return false;
    const Json& viewer = **found;
    const PhysicsVisibility* visibility = bodies.visibility.get();
    if (visibility == nullptr || visibility->ids.empty()) return true;
    if (visibility->incomplete) return false;
    for (const PhysicsVisibility::Restricted& object : visibility->restricted) {
        if (!audience_can_see(object.record_audience, viewer, object.record_owner)) return false;
        if (!audience_can_see(object.audience, viewer, object.owner)) return false;
    }
    // The access entries as they stand now: an entry is set without a new
    // set of bodies.
    const Json& acl = member_or_null(state, "resource_acl");
    if (!acl.is_object()) return true;
    constexpr std::string_view kObjectKey = "object:";
    for (const auto& [key, rule] : acl.items()) {
        if (rule.is_null() || !std::string_view(key).starts_with(kObjectKey)) continue;
        const auto owner = visibility->owners.find(std::string_view(key).substr(kObjectKey.size()));
        if (owner != visibility->owners.end() && !audience_can_see(rule, viewer, owner->second)) return false;
    }
    return true;
}

}  // namespace corvalen::domain
