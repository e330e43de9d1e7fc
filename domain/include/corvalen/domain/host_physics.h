#pragma once
// The physics of the author's trial play: the objects of one scene as they
// stand now, the dynamic bodies the author's browser may simulate, the one
// participant per scene that simulates them (the authority), and the checks
// of what the browser reports back.
//
// Everything here reads the session state as the session rules write it: a
// member of an unexpected kind counts as absent, and nothing but the
// physics update fails on odd values.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/kept_runtime_entries.h"
#include "corvalen/domain/state_basis.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// No scene (the objects and participants outside every scene) or a scene
// id; no scene sorts before every id.
using SceneKey = std::optional<std::string>;

// Object id -> an owned, merged copy of the object, ids in byte order.
using ObjectList = std::map<std::string, Json, std::less<>>;

// --- effective objects -----------------------------------------------------

// The objects of `scene` (none: the objects of no scene) as they stand now:
// the document's objects, then the spawned ones (a spawned object replaces an
// authored one of the same id), each with the scene preset's override and
// then its `runtime_objects` entry laid over it, deleted ones left out.
// Which objects take part is decided on the state before any override.
// Pure; never fails.
ObjectList effective_objects(const Json& state, std::optional<std::string_view> scene);

// One object of effective_objects read where it is stored, without the
// copy: a member from the object's `runtime_objects` entry, else from the
// scene preset's override (its components one by one), else from the
// record. A record that is no JSON object has no members. Points into the
// state, which must outlive it unchanged.
class EffectiveObject {
public:
    EffectiveObject(const Json& record, const Json* scene_override, const Json* runtime)
        : record_(&record), override_(scene_override), runtime_(runtime) {}
    // Any member but "components", as the merged object holds it (null when
    // it has none).
    const Json& member(std::string_view key) const;
    // The component of that name, as the merged object's "components" holds
    // it (null when it has none).
    const Json& component(std::string_view name) const;
    // The owned, merged copy effective_objects lists.
    Json merged() const;

private:
    const Json* record_;
    const Json* override_;
    const Json* runtime_;
};

// effective_objects as views: the same objects, in the same order.
using EffectiveObjectViews = std::map<std::string_view, EffectiveObject, std::less<>>;
EffectiveObjectViews effective_object_views(const Json& state, std::optional<std::string_view> scene);
// The view of one object of effective_objects, whose place in the scene was
// decided before (no check that it is free in the scene); none when the
// state holds no such object or it is deleted.
std::optional<EffectiveObject> effective_object(const Json& state, std::optional<std::string_view> scene,
                                                std::string_view id);

// --- item drops --------------------------------------------------------------

// How far below the scene's spawn height a dropped item may fall before it
// counts as out of the world.
inline constexpr double kItemFallMargin = 20.0;

struct ItemDropData {
    // Absent while no object of the scene has been dropped.
    std::optional<double> fall_limit;
    // Descendants of the dropping items: they ride along with their item.
    std::set<std::string, std::less<>> carried_ids;
};

ItemDropData item_drop_data(const Json& state, std::optional<std::string_view> scene, const ObjectList& objects,
                            const DocumentRules& rules);
ItemDropData item_drop_data(const Json& state, std::optional<std::string_view> scene,
                            const EffectiveObjectViews& objects, const DocumentRules& rules);

// After an applied physics update: settles the reported items that fell
// below the fall limit, ends the drop of those reported asleep above it,
// and raises `_browser_physics_revision` once when it changed anything.
// `ids` are the update's object ids in byte order. A failure (a world matrix
// that cannot be composed, a settlement refused) stops at once; callers
// that must not keep a half-settled state run it on a copy.
std::expected<bool, DomainError> settle_item_drops(const ItemDropData& drops, Json& state,
                                                   const std::set<std::string, std::less<>>& ids,
                                                   const DocumentRules& rules);

// --- bodies ------------------------------------------------------------------

// What a participant must be allowed to see to take part in a scene's
// physics: the bodies, the colliders and everything above them. Worked out
// with the bodies and shared, unchanged, by the bodies the cache takes from
// them, so that a new revision (an animation, a lease) copies none of a
// large world's colliders and a check reads only the objects whose
// audience is not everyone's and the access entries there are.
struct PhysicsVisibility {
    std::set<std::string, std::less<>> ids;
    // Object id -> the owner its access entry is judged against.
    std::map<std::string, Json, std::less<>> owners;
    // The objects whose record's audience or effective audience is not
    // everyone's, in id order.
    struct Restricted {
        std::string id;
        Json record_audience;
        Json record_owner;
        Json audience;
        Json owner;
    };
    std::vector<Restricted> restricted;
    // An object the list or the records lack: nobody may take part.
    bool incomplete = false;
};

// Shared by the cache and every caller, read-only to them; only the cache,
// while it alone holds one, brings it up to date in place.
struct PhysicsBodies {
    ItemDropData item_drops;
    // json_sha256 of every input of the decision (physics_revision_key).
    std::string revision;
    SceneKey scene_id;
    // Object id -> {"audience", "owner", "parent_id", "transform"}, for the
    // objects of `object_ids`.
    std::map<std::string, Json, std::less<>> objects;
    // Objects a participant must be allowed to see to take part; none
    // without a visibility.
    std::shared_ptr<const PhysicsVisibility> visibility;
    // The dynamic bodies of the scene.
    std::set<std::string, std::less<>> object_ids;
};

struct ReadyReport {
    std::string revision;
    SceneKey scene_id;
    std::uint64_t state_epoch = 0;
    std::int64_t expires_at = 0;
};

struct PhysicsAuthority {
    std::string identity;
    std::string participant_id;
    std::string bodies_revision;
    // Digest of the participant's role, capabilities and presence generation.
    std::string signature;
    std::string generation;
    std::uint64_t last_sequence = 0;
};

// How long a ready report stays a candidate after it was accepted.
inline constexpr std::int64_t kReadyReportLifetimeMs = 6000;
// Scenes whose bodies are kept at once; a further scene empties the cache.
inline constexpr std::size_t kBodyCacheScenes = 8;

// What a scene's cached bodies were decided from besides the objects'
// records: the document and the state's sections the decision reads, the
// run-time entries and the pinned objects.
struct BodiesBasis {
    StateBasis state;
    KeptRuntimeEntries runtime_objects;
    std::set<std::string, std::less<>> pinned;
    // Each object that may be a body: its chain of parents (itself first)
    // and whether it is one when nothing pins it (not carried by an item,
    // in the scene). A change of the pinned objects alone is worked out
    // from these.
    struct Candidate {
        std::string id;
        std::vector<std::string> chain;
        bool unpinned_body = false;
    };
    std::vector<Candidate> candidates;
};

struct HostPhysics {
    std::map<std::string, ReadyReport, std::less<>> ready_reports;  // by identity
    std::map<SceneKey, PhysicsAuthority> authorities;
    // Handed out as read-only; a record only the cache holds may be brought
    // up to date in place.
    std::map<SceneKey, std::shared_ptr<PhysicsBodies>> body_cache;
    std::map<SceneKey, BodiesBasis> body_bases;
};

// json_sha256 of {"authoring", "epoch", "leases" (active ones, [id, record]
// in id order), "revision" (`_browser_physics_revision`), "scene", "status"}.
std::string physics_revision_key(const Json& state, const SceneKey& scene, std::int64_t now);

// The scene's bodies, from the cache while its revision key is unchanged.
std::shared_ptr<const PhysicsBodies> physics_bodies(HostPhysics& physics, const Json& state, const SceneKey& scene,
                                                    std::int64_t now, const DocumentRules& rules);

// Whether the identity's participant may see every object of
// `visibility_ids` (true when there is none); false when it resolves to no
// participant.
bool physics_bodies_visible_to(const PhysicsBodies& bodies, const Json& state, std::string_view identity);

// --- authority ---------------------------------------------------------------

// Connected, ready, not a spectator, not teleporting, in `scene`, the
// session open and someone in the scene.
bool physics_eligible(const Json& state, std::string_view identity, const SceneKey& scene);

// Prunes the ready reports and picks the scene's authority from the rest (a
// GM first, then the smallest identity); keeps the generation while the
// choice, the bodies' revision and the participant's signature hold.
void refresh_physics_authority(HostPhysics& physics, const Json& state, const PhysicsBodies& bodies,
                               std::int64_t now);

// Every scene with an authority or a participant; true when a generation
// appeared, went or changed.
bool refresh_physics_authorities(HostPhysics& physics, const Json& state, std::int64_t now,
                                 const DocumentRules& rules);

std::map<SceneKey, std::string> authority_generations(const HostPhysics& physics);

// --- reports from the browser ------------------------------------------------

// Most bodies one physics update may carry.
inline constexpr std::size_t kMaxPhysicsUpdateObjects = 256;

// Checks every entry of an update against the bodies (first failure in id
// order), writes the accepted values into `runtime_objects`, then settles
// the item drops among them. Nothing is written when a check fails; a
// failure of the settling leaves the writes in place, so a caller that must
// not keep them works on a copy.
std::expected<bool, DomainError> apply_physics_snapshot(const PhysicsBodies& bodies, Json& state,
                                                        const Json& objects, const DocumentRules& rules);

// Each common position holds a positive number in `a` within 0.001 % (at
// least 0.00001) of `b`'s.
bool nearly_equal_number_arrays(const Json& a, const Json& b);

}  // namespace corvalen::domain
