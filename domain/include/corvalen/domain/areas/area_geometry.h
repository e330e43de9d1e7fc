#pragma once
// The geometry that the trial play's trigger areas share: strict readers of
// positions and rotations, the world matrix of an object through its
// `parent_id` chain, and which objects are areas, which automations react
// to areas and which object embodies a character.
//
// All of it works in 32-bit floats (corvalen/runtime_core/geometry_f32.h),
// never reads a clock and never changes the session state. Failures are the
// plain texts below; callers decide whether to report or skip.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "corvalen/domain/host_physics.h"
#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/geometry_f32.h"

namespace corvalen::domain {

using runtime_core::Mat4f;
using runtime_core::Quatf;
using runtime_core::Vec3f;

// Object id -> object, ids in byte order: the objects a query may see, as
// the host's effective object list gives them.
using AreaObjectMap = ObjectList;
// Object id -> world matrix; filled by the queries of one pass.
using AreaWorldCache = std::map<std::string, Mat4f, std::less<>>;
// The ids on the parent chain being composed.
using AreaChain = std::set<std::string, std::less<>>;

// Largest coordinate (metres, also scale and size) the reader accepts.
inline constexpr double kMaxAreaCoordinate = 100000.0;
// Most uncached objects one parent chain may stand on.
inline constexpr std::size_t kMaxAreaChain = 128;
// Smallest |determinant| of a usable world matrix: a scale of 0.001 on
// every axis (1e-9) passes, 0.0001 (1e-12) does not.
inline constexpr float kMinAreaDeterminant = 1e-10f;

inline constexpr std::string_view kPositionArity = "位置は3要素です";
inline constexpr std::string_view kPositionInvalid = "位置が不正です";
inline constexpr std::string_view kRotationArity = "回転は4要素です";
inline constexpr std::string_view kRotationInvalid = "回転が不正です";
inline constexpr std::string_view kRotationNotUnit = "回転を正規化してください";
inline constexpr std::string_view kParentMissing = "物体の親がありません";
inline constexpr std::string_view kScaleInvalid = "縮尺が不正です";
inline constexpr std::string_view kTransformInvalid = "物体の変形が不正です";
inline constexpr std::string_view kHierarchyInvalid = "物体の階層が不正です";

// A JSON number as a double, integers rounded to the nearest one; none for
// every other value.
std::optional<double> area_number(const Json& value);

// Three numbers, each finite and at most kMaxAreaCoordinate in magnitude,
// rounded to 32 bits. Used for positions, scales and sizes alike.
std::expected<Vec3f, std::string> read_area_position(const Json& value);

// Four finite numbers rounded to 32 bits whose squared length lies in
// [0.9, 1.1], divided by their length.
std::expected<Quatf, std::string> read_area_rotation(const Json& value);

using runtime_core::mat4_from_scale_rotation_translation;
using runtime_core::mat4_is_finite;

// parent world · local through the `parent_id` chain (a text names the
// parent; any other value means none), from `cache` where it holds an id.
// `chain` starts empty for each top-level query; a failed query leaves its
// ids in it, so it must not be reused after a failure. The cache only gets
// matrices of objects whose whole chain succeeded.
std::expected<Mat4f, std::string> area_object_world_matrix(std::string_view id, const AreaObjectMap& objects,
                                                           AreaWorldCache& cache, AreaChain& chain);

// components.collision.is_trigger is true, or `kind` is "volume" or
// "trigger".
bool is_area_object(const Json& object);
// Not disabled (`enabled` false), and trigger.type "area.entered" or
// "area.exited".
bool is_area_automation(const Json& automation);
// components.character_entity.character_id is the text `character_id`.
bool is_character_entity_of(std::string_view character_id, const Json& object);

}  // namespace corvalen::domain
