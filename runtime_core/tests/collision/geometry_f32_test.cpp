/*
 * Checks the single-precision quaternion and 4×4 matrix helpers against small worked cases.
 * Quaternions are stored x, y, z, w, and matrices column by column with the translation in
 * elements 12 to 14. Most cases build a matrix from scale, rotation and translation, then multiply
 * it, take it apart or compare it with a quaternion result, so a fault in that builder shows up in
 * several tests at once. Exact comparison is kept for values that come through without rounding
 * differences; the rest use a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "corvalen/runtime_core/geometry_f32.h"

namespace corvalen::runtime_core {
namespace {

TEST(QuatLengthSquared, SumsTheOuterPairsFirst) {
    // (x² + z²) + (y² + w²) and ((x² + y²) + z²) + w² round differently for
    // these components; the pairing is part of the contract.
    const Quatf q{1e-4f, 1.0f, 3e-4f, 1e-8f};
    const float xz = q[0] * q[0] + q[2] * q[2];
    const float yw = q[1] * q[1] + q[3] * q[3];
    EXPECT_EQ(quat_length_squared(q), xz + yw);
    EXPECT_EQ(quat_length_squared({0, 0, 0, 1.04f}), 1.04f * 1.04f);
}

TEST(Slerp, TakesTheShorterArc) {
    struct Case {
        Quatf from, to;
        float p;
        Quatf expected;
    };
    // Both the sine and the cosine of 45°. A quaternion holds half the angle, so the 90° turn
    // halfway to 180° has h in y and in w.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        // d = −1: b is negated and the rotation stays the identity.
        {{0, 0, 0, 1}, {0, 0, 0, -1}, 0.0f, {0, 0, 0, 1}},
        {{0, 0, 0, 1}, {0, 0, 0, -1}, 0.5f, {0, 0, 0, 1}},
        {{0, 0, 0, 1}, {0, 0, 0, -1}, 1.0f, {0, 0, 0, 1}},
        // Half of a 180° turn about y.
        {{0, 0, 0, 1}, {0, 1, 0, 0}, 0.5f, {0, h, 0, h}},
        {{0, 0, 0, 1}, {0, 1, 0, 0}, 1.0f, {0, 1, 0, 0}},
        // Nearly equal rotations take the linear blend.
        {{0, 0, 0, 1}, {0, 0, 0, 1}, 0.3f, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const Quatf q = slerp(c.from, c.to, c.p);
        // The comparison is by component, so the sign counts: (0, 0, 0, −1) is the same rotation
        // as the identity but would fail here.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.expected[i], 1e-6f) << "p " << c.p << " component " << i;
    }
}

TEST(Mat4FromScaleRotationTranslation, IsTranslationTimesRotationTimesScale) {
    const float h = std::sqrt(0.5f);
    // A quarter turn about y maps x to −z.
    const Mat4f m = mat4_from_scale_rotation_translation({2, 3, 4}, {0, h, 0, h}, {5, 6, 7});
    // Each group of four is a column: x scaled by 2 lands on −z, y keeps its direction with length
    // 3, z scaled by 4 lands on +x, and the last is the translation.
    const Mat4f expected{0, 0, -2, 0, 0, 3, 0, 0, 4, 0, 0, 0, 5, 6, 7, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], expected[i], 1e-6f) << i;
    // A rotation has determinant 1, so only the scale counts: 2 · 3 · 4 = 24. The translation
    // changes neither determinant.
    EXPECT_NEAR(mat4_determinant(m), 24.0f, 1e-4f);
    EXPECT_NEAR(mat4_axes_determinant(m), 24.0f, 1e-4f);
}

TEST(Mat4Mul, AppliesTheRightFactorFirst) {
    const Mat4f parent = mat4_from_scale_rotation_translation({2, 2, 2}, kIdentityQuatf, {1, 0, 0});
    const Mat4f child = mat4_from_scale_rotation_translation({1, 1, 1}, kIdentityQuatf, {0, 1, 0});
    const Mat4f world = mat4_mul(parent, child);
    EXPECT_EQ(world[12], 1.0f);
    // The child's y offset of 1 is doubled by the parent's scale. With the factors swapped it
    // would stay 1.
    EXPECT_EQ(world[13], 2.0f);
    EXPECT_EQ(world[0], 2.0f);
}

TEST(Mat4Decompose, RecoversScaleRotationAndTranslation) {
    const Quatf rotation = quat_normalize({0.2f, -0.4f, 0.1f, 0.9f});
    const Mat4f m = mat4_from_scale_rotation_translation({2, 1, 3}, rotation, {-1, 4, 0.5f});
    const Decomposition d = mat4_decompose(m);
    EXPECT_NEAR(d.scale[0], 2.0f, 1e-5f);
    EXPECT_NEAR(d.scale[1], 1.0f, 1e-5f);
    EXPECT_NEAR(d.scale[2], 3.0f, 1e-5f);
    // q and −q are the same rotation, so the decomposition may return either; the sign of w brings
    // both onto the same side before comparing.
    const float sign = (d.rotation[3] * rotation[3] < 0) ? -1.0f : 1.0f;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.rotation[i] * sign, rotation[i], 1e-5f) << i;
    EXPECT_EQ(d.translation, (Vec3f{-1, 4, 0.5f}));
}

TEST(Mat4Decompose, AMirrorShowsAsNegativeXScale) {
    const Mat4f m = mat4_from_scale_rotation_translation({-2, 1, 1}, kIdentityQuatf, {0, 0, 0});
    const Decomposition d = mat4_decompose(m);
    // A column's length is 2 whether or not it is mirrored, so the minus sign has to be recovered
    // separately. With x carrying it, the rotation left over is the identity.
    EXPECT_EQ(d.scale[0], -2.0f);
    EXPECT_EQ(d.scale[1], 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.rotation[i], kIdentityQuatf[i], 1e-6f);
}

TEST(Mat4IsFinite, RefusesAnyNonFiniteElement) {
    Mat4f m = mat4_from_scale_rotation_translation({1, 1, 1}, kIdentityQuatf, {0, 0, 0});
    EXPECT_TRUE(mat4_is_finite(m));
    // Element 7 lies in the bottom row, outside the axes and the translation, so the check has to
    // cover more than the affine part.
    m[7] = NAN;
    EXPECT_FALSE(mat4_is_finite(m));
    m[7] = INFINITY;
    EXPECT_FALSE(mat4_is_finite(m));
}

TEST(QuatRotate, TurnsVectorsLikeTheMatrix) {
    const Quatf q = quat_normalize({0.3f, 0.5f, -0.2f, 0.8f});
    const Mat4f m = mat4_from_scale_rotation_translation({1, 1, 1}, q, {0, 0, 0});
    const Vec3f v{0.7f, -1.1f, 2.0f};
    const Vec3f r = quat_rotate(q, v);
    for (int row = 0; row < 3; ++row) {
        // Row times vector in column-major storage: the three axes start at elements 0, 4 and 8.
        // The translation is zero and is left out.
        const float expected = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2];
        EXPECT_NEAR(r[row], expected, 1e-5f);
    }
    // For a unit quaternion the conjugate is the inverse, so the product is the identity with w =
    // 1.
    const Quatf back = quat_mul(quat_conjugate(q), q);
    EXPECT_NEAR(back[3], 1.0f, 1e-6f);
}

}  // namespace
}  // namespace corvalen::runtime_core
