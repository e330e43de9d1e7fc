/*
 * Converts double-precision transforms between JSON, matrices and separate position, rotation and
 * scale. Reading JSON has no error result and replaces an unusable field with a default, while the
 * matrix path returns a CoreError. That path checks finiteness, multiplies by the inverse of the
 * parent if there is one, takes the scale from the axis lengths, turns the divided axes into a
 * quaternion and checks the outcome. Matrices are column-major and quaternions are x, y, z, w.
 */
#include "corvalen/runtime_core/transform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvalen::runtime_core {
namespace {

constexpr std::string_view kMatrixNotFinite = "座標行列に有限数を指定してください";
constexpr std::string_view kParentNotInvertible = "親の座標を変換できません";
constexpr std::string_view kResultNotFinite = "座標の変換結果が不正です";
constexpr std::string_view kScaleNotPositive = "拡縮には正の数を指定してください";

// A parent whose determinant is smaller than this in magnitude cannot be
// inverted reliably; exactly this value still passes.
constexpr double kMinParentDeterminant = 1e-12;

CoreError error(std::string_view text) { return CoreError{std::string(text)}; }

// A JSON number as a finite double, or nullopt.
std::optional<double> finite_number(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = 0;
    // Unsigned values also answer true to is_number_integer, so they are tested first; read as
    // int64, one above 2^63 - 1 would turn negative.
    if (v.is_number_unsigned()) {
        d = static_cast<double>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
        d = static_cast<double>(v.get<std::int64_t>());
    } else {
        d = v.get<double>();
    }
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// One wrong element or a different length refuses the whole array; nothing is filled in or
// truncated.
template <std::size_t N>
std::optional<std::array<double, N>> finite_numbers(const Json& value) {
    if (!value.is_array() || value.size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto d = finite_number(value[i]);
        if (!d) return std::nullopt;
        out[i] = *d;
    }
    return out;
}

// The reference points into object or at the shared null, so object must outlive it. A missing key
// and a non-object look alike to the caller.
const Json& member_or_null(const Json& object, const char* key) {
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

template <std::size_t N>
Json number_array(const std::array<double, N>& values) {
    Json out = Json::array();
    for (double d : values) {
        if (std::isfinite(d)) {
            out.push_back(d);
        } else {
            // null keeps the array length, but reading it back refuses the whole array: position
            // [1, NaN, 3] is written as [1, null, 3] and read as the default [0, 0, 0].
            out.push_back(nullptr);
        }
    }
    return out;
}

Json fixed_array_schema(int length) {
    return Json{{"type", "array"},
                {"items", {{"type", "number"}, {"format", "double"}}},
                {"minItems", length},
                {"maxItems", length}};
}

double element(const Matrix4& m, int column, int row) { return m[static_cast<std::size_t>(column * 4 + row)]; }

// Cofactor inverse (the classic column-major expansion); also yields the
// determinant, which decides whether the inverse may be used.
Matrix4 cofactors(const Matrix4& m) {
    // Holds the adjugate, already transposed, so that dividing each element by the determinant
    // gives the inverse. The division is left to the caller, which tests the determinant first.
    Matrix4 inv{};
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    return inv;
}

double length(double a, double b, double c) { return std::sqrt((a * a + b * b) + c * c); }

// +1 for a positive value and +0, -1 for a negative value and -0, NaN for NaN.
double determinant_sign(double d) {
    // signbit alone would give NaN an arbitrary sign; passing NaN on makes sx NaN, which the
    // finiteness check refuses.
    if (std::isnan(d)) return d;
    return std::signbit(d) ? -1.0 : 1.0;
}

}  // namespace

// The length test is written negated so that a NaN length also takes the identity.
Quat normalize_quaternion(const Quat& q) {
    const double sq = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
    // An overflowing length would scale every component to zero, which is no
    // rotation; it takes the identity like a zero quaternion does.
    if (!(sq > kMinQuaternionLengthSquared) || !std::isfinite(sq)) return {0.0, 0.0, 0.0, 1.0};
    const double k = 1.0 / std::sqrt(sq);
    return {q[0] * k, q[1] * k, q[2] * k, q[3] * k};
}

Vec3 json_vec3(const Json& value, const Vec3& fallback) {
    if (auto v = finite_numbers<3>(value)) return *v;
    return fallback;
}

Transform transform_from_json(const Json& value) {
    Transform t;
    t.position = json_vec3(member_or_null(value, "position"), {0.0, 0.0, 0.0});
    const Quat rotation = finite_numbers<4>(member_or_null(value, "rotation")).value_or(Quat{0.0, 0.0, 0.0, 1.0});
    t.rotation = normalize_quaternion(rotation);
    t.scale = json_vec3(member_or_null(value, "scale"), {1.0, 1.0, 1.0});
    // Zero and negative scales are raised to the minimum here, not refused as in
    // checked_local_transform_from_world.
    for (double& s : t.scale) s = std::max(s, kMinLenientScale);
    return t;
}

Json write_transform(const Transform& transform) {
    Json out = Json::object();
    out["position"] = number_array(transform.position);
    out["rotation"] = number_array(transform.rotation);
    out["scale"] = number_array(transform.scale);
    return out;
}

Json transform_schema() {
    return Json{{"type", "object"},
                {"properties",
                 {{"position", fixed_array_schema(3)},
                  {"rotation", fixed_array_schema(4)},
                  {"scale", fixed_array_schema(3)}}},
                {"required", Json::array({"position", "rotation", "scale"})}};
}

std::expected<Matrix4, CoreError> check_transform_matrix(const Matrix4& matrix) {
    for (double d : matrix) {
        if (!std::isfinite(d)) return std::unexpected(error(kMatrixNotFinite));
    }
    return matrix;
}

std::expected<Transform, CoreError> local_transform_from_world(const std::optional<Matrix4>& parent,
                                                               const Matrix4& world) {
    if (auto ok = check_transform_matrix(world); !ok) return std::unexpected(std::move(ok.error()));
    Matrix4 local = world;
    if (parent) {
        if (auto ok = check_transform_matrix(*parent); !ok) return std::unexpected(std::move(ok.error()));
        const Matrix4& p = *parent;
        const Matrix4 cof = cofactors(p);
        // Row 0 of the adjugate times column 0 of the parent is the determinant, so no separate
        // expansion is needed.
        const double det = p[0] * cof[0] + p[1] * cof[4] + p[2] * cof[8] + p[3] * cof[12];
        // Negated so that a NaN determinant is refused too. A parent scaled evenly by 0.001 has
        // determinant 1e-9 and passes; one scaled by 0.00001 has 1e-15 and fails.
        if (!(std::abs(det) >= kMinParentDeterminant)) return std::unexpected(error(kParentNotInvertible));
        Matrix4 inv{};
        for (std::size_t i = 0; i < 16; ++i) inv[i] = cof[i] / det;
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                double sum = 0.0;
                // local = inverse(parent) * world. For a parent moved 10 along x and a world
                // position of 13, element 12 becomes 1 * 13 + (-10) * 1 = 3.
                for (int k = 0; k < 4; ++k) sum += element(inv, k, r) * element(world, c, k);
                local[static_cast<std::size_t>(c * 4 + r)] = sum;
            }
        }
    }

    const Vec3 x{local[0], local[1], local[2]};
    const Vec3 y{local[4], local[5], local[6]};
    const Vec3 z{local[8], local[9], local[10]};
    const Vec3 t{local[12], local[13], local[14]};
    const double d = x[0] * (y[1] * z[2] - y[2] * z[1]) + x[1] * (y[2] * z[0] - y[0] * z[2]) +
                     x[2] * (y[0] * z[1] - y[1] * z[0]);
    // A mirror makes the determinant negative, and x carries the sign whichever axis was mirrored.
    // Dividing x by the negative sx then leaves a proper rotation.
    const double sx = length(x[0], x[1], x[2]) * determinant_sign(d);
    const double sy = length(y[0], y[1], y[2]);
    const double sz = length(z[0], z[1], z[2]);
    // Columns of the rotation: mij is component j of column i.
    const double m00 = x[0] / sx, m01 = x[1] / sx, m02 = x[2] / sx;
    // A zero-length axis gives 0/0 in these divisions; the NaN reaches q through f and is refused
    // below.
    const double m10 = y[0] / sy, m11 = y[1] / sy, m12 = y[2] / sy;
    const double m20 = z[0] / sz, m21 = z[1] / sz, m22 = z[2] / sz;

    Quat q{};
    // Each test is "<= 0", so an exact zero takes the first branch; NaN takes
    // the second at the outer test and is caught by the finiteness check.
    if (m22 <= 0.0) {
        const double dif = m11 - m00;
        const double omm = 1.0 - m22;
        if (dif <= 0.0) {
            // In all four branches f is four times the square of one component, and f * k is that
            // component. The tests pick a branch where f is at least 1, so the root stays away
            // from zero. A half turn about x has m00 = 1 and m11 = m22 = -1: f = 4, k = 0.25, q =
            // (1, 0, 0, 0).
            const double f = omm - dif;
            const double k = 0.5 / std::sqrt(f);
            q = {f * k, (m01 + m10) * k, (m02 + m20) * k, (m12 - m21) * k};
        } else {
            const double f = omm + dif;
            const double k = 0.5 / std::sqrt(f);
            q = {(m01 + m10) * k, f * k, (m12 + m21) * k, (m20 - m02) * k};
        }
    } else {
        const double sum = m11 + m00;
        const double opm = 1.0 + m22;
        if (sum <= 0.0) {
            // A quarter turn about z lands here because sum is exactly 0: with m22 = 1, f = 2 and
            // k = 0.354, so z = f * k = 0.707 and w = (1 - (-1)) * k = 0.707.
            const double f = opm - sum;
            const double k = 0.5 / std::sqrt(f);
            q = {(m02 + m20) * k, (m12 + m21) * k, f * k, (m01 - m10) * k};
        } else {
            const double f = opm + sum;
            const double k = 0.5 / std::sqrt(f);
            q = {(m12 - m21) * k, (m20 - m02) * k, (m01 - m10) * k, f * k};
        }
    }

    // Must come before normalize_quaternion, which would turn a NaN quaternion into the identity
    // and hide the failure.
    const bool finite = std::isfinite(sx) && std::isfinite(sy) && std::isfinite(sz) &&
                        std::all_of(q.begin(), q.end(), [](double v) { return std::isfinite(v); }) &&
                        std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); });
    if (!finite) return std::unexpected(error(kResultNotFinite));

    // Sheared axes can give q a length other than 1; normalising restores unit length, and the
    // shear is lost.
    return Transform{t, normalize_quaternion(q), {sx, sy, sz}};
}

std::expected<Transform, CoreError> checked_local_transform_from_world(const std::optional<Matrix4>& parent,
                                                                       const Matrix4& world) {
    auto t = local_transform_from_world(parent, world);
    if (!t) return t;
    for (double s : t->scale) {
        // With no parent, an unrotated world scale of (1, -2, 3) arrives as (-1, 2, 3) and is
        // refused. Two mirrored axes, as in (-1, -1, 1), amount to a half turn and pass.
        if (s <= 0.0) return std::unexpected(error(kScaleNotPositive));
    }
    return t;
}

}  // namespace corvalen::runtime_core
