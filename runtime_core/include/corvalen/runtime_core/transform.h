#pragma once
// Transform: the placement of one world object relative to its parent, its
// lenient JSON reading, its writer and schema, and the conversion of a world
// matrix into a local transform under an optional parent.
//
// The record enforces nothing; finiteness and positivity come from the
// operation that produced a value (the lenient reader, the matrix
// conversion, or JSON text, which cannot express a non-finite number).
// The strict reading of a transform inside a protocol record belongs to the
// protocol codec (corvalen/protocol/value_records.h).

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::runtime_core {

// A failure of the geometry operations: a user-facing Japanese text that
// callers pass on unchanged.
struct CoreError {
    std::string message;
    friend bool operator==(const CoreError&, const CoreError&) = default;
};

using Vec3 = std::array<double, 3>;
using Quat = std::array<double, 4>;  // x, y, z, w

struct Transform {
    Vec3 position{0.0, 0.0, 0.0};
    Quat rotation{0.0, 0.0, 0.0, 1.0};
    Vec3 scale{1.0, 1.0, 1.0};

    static constexpr Transform identity() { return {}; }
    friend bool operator==(const Transform&, const Transform&) = default;
};

// Smallest scale component the lenient reader lets through.
inline constexpr double kMinLenientScale = 0.001;
// Squared quaternion length at or below which a rotation counts as zero.
inline constexpr double kMinQuaternionLengthSquared = 1e-24;

// Unit quaternion of `q`: q / |q| with the squared length summed as
// ((x² + y²) + z²) + w². A zero or nearly zero quaternion, and one whose
// squared length overflows, become the identity rotation: the result is
// always a rotation, never all zeros.
Quat normalize_quaternion(const Quat& q);

// Three finite numbers from a JSON array of exactly three numbers, else the
// whole fallback (never a mix).
Vec3 json_vec3(const Json& value, const Vec3& fallback);

// Lenient reading: never fails. Missing or unusable parts take the identity's,
// the rotation is normalised and every scale component is at least 0.001.
Transform transform_from_json(const Json& value);

// {"position": [..3], "rotation": [..4], "scale": [..3]}, numbers of float
// kind; a non-finite component is written as null.
Json write_transform(const Transform& transform);

// Definition name under which the schema catalogue registers transform_schema.
inline constexpr std::string_view kTransformSchemaName = "Transform";
// The JSON schema of the record (object, three inline fixed-length arrays of
// doubles, all three required).
Json transform_schema();

// ---- Local transform from a world matrix ----

// 16 numbers, column-major: element k is column k / 4, row k % 4. Columns
// 0..2 are the axes, elements 12..14 the translation, the fourth row is
// projective (and ignored by the decomposition).
using Matrix4 = std::array<double, 16>;

// The matrix, or "座標行列に有限数を指定してください" for a non-finite element.
std::expected<Matrix4, CoreError> check_transform_matrix(const Matrix4& matrix);

// The transform that places `world` under `parent` (none: the scene root).
std::expected<Transform, CoreError> local_transform_from_world(const std::optional<Matrix4>& parent,
                                                               const Matrix4& world);

// As local_transform_from_world, and refuses a scale component that is not
// positive ("拡縮には正の数を指定してください"): mirrored placements.
std::expected<Transform, CoreError> checked_local_transform_from_world(const std::optional<Matrix4>& parent,
                                                                       const Matrix4& world);

}  // namespace corvalen::runtime_core
