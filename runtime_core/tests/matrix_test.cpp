/*
 * Checks how a world matrix is turned into a position, rotation and scale relative to an optional
 * parent. The world matrix is multiplied by the parent's inverse and the product is split up;
 * without a parent it is split up directly. Matrices are column-major doubles with the translation
 * in elements 12 to 14. Failures are told apart by message: non-finite input, a parent that cannot
 * be inverted, or a result that cannot be split. The checked variant also refuses scales that are
 * not positive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "corvalen/runtime_core/transform.h"

namespace corvalen::runtime_core {
namespace {

constexpr const char* kNotFinite = "座標行列に有限数を指定してください";
constexpr const char* kNotInvertible = "親の座標を変換できません";
constexpr const char* kBadResult = "座標の変換結果が不正です";
constexpr const char* kNotPositive = "拡縮には正の数を指定してください";
constexpr double kHalfSqrt2 = 0.70710678118654752;

Matrix4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 diagonal(double x, double y, double z, Vec3 t = {0, 0, 0}) {
    return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, t[0], t[1], t[2], 1};
}

Matrix4 translation(double x, double y, double z) { return diagonal(1, 1, 1, {x, y, z}); }

// Quaternions are compared with their sign, so these tests also fix which of q and −q is returned.
void expect_near(const Transform& t, const Transform& expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.position[i], expected.position[i], 1e-12) << "position " << i;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t.rotation[i], expected.rotation[i], 1e-12) << "rotation " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.scale[i], expected.scale[i], 1e-12) << "scale " << i;
}

// Folds the result into one string, so that an unexpected success shows as "ok" in the failure
// output.
std::string error_of(const std::expected<Transform, CoreError>& r) { return r ? "ok" : r.error().message; }

TEST(LocalFromWorld, IdentityWithoutParent) {
    auto t = local_transform_from_world(std::nullopt, identity());
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(*t, Transform::identity());
}

TEST(LocalFromWorld, ScaledParent) {
    auto t = local_transform_from_world(diagonal(2, 2, 2, {10, 0, 0}), translation(12, 0, 0));
    ASSERT_TRUE(t.has_value());
    // The parent sits at x = 10 with scale 2, so the local x is (12 − 10) / 2 = 1 and the local
    // scale is 1 / 2.
    expect_near(*t, {{1, 0, 0}, {0, 0, 0, 1}, {0.5, 0.5, 0.5}});
}

TEST(LocalFromWorld, WorldEqualToParent) {
    // A quarter turn about z, moved to (3, 4, 5). Any invertible matrix times its own inverse is
    // the identity, so the local transform is too.
    const Matrix4 m = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    auto t = local_transform_from_world(m, m);
    ASSERT_TRUE(t.has_value());
    expect_near(*t, Transform::identity());
}

TEST(LocalFromWorld, QuarterTurnParentTakesTheSumAtZeroBranch) {
    const Matrix4 parent = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto t = local_transform_from_world(parent, translation(0, 5, 0));
    ASSERT_TRUE(t.has_value());
    // Undoing the parent's quarter turn takes (0, 5, 0) to (5, 0, 0) and leaves a turn of −90°
    // about z. The first two diagonal entries of that rotation sum to 0, and the expected form has
    // z positive and w negative; (0, 0, −h, h) would be the same rotation but would fail.
    expect_near(*t, {{5, 0, 0}, {0, 0, kHalfSqrt2, -kHalfSqrt2}, {1, 1, 1}});
}

TEST(LocalFromWorld, HalfTurns) {
    struct Case {
        Vec3 diagonal;
        Quat rotation;
    };
    // Two minus signs cancel in the determinant, so these are rotations and not mirrors. In a half
    // turn w is 0, so the quaternion cannot be found by dividing by w; each case needs a different
    // component as its base.
    const Case cases[] = {
        {{1, -1, -1}, {1, 0, 0, 0}},
        {{-1, 1, -1}, {0, 1, 0, 0}},
        {{-1, -1, 1}, {0, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        auto t = local_transform_from_world(std::nullopt, diagonal(c.diagonal[0], c.diagonal[1], c.diagonal[2]));
        ASSERT_TRUE(t.has_value());
        expect_near(*t, {{0, 0, 0}, c.rotation, {1, 1, 1}});
    }
}

TEST(LocalFromWorld, MirrorsCarryTheSignInTheXScale) {
    auto x = local_transform_from_world(std::nullopt, diagonal(-1, 1, 1, {3, 4, 5}));
    ASSERT_TRUE(x.has_value());
    expect_near(*x, {{3, 4, 5}, {0, 0, 0, 1}, {-1, 1, 1}});
    auto y = local_transform_from_world(std::nullopt, diagonal(1, -1, 1));
    ASSERT_TRUE(y.has_value());
    // A mirror in y is reported as a mirror in x plus a half turn about z: dividing the x column
    // by −1 gives (−1, 0, 0), and with the y column (0, −1, 0) that is the half turn.
    expect_near(*y, {{0, 0, 0}, {0, 0, 1, 0}, {-1, 1, 1}});
    EXPECT_EQ(error_of(checked_local_transform_from_world(std::nullopt, diagonal(-1, 1, 1, {3, 4, 5}))),
              kNotPositive);
    EXPECT_EQ(error_of(checked_local_transform_from_world(std::nullopt, diagonal(1, -1, 1))), kNotPositive);
    // The local scale here is 0.5: below 1 but positive, which is enough.
    EXPECT_EQ(error_of(checked_local_transform_from_world(diagonal(2, 2, 2), translation(1, 2, 3))), "ok");
}

TEST(LocalFromWorld, TheProjectiveRowIsIgnored) {
    Matrix4 m = translation(3, 4, 5);
    m[3] = 7;
    m[7] = 8;
    m[11] = 9;
    // The position is not divided by this element: it stays (3, 4, 5), not (0.3, 0.4, 0.5).
    m[15] = 10;
    auto t = local_transform_from_world(std::nullopt, m);
    ASSERT_TRUE(t.has_value());
    expect_near(*t, {{3, 4, 5}, {0, 0, 0, 1}, {1, 1, 1}});
}

TEST(LocalFromWorld, ParentDeterminantLimit) {
    Matrix4 parent = identity();
    // All else is the identity, so this element alone is the 4×4 determinant. Exactly 1e-12 is
    // still accepted and 0.99e-12 is refused. The bottom row therefore matters in a parent,
    // although it is ignored when the result is split up.
    parent[15] = 1e-12;
    EXPECT_EQ(error_of(local_transform_from_world(parent, identity())), "ok");
    parent[15] = 0.99e-12;
    EXPECT_EQ(error_of(local_transform_from_world(parent, identity())), kNotInvertible);
    EXPECT_EQ(error_of(local_transform_from_world(diagonal(0, 1, 1), identity())), kNotInvertible);
}

TEST(LocalFromWorld, DegenerateResults) {
    // There is no parent to invert here, so a flattened axis is caught only when the result is
    // split up.
    EXPECT_EQ(error_of(local_transform_from_world(std::nullopt, diagonal(0, 1, 1))), kBadResult);
    EXPECT_EQ(error_of(local_transform_from_world(std::nullopt, diagonal(1, 1, 0))), kBadResult);
    // Every element is finite and passes the input check, but products such as 1e200 · 1e200
    // exceed the double range of about 1.8e308.
    EXPECT_EQ(error_of(local_transform_from_world(std::nullopt, diagonal(1e200, 1e200, 1e200))), kBadResult);
}

TEST(LocalFromWorld, NonFiniteMatrices) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // One element of an axis and two of the bottom row: that row must be finite even where its
        // values are otherwise ignored.
        for (std::size_t at : {0u, 7u, 15u}) {
            Matrix4 m = identity();
            m[at] = bad;
            EXPECT_EQ(error_of(local_transform_from_world(std::nullopt, m)), kNotFinite);
            EXPECT_EQ(error_of(local_transform_from_world(m, identity())), kNotFinite);
            EXPECT_EQ(check_transform_matrix(m).error().message, kNotFinite);
        }
    }
    // The world matrix is examined first.
    Matrix4 nan_world = identity();
    nan_world[0] = std::nan("");
    // The parent is finite but has determinant 0, so the message shows that the finiteness check
    // comes before the invertibility check.
    EXPECT_EQ(error_of(local_transform_from_world(diagonal(0, 0, 0), nan_world)), kNotFinite);
}

TEST(LocalFromWorld, ShearStillGivesARotation) {
    // The y column is (1, 1, 0), of length √2 and 45° from x. No rotation reproduces such axes, so
    // the test asks only for a unit quaternion that turns about z.
    const Matrix4 sheared = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto t = local_transform_from_world(std::nullopt, sheared);
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(t->scale[0], 1, 1e-12);
    EXPECT_NEAR(t->scale[1], std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(t->scale[2], 1, 1e-12);
    EXPECT_EQ(t->rotation[0], 0);
    EXPECT_EQ(t->rotation[1], 0);
    EXPECT_NE(t->rotation[2], 0);
    const double len = std::hypot(t->rotation[2], t->rotation[3]);
    EXPECT_NEAR(len, 1, 1e-12);
}

TEST(LocalFromWorld, RoundTripThroughAParent) {
    // A rotated, scaled and moved parent; the child's world is parent × local.
    const double c = std::cos(0.3), s = std::sin(0.3);
    // Scale 2, a turn of 0.3 radians about z and a move to (1, 2, 3), written column by column.
    const Matrix4 parent = {2 * c, 2 * s, 0, 0, -2 * s, 2 * c, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    const Matrix4 local = translation(1, 0, 0);
    Matrix4 world{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            // Column-major product with the parent on the left; k runs along the parent's row and
            // down the local column. The local offset (1, 0, 0) becomes the world position (1 +
            // 2c, 2 + 2s, 3).
            for (int k = 0; k < 4; ++k) sum += parent[k * 4 + row] * local[col * 4 + k];
            world[col * 4 + row] = sum;
        }
    }
    auto t = checked_local_transform_from_world(parent, world);
    ASSERT_TRUE(t.has_value());
    expect_near(*t, {{1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
}

}  // namespace
}  // namespace corvalen::runtime_core
