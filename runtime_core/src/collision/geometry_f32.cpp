/*
 * Single-precision arithmetic on quaternions, 3-vectors and 4x4 matrices, as free functions that
 * share no state. Quaternions are stored x, y, z, w and matrices column by column, with the
 * translation in elements 12 to 14. Scale, rotation and translation can be combined into a matrix
 * and taken apart again; the way back reads the axis columns and turns them into a quaternion. No
 * function reports an error, so degenerate input can come out as NaN.
 */
#include "corvalen/runtime_core/geometry_f32.h"

#include <cmath>

namespace corvalen::runtime_core {

float quat_length_squared(const Quatf& q) {
    const float xz = q[0] * q[0] + q[2] * q[2];
    const float yw = q[1] * q[1] + q[3] * q[3];
    return xz + yw;
}

Quatf quat_normalize(const Quatf& q) {
    const float length = std::sqrt(quat_length_squared(q));
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

Quatf quat_conjugate(const Quatf& q) { return {-q[0], -q[1], -q[2], q[3]}; }

// Hamilton product: rotating by the result applies b first, then a.
Quatf quat_mul(const Quatf& a, const Quatf& b) {
    const auto [ax, ay, az, aw] = a;
    const auto [bx, by, bz, bw] = b;
    return {
        aw * bx + ax * bw + ay * bz - az * by,
        aw * by - ax * bz + ay * bw + az * bx,
        aw * bz + ax * by - ay * bx + az * bw,
        aw * bw - ax * bx - ay * by - az * bz,
    };
}

Vec3f quat_rotate(const Quatf& q, const Vec3f& v) {
    // v + w·t + (q.xyz × t) with t = 2 (q.xyz × v).
    const auto [qx, qy, qz, qw] = q;
    // Expects a unit q. A quarter turn about z, q = (0, 0, 0.707, 0.707), on v = (1, 0, 0) gives t
    // = (0, 1.414, 0) and the result (0, 1, 0).
    const float tx = 2.0f * (qy * v[2] - qz * v[1]);
    const float ty = 2.0f * (qz * v[0] - qx * v[2]);
    const float tz = 2.0f * (qx * v[1] - qy * v[0]);
    return {
        v[0] + qw * tx + (qy * tz - qz * ty),
        v[1] + qw * ty + (qz * tx - qx * tz),
        v[2] + qw * tz + (qx * ty - qy * tx),
    };
}

Vec3f lerp_vec3(const Vec3f& from, const Vec3f& to, float p) {
    // p is not clamped, so values outside 0 to 1 extrapolate. Weighting both ends gives exactly
    // `to` at p = 1 for finite input.
    const float keep = 1.0f - p;
    Vec3f out{};
    for (int i = 0; i < 3; ++i) out[i] = from[i] * keep + to[i] * p;
    return out;
}

Quatf slerp(const Quatf& a, const Quatf& b_in, float p) {
    // Above this dot product the sine formula divides by almost zero.
    constexpr float kLinearAbove = 0.99999988f;  // 1 − 2⁻²³
    Quatf b = b_in;
    float d = (a[0] * b[0] + a[2] * b[2]) + (a[1] * b[1] + a[3] * b[3]);
    // q and -q are the same rotation, so b is negated to follow the shorter arc.
    if (d < 0.0f) {
        for (float& c : b) c = -c;
        d = -d;
    }
    Quatf q{};
    // This branch also takes a dot product that rounding pushed above 1, for which acos would
    // return NaN.
    if (d > kLinearAbove) {
        const float keep = 1.0f - p;
        for (int i = 0; i < 4; ++i) q[i] = a[i] * keep + b[i] * p;
        q = quat_normalize(q);
    } else {
        const float theta = std::acos(d);
        const float sa = std::sin((1.0f - p) * theta);
        const float sb = std::sin(p * theta);
        const float s = std::sin(theta);
        // Halfway from the identity to a quarter turn about z: d = 0.707, theta = 45°, sa = sb =
        // 0.383, giving z = 0.383 and w = 0.924, an eighth turn.
        for (int i = 0; i < 4; ++i) q[i] = (a[i] * sa + b[i] * sb) / s;
    }
    return quat_normalize(q);
}

Mat4f mat4_from_scale_rotation_translation(const Vec3f& scale, const Quatf& rotation, const Vec3f& translation) {
    const auto [x, y, z, w] = rotation;
    // Expects a unit rotation. Each scale factor multiplies a whole column, so scaling acts first,
    // then rotation, then translation.
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, xy = x * y2, xz = x * z2;
    const float yy = y * y2, yz = y * z2, zz = z * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    const auto [sx, sy, sz] = scale;
    return {
        (1.0f - (yy + zz)) * sx, (xy + wz) * sx, (xz - wy) * sx, 0.0f,
        (xy - wz) * sy, (1.0f - (xx + zz)) * sy, (yz + wx) * sy, 0.0f,
        (xz + wy) * sz, (yz - wx) * sz, (1.0f - (xx + yy)) * sz, 0.0f,
        translation[0], translation[1], translation[2], 1.0f,
    };
}

Mat4f mat4_mul(const Mat4f& a, const Mat4f& b) {
    Mat4f result{};
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            // Column j of the result is a applied to column j of b, so on a vector b acts first.
            float sum = a[0 * 4 + r] * b[4 * j + 0];
            sum += a[1 * 4 + r] * b[4 * j + 1];
            sum += a[2 * 4 + r] * b[4 * j + 2];
            sum += a[3 * 4 + r] * b[4 * j + 3];
            result[4 * j + r] = sum;
        }
    }
    return result;
}

bool mat4_is_finite(const Mat4f& m) {
    for (const float v : m) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

float mat4_determinant(const Mat4f& m) {
    // Element (row r, column c) is m[4c + r]; the 2x2 minors of the two
    // right-hand columns are shared by the four 3x3 cofactors.
    auto e = [&m](int r, int c) { return m[4 * c + r]; };
    const float m01 = e(0, 2) * e(1, 3) - e(0, 3) * e(1, 2);
    const float m02 = e(0, 2) * e(2, 3) - e(0, 3) * e(2, 2);
    const float m03 = e(0, 2) * e(3, 3) - e(0, 3) * e(3, 2);
    const float m12 = e(1, 2) * e(2, 3) - e(1, 3) * e(2, 2);
    const float m13 = e(1, 2) * e(3, 3) - e(1, 3) * e(3, 2);
    const float m23 = e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2);
    const float c0 = e(1, 1) * m23 - e(2, 1) * m13 + e(3, 1) * m12;
    const float c1 = e(0, 1) * m23 - e(2, 1) * m03 + e(3, 1) * m02;
    const float c2 = e(0, 1) * m13 - e(1, 1) * m03 + e(3, 1) * m01;
    const float c3 = e(0, 1) * m12 - e(1, 1) * m02 + e(2, 1) * m01;
    // Expansion down column 0; the alternating signs are applied here and not in c0 to c3.
    return e(0, 0) * c0 - e(1, 0) * c1 + e(2, 0) * c2 - e(3, 0) * c3;
}

namespace {

Vec3f column(const Mat4f& m, int c) { return {m[4 * c], m[4 * c + 1], m[4 * c + 2]}; }

float dot(const Vec3f& a, const Vec3f& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

float length(const Vec3f& v) { return std::sqrt(dot(v, v)); }

// The unit quaternion of a rotation matrix given by its three columns
// (Shepperd's method: the largest of the four diagonal combinations is the
// one divided by).
Quatf quat_from_axes(const Vec3f& x, const Vec3f& y, const Vec3f& z) {
    const float m00 = x[0], m10 = x[1], m20 = x[2];
    const float m01 = y[0], m11 = y[1], m21 = y[2];
    const float m02 = z[0], m12 = z[1], m22 = z[2];
    const float trace = m00 + m11 + m22;
    Quatf q{};
    if (trace > 0.0f) {
        // For a rotation, trace + 1 equals 4w², so s is 4w and 0.25 * s is w itself. The positive
        // trace keeps the divisor s above 2.
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q;
}

}  // namespace

float mat4_axes_determinant(const Mat4f& m) { return dot(column(m, 0), cross(column(m, 1), column(m, 2))); }

Decomposition mat4_decompose(const Mat4f& m) {
    const Vec3f x = column(m, 0), y = column(m, 1), z = column(m, 2);
    // A rotation cannot express a mirror, so the sign goes to the x scale whichever axis was
    // mirrored. An unrotated scale of (1, -2, 3) comes back as (-1, 2, 3) with a half turn about
    // z.
    const float sign = std::signbit(mat4_axes_determinant(m)) ? -1.0f : 1.0f;
    Decomposition out;
    out.scale = {length(x) * sign, length(y), length(z)};
    auto divided = [](const Vec3f& v, float s) { return Vec3f{v[0] / s, v[1] / s, v[2] / s}; };
    // Dividing x by its signed length makes the axes right-handed, which quat_from_axes relies on.
    // A zero-length column becomes 0/0 and leaves the whole rotation NaN.
    out.rotation =
        quat_normalize(quat_from_axes(divided(x, out.scale[0]), divided(y, out.scale[1]), divided(z, out.scale[2])));
    out.translation = column(m, 3);
    return out;
}

}  // namespace corvalen::runtime_core
