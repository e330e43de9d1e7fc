// The physics authority: per scene, the one ready participant whose browser
// simulates the dynamic bodies.

#include <algorithm>
#include <tuple>
#include <vector>

#include "corvalen/domain/host_physics.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {
namespace {

// Compared by key(), smallest first. not_gm leads because false sorts before true: a gm named
// "zed" gives (false, "zed") and beats a player named "amy" at (true, "amy"). choose() fills the
// members by position, so their order here must match.
struct Candidate {
    bool not_gm = true;
    std::string identity;
    std::string participant_id;
    std::string signature;

    // A tuple of references into this candidate, so it must not outlive the candidate.
    auto key() const { return std::tie(not_gm, identity, participant_id, signature); }
};

SceneKey scene_key_of(const Json& state, const Json& participant) {
    const auto scene = participant_scene_id(state, participant);
    return scene ? SceneKey(std::string(*scene)) : std::nullopt;
}

// A missing epoch reads as 0, so it matches reports made for epoch 0.
std::uint64_t epoch_of(const Json& state) { return as_unsigned(member_or_null(state, "state_epoch")).value_or(0); }

// A report ends at the very moment expires_at names. Eligibility is tested against the scene the
// report was made for, so a participant who has since changed scene loses it.
void prune_ready_reports(HostPhysics& physics, const Json& state, std::int64_t now) {
    std::erase_if(physics.ready_reports, [&](const auto& entry) {
        return entry.second.expires_at <= now || !physics_eligible(state, entry.first, entry.second.scene_id);
    });
}

// Takes the smallest key among the reports that fit these bodies, so the same reports and state
// give the same choice whatever order they are stored in. None when no report fits.
std::optional<Candidate> choose(const HostPhysics& physics, const Json& state, const PhysicsBodies& bodies) {
    std::optional<Candidate> best;
    const std::uint64_t epoch = epoch_of(state);
    for (const auto& [identity, report] : physics.ready_reports) {
        // A report for another revision or epoch is passed over but stays stored until pruning
        // drops it.
        if (report.scene_id != bodies.scene_id || report.revision != bodies.revision || report.state_epoch != epoch) {
            continue;
        }
        if (!physics_bodies_visible_to(bodies, state, identity)) continue;
        auto found = find_participant(state, identity);
        if (!found) continue;
        const Json& participant = **found;
        const auto id = as_text(member_or_null(participant, "id"));
        if (!id) continue;
        // The signature digests role, capabilities and presence generation. A change in one of
        // them makes refresh_physics_authority replace the authority even when the same
        // participant is chosen again.
        Candidate candidate{as_text(member_or_null(participant, "role")) != "gm", identity, std::string(*id),
                            json_sha256(Json::array({member_or_null(participant, "role"),
                                                     member_or_null(participant, "capabilities"),
                                                     member_or_null(participant, "presence_generation")}))};
        if (!best || candidate.key() < best->key()) best = std::move(candidate);
    }
    return best;
}

}  // namespace

bool physics_eligible(const Json& state, std::string_view identity, const SceneKey& scene) {
    auto found = find_participant(state, identity);
    if (!found) return false;
    const Json& participant = **found;
    if (!is_true(member_or_null(participant, "connected")) || !is_true(member_or_null(participant, "ready"))) {
        return false;
    }
    if (as_text(member_or_null(participant, "role")) == "spectator") return false;
    if (!member_or_null(participant, "pending_teleport").is_null()) return false;
    // Two empty keys compare equal, so a participant without a scene is eligible for the sceneless
    // key.
    if (scene_key_of(state, participant) != scene) return false;
    if (session_status(state) != SessionStatus::Open) return false;
    return any_participant_in_scene(state, scene ? std::optional<std::string_view>(*scene) : std::nullopt);
}

void refresh_physics_authority(HostPhysics& physics, const Json& state, const PhysicsBodies& bodies,
                               std::int64_t now) {
    // Pruning covers the reports of every scene, and must come before choose(), which tests
    // neither expiry nor eligibility.
    prune_ready_reports(physics, state, now);
    auto choice = choose(physics, state, bodies);
    if (!choice || bodies.object_ids.empty()) {
        physics.authorities.erase(bodies.scene_id);
        return;
    }
    // An unchanged holder keeps its generation, so refreshing again does not look like a change to
    // refresh_physics_authorities.
    if (const auto held = physics.authorities.find(bodies.scene_id);
        held != physics.authorities.end() && held->second.identity == choice->identity &&
        held->second.bodies_revision == bodies.revision && held->second.signature == choice->signature) {
        return;
    }
    physics.authorities.insert_or_assign(
        bodies.scene_id, PhysicsAuthority{std::move(choice->identity), std::move(choice->participant_id),
                                          bodies.revision, std::move(choice->signature),
                                          new_prefixed_id("physics"), 0});
}

// True when a scene gained, lost or replaced its authority, seen by comparing the generations
// before and after.
bool refresh_physics_authorities(HostPhysics& physics, const Json& state, std::int64_t now,
                                 const DocumentRules& rules) {
    const auto before = authority_generations(physics);
    // The keys are copied first because the refresh below inserts into and erases from
    // physics.authorities. Scenes that hold an authority are included even when everyone has left,
    // so that it gets erased.
    std::set<SceneKey> scenes;
    for (const auto& [scene, authority] : physics.authorities) scenes.insert(scene);
    if (const Json& participants = member_or_null(state, "participants"); participants.is_object()) {
        for (const auto& [id, participant] : participants.items()) scenes.insert(scene_key_of(state, participant));
    }
    for (const SceneKey& scene : scenes) {
        const auto bodies = physics_bodies(physics, state, scene, now, rules);
        refresh_physics_authority(physics, state, *bodies, now);
    }
    return authority_generations(physics) != before;
}

std::map<SceneKey, std::string> authority_generations(const HostPhysics& physics) {
    std::map<SceneKey, std::string> generations;
    for (const auto& [scene, authority] : physics.authorities) generations.emplace(scene, authority.generation);
    return generations;
}

}  // namespace corvalen::domain
