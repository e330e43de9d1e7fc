#pragma once
// Records that point at objects, kept consistent as objects go or move.

#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Removes the leases whose `object_ids` hold the text `id` and the
// animations whose `target_object_id` is `id`. Counts nothing, emits nothing.
void release_object_leases_and_animations(Json& state, std::string_view id);

// Resets the motion of `id` and of everything below it (by the effective
// parent: an override's `parent_id` wins over the record's), stopping at
// item objects: drops `item_dropping` and `item_drop_origin` and sets
// `velocity` and `angular_velocity` to [0, 0, 0] and `sleeping` to false in
// `runtime_objects`. An unknown, deleted or item object changes nothing.
void clear_item_drop_state(Json& state, std::string_view id);

// A soundproof space and every object above it must be visible to everybody:
// both its `resource_acl` entry and its visibility audience, when present
// and not null, must have the scope "all". Otherwise FORBIDDEN
// "遮音空間と親の公開範囲は全員にしてください" for the first id in byte
// order. The soundproof set is that of the base document joined with that
// of the effective document.
std::expected<void, DomainError> check_soundproof_audience(const Json& state,
                                                           const DocumentRules& rules);

// Whether a performance cue survives when the cues of `effect_id` are
// thinned to the run `run_id`: cues of other effects always do; of this
// effect, only those whose `run_id` matches (no run matches no run).
bool keep_cue_for_effect_run(std::string_view effect_id, std::optional<std::string_view> run_id,
                             const Json& cue);

}  // namespace corvalen::domain
