#pragma once
// The order of a world's scenes and the scene it starts in.

#include <optional>
#include <string>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// A scene preset's `order` as a number; 0 when missing or not a number.
double scene_order(const Json& preset);

// Scene ids by `order`, then id (byte order).
std::vector<std::string> scene_ids_by_order(const Json& presets);

// The scene a world starts in: lowest `order`, ties by id bytes; none
// without scenes.
std::optional<std::string> first_scene_id(const Json& document);

// A document with an `initial_scene_id` member gets the first scene there
// (null without scenes); one without the member is left alone.
void ensure_initial_scene_id(Json& document);

}  // namespace corvalen::domain
