#pragma once
// Where a body enters a scene.
//
// A spawn point is {"position": [x, y, z], "rotation": [x, y, z, w],
// "spawn_object_id"}: the rotation turns only about the vertical axis. A
// scene without spawn object gives the default point
// {"position": [0, 0, 2], "rotation": [0, 0, 0, 1]} written with integers
// and without `spawn_object_id`; a resolved point is written with floats.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// {"position": [0, 0, 2], "rotation": [0, 0, 0, 1]}, unsigned integers.
Json default_spawn_point();

// The spawn objects (kind "spawn", not deleted, free in the scene) of the
// scene (none: the key ""), best first: the preset's `spawn_object_id`,
// then those carrying the scene's id themselves (with no scene: those
// carrying none), then the rest, each group by id bytes.
std::vector<std::string> scene_spawn_points(const Json& state, std::optional<std::string_view> scene_id);

// The ids of the objects that may be spawn objects in some scene (their
// own or run-time `kind` is "spawn"), in byte order: what
// scene_spawn_points picks from, worked out once for many scenes.
std::vector<std::string> spawn_point_candidates(const Json& state);
std::vector<std::string> scene_spawn_points(const Json& state, std::optional<std::string_view> scene_id,
                                            const std::vector<std::string>& candidates);

// The spawn point of `spawn_object_id` (which must be one of the scene's
// spawn objects) or of the best one, facing where the object's -z axis
// points on the horizontal plane (its x axis when -z is vertical).
// FORBIDDEN "移動先のシーンにある出現地点を指定してください" for a requested
// object that is not among them; the world matrix's errors unchanged;
// FORBIDDEN "開始地点の座標が不正です" for a non-finite position;
// INVALID_TRANSFORM "出現地点の向きを水平にできません" when neither axis has a
// horizontal part.
std::expected<Json, DomainError> resolve_spawn_point(const Json& state,
                                                     std::optional<std::string_view> scene_id,
                                                     std::optional<std::string_view> spawn_object_id,
                                                     const DocumentRules& rules);

// The `position` of the scene's spawn point with no spawn object.
std::expected<Json, DomainError> spawn_point_position(const Json& state,
                                                      std::optional<std::string_view> scene_id,
                                                      const DocumentRules& rules);

}  // namespace corvalen::domain
