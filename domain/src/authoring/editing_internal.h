#pragma once
// Small rules shared by the draft editing sources.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "corvalen/domain/document_journal.h"
#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/objects.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/resource_visibility.h"
#include "corvalen/domain/scene_order.h"
#include "corvalen/domain/world_document_check.h"
#include "corvalen/protocol/json.h"
#include "session/lent_members.h"

namespace corvalen::domain::editing_detail {

// A game master whose `capabilities` list holds `capability`.
inline bool gm_with_capability(const Json& participant, std::string_view capability) {
    if (as_text(member_or_null(participant, "role")) != std::optional<std::string_view>("gm")) {
        return false;
    }
    const Json& caps = member_or_null(participant, "capabilities");
    if (!caps.is_array()) return false;
    for (const Json& cap : caps) {
        if (as_text(cap) == std::optional<std::string_view>(capability)) return true;
    }
    return false;
}

inline bool is_source_editor(const Json& participant) {
    return gm_with_capability(participant, "source_editor");
}

using corvalen::domain::participant_scene_id;

// JSON equality where an absent member counts as null.
inline bool equal_or_both_null(const Json* a, const Json* b) {
    static const Json null_value;
    return json_equal(a ? *a : null_value, b ? *b : null_value);
}

using corvalen::domain::visibility_copy;

// Pairs of (collection, id), ascending, each once.
using TouchedSet = std::set<std::pair<std::string, std::string>>;
// Scene preset id -> the objects whose edits went into its overrides.
using PresetOrigins = std::map<std::string, IdSet, std::less<>>;

using corvalen::domain::ensure_initial_scene_id;
using corvalen::domain::first_scene_id;
using corvalen::domain::scene_ids_by_order;
using corvalen::domain::scene_order;

// After an edit whose writes `journal` kept: the sorted feature list a
// document's `feature_declarations` holds, then check_world_document. With
// the counts of the document before the edit (services.checked_document),
// both look only where the edit wrote.
inline std::expected<void, DomainError> refresh_and_check_document(Json& state, const EditingServices& services,
                                                                   DocumentJournal& journal) {
    Json& document = session_detail::writable_document(state);
    if (!document.is_object()) return check_world_document(document, services.rules);
    std::optional<validation::CapabilitySet> used;
    Json list = Json::array();
    if (services.checked_document != nullptr) {
        validation::CapabilityCounts counts = *services.checked_document;
        counts.apply(document, journal.edit_of(document));
        used = counts.names();
        for (const auto& name : *used) list.push_back(name);
    } else {
        for (auto& name : services.collect_feature_declarations(document)) list.push_back(std::move(name));
    }
    if (const Json* current = find_member(document, "feature_declarations");
        current == nullptr || !json_identical(*current, list)) {
        journal.keep(document, kDocumentMember, "feature_declarations");
        document["feature_declarations"] = std::move(list);
    }
    if (!used) return check_world_document(document, services.rules);
    return check_edited_world_document(document, journal.edit_of(document), *used, services.rules);
}

// The subtrees the object edit checks ask for, worked out once per
// document for as long as it stays as it is. An undo checks every object
// it puts back before it writes any of them, and one walk of the whole
// world per object made the undo of a copy of 300 objects cost 300 walks.
// Each is made only when a rule needs it: a draft holds no items, its
// editor may edit everything, and it is often held by no lease.
class SubtreeCache {
public:
    explicit SubtreeCache(const Json& state) : state_(state) {}
    // The state's document (or, with spawned objects, its view with them):
    // the subtree of `root`.
    IdSet document_subtree(std::string_view root);
    IdSet view_subtree(std::string_view root);
    // The view of the objects the rules see: the document, or a copy with
    // the spawned objects.
    const Json& view();

private:
    const Json& state_;
    std::optional<Json> view_;
    std::optional<ObjectChildren> document_children_;
    std::optional<ObjectChildren> view_children_;
};

// check_object_edit with its subtrees from `subtrees`, made for `state`
// and valid while its document (and spawned objects) stay as they are.
std::expected<void, DomainError> check_object_edit_within(Json& state, const Json& participant,
                                                          std::string_view object_id, std::string_view type,
                                                          const Json& op, std::int64_t now,
                                                          const EditingServices& services, SubtreeCache& subtrees);

// One operation of a batch, with the batch's working data.
struct BatchContext {
    Json& state;
    const Json& participant;
    const Json& batch_lease;  // null without a batch lease
    TouchedSet& touched;
    PresetOrigins& origins;
    std::int64_t now;
    const EditingServices& services;
    // Every write of the document is kept here first.
    DocumentJournal& journal;
};

std::expected<void, DomainError> apply_object_edit(BatchContext& batch, const Json& op);
std::expected<void, DomainError> apply_document_edit(BatchContext& batch, const Json& op);
// apply_edit_operations, keeping in `journal` what it writes in the
// document before each first write: the document as it was comes from
// there, and a refusal puts it back from there.
std::expected<Json, DomainError> apply_edit_batch(Json& state, std::string_view actor, const Json& payload,
                                                  const Json& participant, std::int64_t now,
                                                  const EditingServices& services, DocumentJournal& journal);

// Whether `type` is one of the twelve entity operations.
bool is_entity_operation(std::string_view type);

}  // namespace corvalen::domain::editing_detail
