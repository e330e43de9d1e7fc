#pragma once
// The order of a world's scenes and the scene it starts in.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A scene preset's `order` as a number; 0 when missing or not a number.
double scene_order(const Json& preset);

// Scene order of two (scene id, preset) pairs: `order` as a number (any
// JSON number form; 0 when missing, not a number, or the preset is not an
// object), then the ids' bytes, a proper prefix first.
std::weak_ordering compare_scene_order(std::string_view a_id, const Json& a_preset, std::string_view b_id,
                                       const Json& b_preset);

// Scene ids by `order`, then id (byte order).
std::vector<std::string> scene_ids_by_order(const Json& presets);

// The scene a world starts in: lowest `order`, ties by id bytes; none
// without scenes.
std::optional<std::string> first_scene_id(const Json& document);
// The same: the first scene of the document's `scene_presets`.
inline std::optional<std::string> sorted_scene_presets(const Json& document) { return first_scene_id(document); }

// A document with an `initial_scene_id` member gets the first scene there
// (null without scenes); one without the member is left alone.
void ensure_initial_scene_id(Json& document);

}  // namespace corvalen::domain
