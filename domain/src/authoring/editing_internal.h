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

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/draft_services.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json.h"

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

// The participant's scene: its own `scene_id`, else the state's
// `active_scene_id`, when that is a text.
inline std::optional<std::string_view> participant_scene_id(const Json& state,
                                                            const Json& participant) {
    if (const Json* own = find_member(participant, "scene_id")) return as_text(*own);
    return as_text(member_or_null(state, "active_scene_id"));
}

// JSON equality where an absent member counts as null.
inline bool equal_or_both_null(const Json* a, const Json* b) {
    static const Json null_value;
    return json_equal(a ? *a : null_value, b ? *b : null_value);
}

// The copy of an object that visibility rules read: its top-level
// `audience` is that of its visibility component.
inline Json visibility_copy(const Json& object) {
    Json copy = object;
    const Json& audience =
        member_or_null(member_or_null(member_or_null(object, "components"), "visibility"), "audience");
    if (copy.is_object()) copy["audience"] = audience;
    return copy;
}

// Pairs of (collection, id), ascending, each once.
using TouchedSet = std::set<std::pair<std::string, std::string>>;
// Scene preset id -> the objects whose edits went into its overrides.
using PresetOrigins = std::map<std::string, IdSet, std::less<>>;

// A scene preset's `order` as a number; 0 when missing or not a number.
inline double scene_order(const Json& preset) {
    const Json& order = member_or_null(preset, "order");
    return order.is_number() ? order.get<double>() : 0.0;
}

// Scene ids by `order`, then id (byte order).
inline std::vector<std::string> scene_ids_by_order(const Json& presets) {
    std::vector<std::pair<double, std::string>> keyed;
    if (presets.is_object()) {
        for (const auto& [id, preset] : presets.items()) keyed.emplace_back(scene_order(preset), id);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> ids;
    ids.reserve(keyed.size());
    for (auto& [order, id] : keyed) ids.push_back(std::move(id));
    return ids;
}

inline std::optional<std::string> first_scene_id(const Json& document) {
    const Json& presets = member_or_null(document, "scene_presets");
    if (!presets.is_object()) return std::nullopt;
    std::optional<std::pair<double, std::string>> best;
    for (const auto& [id, preset] : presets.items()) {
        std::pair<double, std::string> candidate{scene_order(preset), id};
        if (!best || candidate < *best) best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    return best->second;
}

// A document with an `initial_scene_id` member gets the first scene there
// (null without scenes); one without the member is left alone.
inline void ensure_initial_scene_id(Json& document) {
    Json* member = find_member(document, "initial_scene_id");
    if (member == nullptr) return;
    const auto first = first_scene_id(document);
    *member = first ? Json(*first) : Json();
}

// The sorted feature list a document's `feature_declarations` holds.
inline void refresh_feature_declarations(Json& state, const EditingServices& services) {
    Json& document = state["document"];
    if (!document.is_object()) return;
    Json list = Json::array();
    for (auto& name : services.collect_feature_declarations(document)) list.push_back(std::move(name));
    document["feature_declarations"] = std::move(list);
}

// One operation of a batch, with the batch's working data.
struct BatchContext {
    Json& state;
    const Json& participant;
    const Json& batch_lease;  // null without a batch lease
    TouchedSet& touched;
    PresetOrigins& origins;
    std::int64_t now;
    const EditingServices& services;
};

std::expected<void, DomainError> apply_object_edit(BatchContext& batch, const Json& op);
std::expected<void, DomainError> apply_document_edit(BatchContext& batch, const Json& op);
// Whether `type` is one of the twelve entity operations.
bool is_entity_operation(std::string_view type);

}  // namespace corvalen::domain::editing_detail
