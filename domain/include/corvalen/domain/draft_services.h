#pragma once
// What the draft editing rules need from the rest of the system, passed in as
// values so that the rules stay plain functions over one JSON state and can
// be tested on their own.
//
// The document rules come from the validation module. The session hooks
// belong to the session rules (visibility, scenes, handouts, automations);
// a draft never reaches the session-only ones, and draft_session_hooks()
// gives what an authoring draft needs of them.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"
#include "corvalen/validation/document_edit.h"

namespace corvalen::domain {

struct EditingServices {
    // validate_world_document and validate_transform are used.
    DocumentRules rules;
    // The feature names the document uses, each once, ascending.
    std::function<std::vector<std::string>(const Json& document)> collect_feature_declarations;
    // Given by a caller that knows the document a command starts from passes
    // check_world_document: how many of its entries use each feature
    // (validation::CapabilityCounts, the same names as
    // collect_feature_declarations). The command's feature list and its
    // document check then look only where its edit wrote.
    const validation::CapabilityCounts* checked_document = nullptr;

    // Whether `viewer` may see `resource` of `kind` ("object" here).
    std::function<bool(const Json& state, std::string_view kind, const Json& resource,
                       const Json& viewer)>
        resource_visible_to;
    // Whether the object and its ancestors lie in `scene` (or in no scene)
    // and none of them belongs to an item or a stowed character.
    std::function<bool(const Json& state, std::string_view object_id,
                       std::optional<std::string_view> scene)>
        is_free_scene_object;
    // Mirrors a changed document handout (null: deleted) into the state's
    // own `handouts`.
    std::function<void(Json& state, std::string_view handout_id, const Json& after)>
        apply_document_handout_change;
    // Runs the automations an event ({type, object_id, payload}) triggers.
    std::function<std::expected<void, DomainError>(Json& state, const Json& participant,
                                                   const Json& event, std::int64_t now)>
        trigger_automations;
};

// The hooks of an authoring draft: the local author sees every object of
// the draft; no object of a draft is bound to a scene's play area; a draft
// has no session handouts to mirror and runs no automations. A live
// session uses live_session_editing_services() (live_session_edits.h).
EditingServices draft_session_hooks(DocumentRules rules,
                                    std::function<std::vector<std::string>(const Json&)>
                                        collect_feature_declarations);

}  // namespace corvalen::domain
