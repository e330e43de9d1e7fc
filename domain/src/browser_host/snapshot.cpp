// The author's view of the trial play.

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "corvalen/domain/browser_host.h"
#include "corvalen/domain/lighting_bake.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/session_projection.h"

namespace corvalen::domain {

namespace {

bool same_state(const std::weak_ptr<const Json>& held, const std::shared_ptr<const Json>& state) {
    return !held.owner_before(state) && !state.owner_before(held) && !held.expired();
}

// The identity's projection of the state, copied from the last one when
// nothing it reads has changed since: a copy costs a part of the projection.
// A view is kept only once a second ask finds the state as the first left
// it, so a play whose state changes between asks never pays for the copy.
std::expected<ProjectedView, DomainError> project_for_host(BrowserHost& host, std::string_view identity) {
    HostViewCache& cached = host.last_view;
    const bool unchanged = same_state(cached.state, host.state) && cached.state_writes == host.state_writes &&
                           cached.identity == identity;
    if (unchanged && cached.view) return *cached.view;
    auto view = project_session_in_place(*host.state, identity, host.object_cache.get());
    if (!view) return view;
    host.last_view = HostViewCache{host.state, host.state_writes, std::string(identity),
                                   unchanged ? std::optional<ProjectedView>(*view) : std::nullopt};
    return view;
}

// What the bake reads of the leases: the objects each one holds.
Json leased_objects(const Json& state) {
    Json objects = Json::object();
    const Json& leases = member_or_null(state, "leases");
    if (leases.is_object()) {
        for (const auto& [key, lease] : leases.items()) objects[key] = member_or_null(lease, "object_ids");
    }
    return objects;
}

// The objects the leases of `leased` (leased_objects) hold.
std::set<std::string> lease_held_objects(const Json& leased) {
    std::set<std::string> ids;
    for (const auto& [key, objects] : leased.items()) {
        if (!objects.is_array()) continue;
        for (const Json& id : objects) {
            if (const auto text = as_text(id)) ids.emplace(*text);
        }
    }
    return ids;
}

// Whether the leases going from `before` to `now` (leased_objects) leave
// the bake key as it was: they took or let go of only objects the bake never
// takes whatever the session does with them (a crate grabbed and put down).
bool leases_leave_bake_key(const Json& state, const Json& before, const Json& now) {
    if (json_identical(before, now)) return true;
    const auto held_before = lease_held_objects(before);
    const auto held_now = lease_held_objects(now);
    std::vector<std::string> changed;
    std::set_symmetric_difference(held_before.begin(), held_before.end(), held_now.begin(), held_now.end(),
                                  std::back_inserter(changed));
    return lighting_bake_never_takes(state, changed);
}

// The active scene's bake key, from the last one worked out for the scene
// while everything it reads is as it was: the document, the spawned objects
// and what makes an object move (the animations' targets, items, the
// objects of leases) or hides it (the access list), and the objects'
// run-time entries but for those of objects the session moves (a carried
// crate, a sliding gate), which the bake passes over.
std::optional<std::string> lighting_bake_key_of(BrowserHost& host, const std::string& active) {
    const Json& state = *host.state;
    const Json& runtime = member_or_null(state, "runtime_objects");
    auto& stored = host.lighting_bake_bases[active];
    Json leased = leased_objects(state);
    Json animated = lighting_bake_animation_targets(state);
    if (stored.basis.holds(state) && json_identical(stored.animation_targets, animated) &&
        leases_leave_bake_key(state, stored.leased_objects, leased)) {
        stored.leased_objects = leased;
        const auto moved = stored.runtime_objects.moved(runtime);
        if (moved && lighting_bake_passes_over(state, *moved)) {
            stored.runtime_objects.take(runtime, *moved);
            return stored.key;
        }
        // An entry the bake takes changed (a banner a gimmick showed): the
        // key is worked out again, and the kept entries take in those that
        // changed, not a copy of every entry (a settled world's bodies).
        if (const auto changed = stored.runtime_objects.changed(runtime)) {
            stored.runtime_objects.take(runtime, *changed);
            stored.key = compute_lighting_bake_key(state, active);
            return stored.key;
        }
    }
    stored = BrowserHost::BakeKeyBasis{StateBasis(state, {"id", "items", "resource_acl", "runtime_spawned"}),
                                       KeptRuntimeEntries(runtime), std::move(leased), std::move(animated),
                                       compute_lighting_bake_key(state, active)};
    return stored.key;
}

}  // namespace

std::expected<Json, DomainError> host_snapshot(BrowserHost& host, std::string_view identity, std::int64_t now) {
    auto projected = host_snapshot_in_place(host, identity, now);
    if (!projected) return std::unexpected(std::move(projected.error()));
    return materialize_view(std::move(*projected));
}

std::expected<ProjectedView, DomainError> host_snapshot_in_place(BrowserHost& host, std::string_view identity,
                                                                 std::int64_t now) {
    const Json& state = *host.state;
    auto projected = project_for_host(host, identity);
    if (!projected) return projected;
    projected->source = host.state;
    Json* view = &projected->view;
    const std::string active(as_text(member_or_null(*view, "active_scene_id")).value_or(""));
    auto cached = host.lighting_bake_keys.find(active);
    if (cached == host.lighting_bake_keys.end()) {
        cached = host.lighting_bake_keys.emplace(active, lighting_bake_key_of(host, active)).first;
    }
    if (cached->second) (*view)["lighting_bake_key"] = *cached->second;

    auto found = find_participant(state, identity);
    if (!found) return std::unexpected(found.error());
    const auto scene = participant_scene_id(state, **found);
    const auto bodies =
        physics_bodies(host.physics, state, scene ? SceneKey(std::string(*scene)) : std::nullopt, now, host.rules);
    refresh_physics_authority(host.physics, state, *bodies, now);
    const bool visible = physics_bodies_visible_to(*bodies, state, identity);
    const auto authority = host.physics.authorities.find(bodies->scene_id);
    const bool shown = visible && authority != host.physics.authorities.end();

    Json object_ids = Json::array();
    if (visible) {
        for (const std::string& id : bodies->object_ids) object_ids.push_back(id);
    }
    (*view)["physics"] =
        Json::object({{"authority_participant_id", shown ? Json(authority->second.participant_id) : Json(nullptr)},
                      {"generation", shown ? Json(authority->second.generation) : Json(nullptr)},
                      {"object_ids", std::move(object_ids)},
                      {"revision", bodies->revision},
                      {"scene_id", bodies->scene_id ? Json(*bodies->scene_id) : Json(nullptr)}});
    return projected;
}

}  // namespace corvalen::domain
