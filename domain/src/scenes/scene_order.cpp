/*
 * Ranks scenes by the `order` number of their presets, with ties settled by the bytes of their
 * ids. The full sort and the search for the first scene share one comparison, so the first id is
 * the same from both, and the document's initial scene is set from that search.
 */
#include "corvalen/domain/scene_order.h"

#include <algorithm>
#include <utility>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {

double scene_order(const Json& preset) {
    const Json& order = member_or_null(preset, "order");
    // A missing or non-numeric order counts as 0, after negative orders and before positive ones.
    return order.is_number() ? order.get<double>() : 0.0;
}

std::weak_ordering compare_scene_order(std::string_view a_id, const Json& a_preset, std::string_view b_id,
                                       const Json& b_preset) {
    const double a = scene_order(a_preset);
    const double b = scene_order(b_preset);
    if (a < b) return std::weak_ordering::less;
    if (b < a) return std::weak_ordering::greater;
    // std::string_view compares bytes as unsigned char.
    const int bytes = a_id.compare(b_id);
    // Digits are compared as bytes, so "scene10" comes before "scene9" when their orders are
    // equal.
    if (bytes < 0) return std::weak_ordering::less;
    if (bytes > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::vector<std::string> scene_ids_by_order(const Json& presets) {
    // Holds views and pointers into `presets`; the ids are copied only after sorting.
    std::vector<std::pair<std::string_view, const Json*>> keyed;
    if (presets.is_object()) {
        for (auto it = presets.begin(); it != presets.end(); ++it) keyed.emplace_back(it.key(), &it.value());
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return compare_scene_order(a.first, *a.second, b.first, *b.second) < 0;
    });
    std::vector<std::string> ids;
    ids.reserve(keyed.size());
    for (const auto& [id, preset] : keyed) ids.emplace_back(id);
    return ids;
}

std::optional<std::string> first_scene_id(const Json& document) {
    const Json& presets = member_or_null(document, "scene_presets");
    if (!presets.is_object()) return std::nullopt;
    std::optional<std::pair<std::string_view, const Json*>> best;
    for (auto it = presets.begin(); it != presets.end(); ++it) {
        if (!best || compare_scene_order(it.key(), it.value(), best->first, *best->second) < 0) {
            best.emplace(it.key(), &it.value());
        }
    }
    if (!best) return std::nullopt;
    return std::string(best->first);
}

void ensure_initial_scene_id(Json& document) {
    Json* member = find_member(document, "initial_scene_id");
    // A document without the member is left as it is. With the member but no scenes, the value
    // becomes null.
    if (member == nullptr) return;
    const auto first = first_scene_id(document);
    *member = first ? Json(*first) : Json();
}

}  // namespace corvalen::domain
