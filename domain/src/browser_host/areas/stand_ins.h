#pragma once
// FIXME: stand-ins for the trial-play host that the area evaluation and the
// host tick run on: its record, the effective object list, the server-space
// event entry, the physics input revision, presence-sample validity and the
// physics authorities. Each has the name and signature of the real one and
// goes when that one is built; until then they do just enough for the areas
// and the tick to be exercised end to end.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Object id -> an owned, merged copy of the object, ids in byte order.
using ObjectList = std::map<std::string, Json, std::less<>>;

// The objects of `scene` as they stand now: the document's and the spawned
// ones that are free objects of the scene, each with its `runtime_objects`
// entry laid over it, deleted ones left out. (The scene preset's overrides
// are left to the real list.)
ObjectList effective_objects(const Json& state, std::optional<std::string_view> scene);

// One server-space event ("area.entered" / "area.exited") for the identity:
// checked, its automations run, `state_revision` raised and the event
// recorded under `external_events`; a failure leaves the state as it was.
// An event that no automation selects is applied in place, without a copy
// of the session (see event_selects_automations).
std::expected<Json, DomainError> apply_external_event(Json& state, std::string_view identity, const Json& event,
                                                      std::int64_t now);

struct HostPhysics {};

struct BrowserHost {
    std::shared_ptr<Json> state;
    std::map<std::string, Json, std::less<>> presence_samples;
    HostPhysics physics;
    std::map<std::string, std::optional<std::string>, std::less<>> lighting_bake_keys;
    std::int64_t next_receipt_sweep_at = 0;
    DocumentRules rules;
};

Json& writable_host_state(BrowserHost& host);
void mark_host_changed(BrowserHost& host);
Json snapshot_physics_inputs(const Json& state);
void bump_physics_revision_if_changed(Json& state, const Json& before);
bool presence_sample_valid(const Json& state, std::string_view participant_id, const Json& stored);
// Always false here: no authority is kept.
bool refresh_physics_authorities(HostPhysics& physics, const Json& state, std::int64_t now,
                                 const DocumentRules& rules);

// Some participant of the map has the text `identity` as its `identity_id`
// and is neither removed nor banned.
bool has_active_participant_with_identity(const Json& participants, std::string_view identity);

}  // namespace corvalen::domain
