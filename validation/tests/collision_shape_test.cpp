/*
 * Checks collision geometry given as flat arrays, with three coordinates to a vertex and three
 * indices to a triangle. Small helpers build the JSON text, and each check compares the
 * validator's message, which is empty when the shape is accepted. One table covers values and the
 * order of checks; two further tests reach the list limits through the validator's own constants,
 * so the generated sizes follow a change there.
 */
#include "corvalen/validation/collision_shape.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

// The corners of a unit cube with x changing fastest, so corner x,y,z has index x + 2y + 4z; 1,0,1
// is vertex 5.
constexpr const char* kCube = "[0,0,0, 1,0,0, 0,1,0, 1,1,0, 0,0,1, 1,0,1, 0,1,1, 1,1,1]";

// The extra text is pasted straight after the vertex array, so it must begin with its own comma
// and hold whole members.
std::string with_vertices(const char* shape, const std::string& vertices, const char* extra = "") {
    return std::string(R"({"shape":")") + shape + R"(","vertices":)" + vertices + extra + "}";
}

TEST(ValidateCollisionShape, Cases) {
    const std::string cube_convex = with_vertices("convex", kCube);
    const std::string triangle_mesh = with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,2])");
    // Degenerate convex input gets a message for its kind: three points of one plane have no
    // volume, four equal points are duplicates, and four distinct points on a line form no face.
    // For meshes, coordinates are checked before indices, since the -100001 row has no indices and
    // still reports the coordinate.
    const std::string cases[][2] = {
        {cube_convex, ""},
        {with_vertices("convex", "[0,0,0, 1,0,0, 0,1,0]"), "凸形状に体積がありません"},
        {with_vertices("convex", "[1,1,1, 1,1,1, 1,1,1, 1,1,1]"), "凸形状の頂点が重複しています"},
        {with_vertices("convex", "[0,0,0, 1,1,1, 2,2,2, 3,3,3]"), "凸形状に面がありません"},
        {with_vertices("convex", kCube, R"(,"indices":[0,1,1])"), "衝突メッシュに面積のない三角形があります"},
        {triangle_mesh, ""},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]"), "衝突メッシュは三角形indexの配列が必要です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1])"),
         "衝突メッシュは三角形indexの配列が必要です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,0,1])"),
         "衝突メッシュに面積のない三角形があります"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,3])"), "衝突メッシュのindexが範囲外です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,-1])"), "衝突メッシュのindexが範囲外です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,2.0])"), "衝突メッシュのindexが範囲外です"},
        // The index check of a triangle comes before its area check.
        {with_vertices("mesh", "[0,0,0, 0,0,0, 0,1,0]", R"(,"indices":[0,1,9])"), "衝突メッシュのindexが範囲外です"},
        {with_vertices("mesh", "[100000,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,2])"), ""},
        {with_vertices("mesh", "[100000.5,0,0, 1,0,0, 0,1,0]", R"(,"indices":[0,1,2])"), "衝突メッシュの座標が不正です"},
        {with_vertices("mesh", "[-100001,0,0, 1,0,0, 0,1,0]"), "衝突メッシュの座標が不正です"},
        {with_vertices("mesh", R"([0,0,0, 1,0,0, 0,1,"0"])"), "衝突メッシュの座標が不正です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1]"), "衝突メッシュは3頂点以上・100000頂点以下が必要です"},
        {with_vertices("mesh", "[0,0,0, 1,0,0, 0,1,0, 1]"), "衝突メッシュは3頂点以上・100000頂点以下が必要です"},
        {R"({"shape":"mesh"})", "衝突メッシュは3頂点以上・100000頂点以下が必要です"},
        {R"("mesh")", "衝突メッシュは3頂点以上・100000頂点以下が必要です"},
        // Other shapes test indices only when they are given.
        {with_vertices("box", "[0,0,0, 1,0,0, 0,1,0]"), ""},
        {with_vertices("box", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":null)"), ""},
        {with_vertices("box", "[0,0,0, 1,0,0, 0,1,0]", R"(,"indices":"x")"), "衝突メッシュは三角形indexの配列が必要です"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_collision_shape(J(c[0]))), c[1]) << c[0];
    }
}

// All three coordinates of a vertex are equal, so vertex 5 is 5,5,5, and values stay below 1000,
// well inside the coordinate range. The count need not be a multiple of three.
std::string coordinates(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        // Vertices on a slanted line are distinct; coplanarity is not tested for meshes.
        out += std::to_string((i / 3) % 1000);
    }
    return out + "]";
}

TEST(ValidateCollisionShape, VertexListLimitsFromBothSides) {
    // A box needs no indices, so the vertex list alone decides. Adding 3 keeps whole vertices,
    // which leaves the limit as the only rule broken.
    EXPECT_EQ(message_of(validate_collision_shape(J(with_vertices("box", coordinates(kMaxCollisionCoordinates))))), "");
    EXPECT_EQ(message_of(validate_collision_shape(J(with_vertices("box", coordinates(kMaxCollisionCoordinates + 3))))),
              "衝突メッシュは3頂点以上・100000頂点以下が必要です");
    EXPECT_EQ(message_of(validate_collision_shape(J(with_vertices("box", coordinates(8))))),
              "衝突メッシュは3頂点以上・100000頂点以下が必要です");
}

TEST(ValidateCollisionShape, IndexListLimitFromAbove) {
    std::string indices = "[";
    // Repeating 0,1,2 keeps each index in range and gives each triangle an area, so only the
    // length can be refused.
    for (std::size_t i = 0; i < kMaxCollisionIndices + 3; ++i) indices += (i == 0 ? "" : ",") + std::to_string(i % 3);
    indices += "]";
    const std::string tri = "[0,0,0, 1,0,0, 0,1,0]";
    // The joined string is a temporary that lives until the end of the full expression, so the
    // pointer from c_str() is still valid while with_vertices copies from it.
    EXPECT_EQ(message_of(validate_collision_shape(J(with_vertices("mesh", tri, (",\"indices\":" + indices).c_str())))),
              "衝突メッシュは三角形indexの配列が必要です");
    // The 7 characters cut are the last triangle with its commas and the closing bracket, which is
    // then put back. That leaves exactly kMaxCollisionIndices entries.
    indices = indices.substr(0, indices.size() - 7) + "]";  // drop the last triangle ",0,1,2"
    EXPECT_EQ(message_of(validate_collision_shape(J(with_vertices("mesh", tri, (",\"indices\":" + indices).c_str())))),
              "");
}

}  // namespace
}  // namespace corvalen::validation
