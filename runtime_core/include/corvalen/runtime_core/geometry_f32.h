#pragma once
// 32-bit vector, quaternion and 4x4 matrix maths for the trigger-area
// evaluation of the trial play.
//
// Every operation rounds to 32-bit floats after each step and keeps the
// operation order written below, so that two builds of the program compute
// the same bits: the library is compiled with -ffp-contract=off (no fused
// multiply-add) and never with -ffast-math.
//
// Matrices are column-major: element 4c + r is row r of column c; columns
// 0..2 are the x, y and z axes, column 3 the translation. Points are column
// vectors, so a * b applies b first.

#include <array>

namespace corvalen::runtime_core {

using Vec3f = std::array<float, 3>;
using Quatf = std::array<float, 4>;  // x, y, z, w
using Mat4f = std::array<float, 16>;

inline constexpr Quatf kIdentityQuatf{0.0f, 0.0f, 0.0f, 1.0f};

// (x² + z²) + (y² + w²).
float quat_length_squared(const Quatf& q);
// Each component divided by sqrt(quat_length_squared(q)); a zero
// quaternion gives non-finite components (callers check the length first).
Quatf quat_normalize(const Quatf& q);
Quatf quat_conjugate(const Quatf& q);
// The Hamilton product a · b (b's rotation first).
Quatf quat_mul(const Quatf& a, const Quatf& b);
// The vector v turned by the unit quaternion q.
Vec3f quat_rotate(const Quatf& q, const Vec3f& v);

// from · (1 − p) + to · p, per component.
Vec3f lerp_vec3(const Vec3f& from, const Vec3f& to, float p);
// Spherical interpolation of unit quaternions along the shorter arc:
// d = (a.x·b.x + a.z·b.z) + (a.y·b.y + a.w·b.w), b negated when d < 0;
// above 1 − 2⁻²³ a normalised linear blend, otherwise the sine formula;
// the result normalised once more.
Quatf slerp(const Quatf& a, const Quatf& b, float p);

// translation · rotation · scale.
Mat4f mat4_from_scale_rotation_translation(const Vec3f& scale, const Quatf& rotation, const Vec3f& translation);
// Column j of the result is a applied to column j of b.
Mat4f mat4_mul(const Mat4f& a, const Mat4f& b);
bool mat4_is_finite(const Mat4f& m);
// The full 4x4 determinant (cofactor expansion along the first column).
float mat4_determinant(const Mat4f& m);
// The upper 3x3's determinant as x · (y × z) of its three axes.
float mat4_axes_determinant(const Mat4f& m);

struct Decomposition {
    // Lengths of the axes, the x one carrying the sign of the axes'
    // determinant (its sign bit), so a mirror shows as a negative x scale.
    Vec3f scale{};
    // The rotation of the axes divided by their scales; either sign.
    Quatf rotation = kIdentityQuatf;
    Vec3f translation{};
};
Decomposition mat4_decompose(const Mat4f& m);

}  // namespace corvalen::runtime_core
