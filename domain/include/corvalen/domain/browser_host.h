#pragma once
// The in-process host of the author's trial play ("ローカル試遊"): one live
// session state and the bookkeeping beside it (the latest presence sample per
// participant, the physics of the author's browser, a cache of lighting bake
// keys, the author's last view, the time of the next chat-receipt sweep) and
// the dice that roll its dice jobs.
//
// The host reads no clock: every operation takes `now` (milliseconds since
// the epoch) and the acting identity from its caller. It has no lock or
// thread; its owner calls one operation at a time. The state is shared with
// readers by reference count; an operation that changes a shared state first
// makes its own deep copy, so a reader keeps the value it took. The host
// holds its state read-only: every write goes through writable_host_state
// within the operation at hand (a reference it gave is not kept for a later
// one), or puts in a new state, and the cached view relies on it.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/areas/area_physics.h"
#include "corvalen/domain/dice_roller.h"
#include "corvalen/domain/document_index.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/host_physics.h"
// host_tick, the host's clock step, is declared there.
#include "corvalen/domain/host_tick.h"  // IWYU pragma: export
#include "corvalen/domain/kept_runtime_entries.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/domain/state_basis.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What host_snapshot last projected: the state, held weakly so that it never
// makes the next write copy the state, the count of writes to it then and
// the identity (the projection reads nothing else), and the projection once
// a second ask has found them unchanged (its log entries, pointers into that
// state, are good for as long as the rest is: no write can pass the count,
// as the host's state is writable only through writable_host_state).
struct HostViewCache {
    std::weak_ptr<const Json> state;
    std::uint64_t state_writes = 0;
    std::string identity;
    std::optional<ProjectedView> view;
};

struct BrowserHost {
    // Read-only here: writable_host_state gives the one writable reference.
    std::shared_ptr<const Json> state;
    // Participant id -> the latest accepted presence sample (stored form).
    std::map<std::string, Json, std::less<>> presence_samples;
    HostPhysics physics;
    // Active scene id -> its lighting bake key, none when it has nothing to
    // bake. Emptied whenever the host is marked as changed.
    std::map<std::string, std::optional<std::string>, std::less<>> lighting_bake_keys;
    std::int64_t next_receipt_sweep_at = 0;
    DocumentRules rules;
    // The roller of the play's dice jobs; a test puts in dice of its own.
    std::shared_ptr<DiceSource> dice = system_dice_source();
    // Jobs are queued only by a change (a command, an automation step), so
    // the tick looks through the ever-growing job list only after one.
    bool dice_jobs_due = true;
    // Calls of writable_host_state so far: a view made before one is stale.
    std::uint64_t state_writes = 0;
    // The calls among them that copied the whole state, because another
    // strong reference to it was alive: on a large world such a copy costs
    // more than anything the call goes on to do, so the paths that run on
    // every frame (the routes, the window's) must never take one.
    std::uint64_t state_copies = 0;
    HostViewCache last_view{};
    // The objects of the host's views, each built again only when what it
    // is built from changed: most of a large world's stay as they were.
    std::shared_ptr<ProjectedObjectCache> object_cache = make_projected_object_cache();
    // Active scene id -> the key last worked out for it and what it was
    // worked out from: a change that leaves those as they were (a use, a
    // chat line) takes the key from here instead of reading every object.
    struct BakeKeyBasis {
        StateBasis basis;
        // The run-time entries the key was worked out on, or last found to
        // have changed only for objects the bake passes over, and the
        // objects of each lease (a carried object's lease changes with
        // every move, its objects do not).
        KeptRuntimeEntries runtime_objects;
        Json leased_objects;
        // What the bake reads of the animations: their targets (a timeline
        // started again rewrites its animations, not what they move).
        Json animation_targets;
        std::optional<std::string> key;
    };
    std::map<std::string, BakeKeyBasis, std::less<>> lighting_bake_bases{};
    // Each scene's objects and colliders as the trigger areas last saw them:
    // a tick redoes only the objects that moved.
    AreaStepCache areas{};
    // The children and soundproof spaces of the world's document, for the
    // rules the host runs (an operation, a tick).
    DocumentIndex document_index{};
};

// --- record and lifecycle ------------------------------------------------------

// Takes over a new trial-play state: reopens its status, normalises the
// participants' capabilities, recomputes voice, redacts account data, applies
// the chat-receipt watermark and checks its shape.
std::expected<BrowserHost, DomainError> open_browser_host(Json state,
                                                          DocumentRules rules = validation_document_rules());

// Installs a re-read state of the same session (same "id" and "owner") and
// resets the bookkeeping; a failure keeps the previous state.
std::expected<void, DomainError> replace_browser_host_state(BrowserHost& host, Json state);

// The members every host operation relies on, the document check and the
// timers; INVALID_SESSION with one of three texts for the shape.
std::expected<void, DomainError> check_session_shape(const Json& state, const DocumentRules& rules);

// A reader's reference to the current state; later operations never change
// the value it holds.
std::shared_ptr<const Json> share_host_state(const BrowserHost& host);

// The state, made the host's own first when another holder shares it; counts
// as a write.
Json& writable_host_state(BrowserHost& host);
// The play's world document, to be written: outside the session rules,
// every write of it goes through here, for the caches of the host's views
// trust a document that was not handed out to be written.
Json& writable_host_document(BrowserHost& host);

// Empties the lighting bake key cache.
void mark_host_changed(BrowserHost& host);

// --- physics input revision ---------------------------------------------------

// {"acl", "animations", "authoring", "entities", "epoch", "leases",
// "participants" (nine fields each), "spawned" (ids)}.
Json snapshot_physics_inputs(const Json& state);

// Raises `_browser_physics_revision` when the inputs differ from `before`.
void bump_physics_revision_if_changed(Json& state, const Json& before);

// --- presence -------------------------------------------------------------------

bool is_valid_pose(const Json& pose);

// Checks and keeps the participant's sample and moves its body. Null when
// the sample is out of date or the participant cannot take one now (not an
// error); otherwise the sample's public form.
std::expected<Json, DomainError> host_update_pose(BrowserHost& host, std::string_view identity, const Json& sample,
                                                  std::int64_t now);

bool presence_sample_valid(const Json& state, std::string_view participant_id, const Json& stored);

void retain_valid_presence_samples(BrowserHost& host);

// The stored sample with "_state_epoch" and "_presence_generation" under
// their public names and every other "_" member left out.
Json public_presence_sample(const Json& stored);

// --- operations, snapshot and physics reports -----------------------------

// One session command of the local author, admitted and applied by the
// session rules; a resend of a recorded operation is replayed.
std::expected<Json, DomainError> host_apply_operation(BrowserHost& host, std::string_view identity,
                                                      const Json& command, std::int64_t now);

// The author's view: the projection with "lighting_bake_key" and "physics".
// The projection comes from the host's last view while the identity is the
// same and the state has been neither written nor replaced since.
std::expected<Json, DomainError> host_snapshot(BrowserHost& host, std::string_view identity, std::int64_t now);
// host_snapshot with its log left in the host's state, for an answer written
// as text. The view holds that state: while it is kept, a write to the host
// copies the state first, so the entries it points at stay as they were.
std::expected<ProjectedView, DomainError> host_snapshot_in_place(BrowserHost& host, std::string_view identity,
                                                                 std::int64_t now);

// Announces (or withdraws) that the identity's browser can simulate a scene;
// true when an authority generation changed.
std::expected<bool, DomainError> host_physics_ready(BrowserHost& host, std::string_view identity,
                                                    const Json& payload, std::int64_t now);

// The simulated bodies from the scene's authority. Applied as a whole or not
// at all: the state, the sequence and the revisions stay as they were when
// the update fails.
std::expected<bool, DomainError> host_physics_update(BrowserHost& host, std::string_view identity,
                                                     const Json& payload, std::int64_t now);

}  // namespace corvalen::domain
