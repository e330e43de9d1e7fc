#include "corvalen/domain/scene_order.h"

#include <algorithm>
#include <utility>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

double scene_order(const Json& preset) {
    const Json& order = member_or_null(preset, "order");
    return order.is_number() ? order.get<double>() : 0.0;
}

std::vector<std::string> scene_ids_by_order(const Json& presets) {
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

std::optional<std::string> first_scene_id(const Json& document) {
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

void ensure_initial_scene_id(Json& document) {
    Json* member = find_member(document, "initial_scene_id");
    if (member == nullptr) return;
    const auto first = first_scene_id(document);
    *member = first ? Json(*first) : Json();
}

}  // namespace corvalen::domain
