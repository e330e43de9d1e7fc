#pragma once
// A project state in memory with one draft, and the project-level document
// check the local API would run, for the save and deletion tests.

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::local_authoring::testing {

inline ProjectState one_draft_state() {
    ProjectState state;
    state.world = Json::object({{"id", "world_1"}, {"name", "街"}, {"settings", {{"dice_system", "DiceBot"}}}});
    state.drafts.emplace("draft_a", new_draft_record("draft_a", "world_1", "一", default_world_document("街")));
    state.active_draft_id = "draft_a";
    return state;
}

// The reference checks of the store, in the local API's order.
inline std::expected<void, LocalApiError> reference_checks(const ProjectState& state, const Json& document) {
    if (auto ok = check_automation_effect_sync(document, state); !ok) return std::unexpected(invalid_request_error(ok.error()));
    if (auto ok = check_document_assets(document, state); !ok) return std::unexpected(invalid_request_error(ok.error()));
    return {};
}

}  // namespace corvalen::local_authoring::testing
