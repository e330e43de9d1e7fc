#pragma once
// The lighting bake key: a digest naming the static direct lighting of one
// scene of a live session, so that the front end can reuse a bake while
// nothing it depends on has changed.
//
// What the lighting depends on are the scene's opaque, static planes and
// boxes (world matrix and size), its single point light and whether the sun
// shines. collect_lighting_bake_inputs picks those out of the session state;
// lighting_bake_inputs writes them as a small compact JSON document, field
// by field in a fixed order, and digests it with SHA-256. Equal inputs share
// a key; any change of an input changes it. All of it is a pure function of
// the state.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/objects.h"
#include "corvalen/protocol/json.h"
#include "corvalen/runtime_core/transform.h"

namespace corvalen::domain {

// The version of the bake input document.
inline constexpr std::string_view kLightingBakeVersion = "direct-visibility-rgba-v2";
// The number the bake input format puts second, fixed with the version.
inline constexpr int kLightingBakeFormatNumber = 16;
// Planes and boxes of one scene: one more makes the scene unbakeable, since
// the bake's cost grows with every pair of primitives.
inline constexpr std::size_t kMaxBakePrimitives = 64;
// Deepest parent link followed from an object (the object itself is 0).
inline constexpr unsigned kMaxBakeDepth = 64;
// A world matrix whose determinant is not larger in magnitude is degenerate.
inline constexpr double kMinBakeDeterminant = 1e-20;
inline constexpr double kDefaultPointLightDistance = 15.0;

struct BakePrimitive {
    std::string id;
    Matrix4 world{};
    std::array<double, 3> size{};
};

struct BakePointLight {
    std::string id;
    std::array<double, 3> position{};
    double distance = kDefaultPointLightDistance;
    bool shadow = false;
};

struct LightingBakeInputs {
    std::vector<BakePrimitive> planes;  // ascending object id
    std::vector<BakePrimitive> boxes;   // ascending object id
    std::optional<BakePointLight> point;
    bool sun = true;
};

// The scene's inputs, or none when the scene is not public enough to bake,
// or holds too little (no primitive; without a point light, fewer than two
// primitives, no box, or no sun) or too much (more than 64 primitives).
std::optional<LightingBakeInputs> collect_lighting_bake_inputs(const Json& state, std::string_view scene_id);

// The SHA-256 hex digest of the bake input document.
std::string lighting_bake_inputs(const LightingBakeInputs& inputs, std::string_view state_id, std::string_view scene_id);

// The document itself, as the digest reads it.
std::string lighting_bake_document(const LightingBakeInputs& inputs, std::string_view state_id,
                                   std::string_view scene_id);

// What the bake reads of the state's animations: the target of each, in
// the animations' order (an animation without a text target adds none). A
// key stands while these stand, whatever else an animation changes.
Json lighting_bake_animation_targets(const Json& state);

// The key of the scene, none when there is nothing to bake. The state id is
// the state's text `id`, else "".
std::optional<std::string> compute_lighting_bake_key(const Json& state, std::string_view scene_id);

// Whether every object named is one that what places it (its components,
// whether it is spawned or in the document) keeps out of the bake, whatever
// the session does with it: one the author can grab, or a body that is not
// static. The bake never takes such an object nor anything under it, so a
// lease that takes or lets go of only such objects (a crate grabbed and put
// down) leaves every scene's key as it was.
bool lighting_bake_never_takes(const Json& state, std::span<const std::string> object_ids);

// Whether every object named is one the session moves (an animation's
// target, an item's object, a leased one), or one that what places it
// (its components, whether it is spawned or in the document) keeps out of
// the bake (lighting_bake_never_takes): the bake never takes such an object
// nor anything under it, whatever else its run-time entry holds, so a
// change of those entries alone, their placing members as they were
// (moved_runtime_entries), leaves every scene's key as it was.
bool lighting_bake_passes_over(const Json& state, std::span<const std::string> object_ids);

// Translation × rotation × scale, in column order.
Matrix4 compose_trs_matrix(const runtime_core::Transform& transform);
bool matrix_is_finite(const Matrix4& matrix);
double matrix_determinant(const Matrix4& matrix);

}  // namespace corvalen::domain
