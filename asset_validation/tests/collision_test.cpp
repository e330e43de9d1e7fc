/*
 * Checks how a glTF or GLB model is turned into a collision mesh of flat vertex and index arrays.
 * A test builds a model with the Gltf fixture, often by editing the JSON of a one-triangle model,
 * serialises it with glb() or gltf_json() and passes the bytes to extract. Successes are compared
 * as JSON values or compact text, failures by exact message through expect_failure. As the
 * messages differ by rule, many cases also fix which check comes first when a model breaks
 * several. Size limits are tested at the limit and just past it.
 */
#include "corvalen/asset_validation/collision.h"

#include <gtest/gtest.h>

#include "gltf_fixtures.h"

namespace corvalen::asset_validation {
namespace {

using testing::as_bytes;
using testing::Gltf;

std::expected<Json, std::string> extract(const std::string& bytes) { return extract_collision_mesh(as_bytes(bytes)); }

// On an unexpected success the mesh is printed. ASSERT returns from this helper only, so the
// calling test goes on with its next case.
void expect_failure(const std::string& bytes, const std::string& message) {
    auto result = extract(bytes);
    ASSERT_FALSE(result.has_value()) << to_compact_json(*result);
    EXPECT_EQ(result.error(), message);
}

TEST(CollisionMesh, OneTriangle) {
    auto result = extract(testing::one_triangle().glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    // Comparing text also fixes the key order and the number format. Vertices are a flat list,
    // three numbers to a vertex.
    EXPECT_EQ(to_compact_json(*result),
              R"({"indices":[0,1,2],"shape":"mesh","vertices":[0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0,0.0]})");
}

TEST(CollisionMesh, VerticesAreExactFloatValues) {
    Gltf g;
    const auto positions = g.add_positions({0.1f, 0, 0, 1, 0, 0, 0, 1, 0});
    g.set_scene({g.add_mesh_node(positions)});
    auto result = extract(g.gltf_json());
    ASSERT_TRUE(result.has_value()) << result.error();
    std::string first;
    append_json_float(first, (*result)["vertices"][0].get<double>());
    // 0.1f is not 0.1: widened to double it is 0.10000000149011612, and the output has to keep
    // that value without rounding it to a shorter decimal.
    EXPECT_EQ(first, "0.10000000149011612");
}

TEST(CollisionMesh, MirroringNodeFlipsWinding) {
    Gltf g = testing::one_triangle();
    // A scale of -1 on one axis gives a negative determinant, which turns the triangle inside out.
    // Swapping its last two indices, 0,1,2 to 0,2,1, restores the facing.
    g.json["nodes"][0]["scale"] = Json::array({-1.0, 1.0, 1.0});
    auto result = extract(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(to_compact_json((*result)["indices"]), "[0,2,1]");
    // Element 3 is the x of vertex 1, which moves from 1 to -1.
    EXPECT_EQ((*result)["vertices"][3].get<double>(), -1.0);
}

TEST(CollisionMesh, ParentTransformsApplyInOrder) {
    Gltf g = testing::one_triangle();
    // Root translates by (10, 0, 0) and holds the mesh node, which scales by 2.
    g.json["nodes"][0]["scale"] = Json::array({2.0, 2.0, 2.0});
    g.json["nodes"].push_back(Json{{"translation", Json::array({10.0, 0.0, 0.0})}, {"children", Json::array({0})}});
    g.set_scene({1});
    auto result = extract(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    std::vector<double> v;
    for (const auto& x : (*result)["vertices"]) v.push_back(x.get<double>());
    // The child's scale applies before the parent's translation: x = 1 becomes 1 * 2 + 10 = 12.
    // The opposite order would give 22.
    EXPECT_EQ(v, (std::vector<double>{10, 0, 0, 12, 0, 0, 10, 2, 0}));
}

TEST(CollisionMesh, StripsAndFans) {
    Gltf strip;
    const auto p = strip.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    // Mode 5 is a triangle strip, in which every second triangle has its first two corners swapped
    // to keep the winding: 1,2,3 comes out as 2,1,3.
    strip.set_scene({strip.add_mesh_node(p, strip.add_indices({0, 1, 2, 3}), 5)});
    auto result = extract(strip.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(to_compact_json((*result)["indices"]), "[0,1,2,2,1,3]");

    Gltf fan;
    const auto q = fan.add_positions({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // Mode 6 is a fan around vertex 0. Without an index accessor the vertices are taken in order,
    // 0 to 3.
    fan.set_scene({fan.add_mesh_node(q, std::nullopt, 6)});
    result = extract(fan.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(to_compact_json((*result)["indices"]), "[0,1,2,0,2,3]");
}

TEST(CollisionMesh, DegenerateTrianglesAreDropped) {
    Gltf g;
    const auto p = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5});
    // The first triangle names vertex 3 three times and disappears, while the second keeps its
    // indices.
    g.set_scene({g.add_mesh_node(p, g.add_indices({3, 3, 3, 0, 1, 2}))});
    auto result = extract(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(to_compact_json((*result)["indices"]), "[0,1,2]");

    Gltf all_degenerate;
    // Three separate vertices at one point: the test for degenerate triangles has to look at
    // positions, as the indices all differ.
    const auto d = all_degenerate.add_positions({1, 1, 1, 1, 1, 1, 1, 1, 1});
    all_degenerate.set_scene({all_degenerate.add_mesh_node(d)});
    expect_failure(all_degenerate.glb(), "モデルに衝突に使用できる三角形がありません");

    Gltf points;
    const auto q = points.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Mode 0 draws points, which yield no triangles, so the model ends with the same message as
    // one whose triangles were all dropped.
    points.set_scene({points.add_mesh_node(q, std::nullopt, 0)});
    expect_failure(points.glb(), "モデルに衝突に使用できる三角形がありません");
}

TEST(CollisionMesh, ZeroScaleIsRefusedWithOrWithoutMesh) {
    Gltf g = testing::one_triangle();
    g.json["nodes"][0]["scale"] = Json::array({0.0, 1.0, 1.0});
    expect_failure(g.glb(), "モデルの変形を衝突形状へ変換できません");
    Gltf empty = testing::one_triangle();
    // This node has no mesh, but it is a scene root, so its transform is still checked.
    empty.json["nodes"].push_back(Json{{"scale", Json::array({0.0, 1.0, 1.0})}});
    empty.set_scene({0, 1});
    expect_failure(empty.glb(), "モデルの変形を衝突形状へ変換できません");
}

TEST(CollisionMesh, BufferUriRules) {
    Gltf g = testing::one_triangle();
    // Completes the buffers entry in g.json, so the cases below can edit the JSON directly without
    // calling glb() or gltf_json().
    g.finish_buffer();
    auto with_uri = [&](const std::string& uri) {
        // Works on a copy, so that a case cannot see the URI set by an earlier one.
        Json copy = g.json;
        copy["buffers"][0]["uri"] = uri;
        return to_compact_json(copy);
    };
    // This URI has no comma. The next two have one but lack a base64 marker, and get the other
    // message.
    expect_failure(with_uri("model.bin"), "埋込みdata URIが必要です");
    expect_failure(with_uri("https://example.invalid/a,b"), "衝突形状はGLBまたはbase64埋込み済みglTFから作成してください");
    expect_failure(with_uri("data:application/octet-stream,abc"),
                   "衝突形状はGLBまたはbase64埋込み済みglTFから作成してください");
    // Three characters are no multiple of four, so this is not valid padded base64.
    expect_failure(with_uri("data:;base64,AAA"), "bufferのbase64が不正です");
    // One character past the limit. The size message shows that the length is checked before the
    // text is decoded.
    expect_failure(with_uri("data:;base64," + std::string(kMaxCollisionDataUriChars + 1, 'A')),
                   "モデルのbuffer容量が64MiBを超えています");

    // With neither a URI nor a GLB binary chunk, the buffer has no source of data.
    Json no_chunk = g.json;
    expect_failure(to_compact_json(no_chunk), "GLBのbufferがありません");
}

TEST(CollisionMesh, DecodedLengthMayExceedDeclarationByThree) {
    Gltf g = testing::one_triangle();  // 42 bytes of data
    // The 42 bytes are three positions of 12 bytes and three 16-bit indices. Declared lengths of
    // 42 and 39 pass and 38 fails. Three bytes is also the most that GLB's padding to a multiple
    // of four can add.
    for (int extra : {0, 3}) {
        Gltf copy = g;
        copy.json["buffers"] = Json::array({Json{{"byteLength", g.bin.size() - extra}}});
        EXPECT_TRUE(extract(copy.gltf_json()).has_value()) << extra;
    }
    Gltf over = g;
    over.json["buffers"] = Json::array({Json{{"byteLength", g.bin.size() - 4}}});
    expect_failure(over.gltf_json(), "モデルのbuffer実長が宣言と異なるか64MiBを超えています");
}

TEST(CollisionMesh, HierarchyRules) {
    Gltf twice = testing::one_triangle();
    // Listing one root twice visits its node twice, which is reported like a cycle.
    twice.set_scene({0, 0});
    expect_failure(twice.glb(), "モデルの階層が循環しているか128階層を超えています");

    Gltf two_parents = testing::one_triangle();
    two_parents.json["nodes"].push_back(Json{{"children", Json::array({0})}});
    two_parents.json["nodes"].push_back(Json{{"children", Json::array({0})}});
    // Both parents are roots, so node 0 is reached along two paths without any cycle.
    two_parents.set_scene({1, 2});
    expect_failure(two_parents.glb(), "モデルのnodeが複数の親へ所属しています");

    Gltf no_scene = testing::one_triangle();
    no_scene.json.erase("scene");
    no_scene.json.erase("scenes");
    expect_failure(no_scene.glb(), "モデルに表示用sceneがありません");

    Gltf bad_matrix = testing::one_triangle();
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so a check for
    // infinity on the parsed double alone would not catch it.
    bad_matrix.json["nodes"][0]["translation"] = Json::array({1e39, 0.0, 0.0});
    expect_failure(bad_matrix.glb(), "モデルのnode transformが不正です");
}

// A chain of `levels` nodes, the mesh at the deepest.
std::string chain(std::size_t levels) {
    Gltf g = testing::one_triangle();  // node 0 holds the mesh
    // Node i has node i - 1 as its child, so the root is the last one added: chain(3) runs 2, 1,
    // 0. levels must be at least 1, or levels - 1 wraps around.
    for (std::size_t i = 1; i < levels; ++i) {
        g.json["nodes"].push_back(Json{{"children", Json::array({i - 1})}});
    }
    g.set_scene({levels - 1});
    return g.glb();
}

TEST(CollisionMesh, DepthLimitFromBothSides) {
    // The root counts as depth 0, so a limit of D levels allows a chain of D + 1 nodes.
    EXPECT_TRUE(extract(chain(kMaxCollisionDepth + 1)).has_value());
    expect_failure(chain(kMaxCollisionDepth + 2), "モデルの階層が循環しているか128階層を超えています");
}

TEST(CollisionMesh, NodeLimitFromBothSides) {
    Gltf g = testing::one_triangle();
    // Counting starts at 1 because the triangle's node is already there. The added nodes are empty
    // and joined to no parent, yet they count towards the limit.
    for (std::size_t i = 1; i < kMaxCollisionNodes; ++i) g.json["nodes"].push_back(Json::object());
    EXPECT_TRUE(extract(g.glb()).has_value());
    g.json["nodes"].push_back(Json::object());
    expect_failure(g.glb(), "モデルのnode数が10,000を超えています");
}

// A primitive of `vertices` positions (every one on the x axis except a
// triangle at the start), drawn as points except for that triangle.
std::string many_vertices(std::size_t vertices) {
    Gltf g;
    std::vector<float> xyz(vertices * 3, 0.0f);
    // Elements 3 and 7 are the x of vertex 1 and the y of vertex 2, which makes the triangle
    // (0,0,0), (1,0,0), (0,1,0). The other vertices stay at the origin, so vertices must be at
    // least 3.
    xyz[3] = 1;
    xyz[7] = 1;
    const auto p = g.add_positions(xyz);
    g.set_scene({g.add_mesh_node(p, g.add_indices({0, 1, 2}))});
    return g.glb();
}

TEST(CollisionMesh, VertexLimitFromBothSides) {
    EXPECT_TRUE(extract(many_vertices(kMaxCollisionVertices)).has_value());
    // The indices use only three vertices, so the limit applies to the whole POSITION accessor and
    // not to the vertices in use.
    expect_failure(many_vertices(kMaxCollisionVertices + 1), "衝突形状は最大100000頂点です。モデルを簡略化してください");
    Gltf two = testing::one_triangle();
    // Two vertices cannot form a triangle; a count that is too small shares the message for one
    // that is too large.
    two.json["accessors"][0]["count"] = 2;
    expect_failure(two.glb(), "衝突形状は最大100000頂点です。モデルを簡略化してください");
}

TEST(CollisionMesh, TriangleAndIndexLimits) {
    // 300,000 triangles from a fan over 300,002 indices exceeds the index
    // limit first; a list of 900,000 indices is exactly 300,000 triangles.
    Gltf g;
    const auto p = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::vector<std::uint16_t> indices;
    // Cycling through 0, 1, 2 keeps every triangle valid, so none is dropped as degenerate and the
    // count below comes out exact.
    for (std::size_t i = 0; i < kMaxCollisionIndexElements; ++i) indices.push_back(static_cast<std::uint16_t>(i % 3));
    const auto idx = g.add_indices(indices);
    g.set_scene({g.add_mesh_node(p, idx)});
    auto result = extract(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["indices"].size(), kMaxCollisionIndexElements);

    // A second node showing the same mesh adds more triangles than allowed.
    g.json["nodes"].push_back(Json{{"mesh", 0}});
    // The mesh is stored once but shown by two nodes, so triangles are counted per use in the
    // scene. The indices in the file stay within their own limit.
    g.set_scene({0, 1});
    expect_failure(g.glb(), "衝突形状は最大300000三角形です。モデルを簡略化してください");

    Gltf over;
    const auto q = over.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // One index too many also breaks the multiple-of-three rule, but the message for the index
    // limit must come first.
    indices.push_back(0);
    over.set_scene({over.add_mesh_node(q, over.add_indices(indices))});
    expect_failure(over.glb(), "衝突形状のindex数が上限を超えています");
}

TEST(CollisionMesh, PrimitiveFailures) {
    Gltf skinned = testing::one_triangle();
    skinned.json["skins"] = Json::array({Json{{"joints", Json::array({0})}}});
    // The skin reference on the node is what matters: the vertices would move with the joints at
    // run time, and a fixed mesh could not follow them.
    skinned.json["nodes"][0]["skin"] = 0;
    expect_failure(skinned.glb(), "スキン変形するモデルには箱・球などの簡略化した衝突形状を指定してください");

    Gltf morph = testing::one_triangle();
    morph.json["meshes"][0]["primitives"][0]["targets"] = Json::array({Json{{"POSITION", 0}}});
    expect_failure(morph.glb(), "モーフ変形するモデルには簡略化した衝突形状を指定してください");

    Gltf no_position = testing::one_triangle();
    no_position.json["meshes"][0]["primitives"][0]["attributes"] = Json{{"NORMAL", 0}};
    expect_failure(no_position.glb(), "meshにPOSITIONがありません");

    Gltf compressed = testing::one_triangle();
    // glTF lets an accessor omit its bufferView, as models with compressed geometry do. Here that
    // is refused and not read as zeros.
    compressed.json["accessors"][0].erase("bufferView");
    expect_failure(compressed.glb(), "POSITIONを復号できません。圧縮を解除したモデルが必要です");

    Gltf far = testing::one_triangle();
    // Even the vertices at x = 0 land beyond 100000, the limit that the coordinate test further
    // down reaches exactly.
    far.json["nodes"][0]["translation"] = Json::array({100000.5, 0.0, 0.0});
    expect_failure(far.glb(), "モデルの衝突頂点が利用可能な座標範囲を超えています");

    Gltf g;
    const auto p = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // With three vertices the highest valid index is 2, so 3 is the first one out of range.
    g.set_scene({g.add_mesh_node(p, g.add_indices({0, 1, 3}))});
    expect_failure(g.glb(), "衝突形状のindexが頂点範囲を超えています");

    Gltf four;
    const auto q = four.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // A triangle list with one index left over is refused as a whole and not shortened to its
    // first triangle.
    four.set_scene({four.add_mesh_node(q, four.add_indices({0, 1, 2, 0}))});
    expect_failure(four.glb(), "triangleのindex数が3の倍数ではありません");
}

TEST(CollisionMesh, DataChecksBeforeGeometry) {
    Gltf accessor = testing::one_triangle();
    // Four positions need 48 bytes, but the three that are stored fill only 36.
    accessor.json["accessors"][0]["count"] = 4;
    expect_failure(accessor.glb(), "accessorがbufferViewの範囲を超えています");
    Gltf many = testing::one_triangle();
    // No mesh uses this accessor and it has no bufferView, so accessors are checked even when the
    // geometry never reads them.
    many.json["accessors"].push_back(Json{{"componentType", 5126}, {"count", kMaxCollisionAccessorElements + 1},
                                          {"type", "SCALAR"}});
    expect_failure(many.glb(), "accessorの要素数が上限を超えています");
    Gltf view = testing::one_triangle();
    // The view claims 1000 bytes of a buffer that holds 42.
    view.json["bufferViews"][0]["byteLength"] = 1000;
    expect_failure(view.glb(), "bufferViewがbuffer範囲を超えています");
    expect_failure("not a model", "GLB/glTF 2.0の構造が不正です");
    // Well-formed JSON, but the asset version is not 2.0; it gets the same message as text that is
    // no model at all.
    expect_failure(R"({"asset":{"version":"1.0"}})", "GLB/glTF 2.0の構造が不正です");
}

TEST(CollisionMesh, SparseRulesHaveTheirOwnMessages) {
    Gltf g = testing::one_triangle();
    // Sparse indices must be strictly increasing, so the repeated 1 is an error even though vertex
    // 1 exists.
    std::vector<std::uint16_t> idx = {1, 1};
    // 4 bytes hold two 16-bit indices, and the 24 bytes of the second view hold two positions of
    // three floats.
    const auto iv = g.add_view(idx.data(), 4);
    std::vector<float> val = {0, 0, 1, 0, 0, 1};
    const auto vv = g.add_view(val.data(), 24);
    g.json["accessors"][0]["sparse"] = Json{{"count", 2},
                                            {"indices", {{"bufferView", iv}, {"componentType", 5123}}},
                                            {"values", {{"bufferView", vv}}}};
    expect_failure(g.glb(), "sparse accessor indexが範囲外または順序不正です");
    // Four replacements exceed the three elements of the accessor. The views are also too short
    // for four, so the count must be checked before they are read.
    g.json["accessors"][0]["sparse"]["count"] = 4;
    expect_failure(g.glb(), "sparse accessor件数が不正です");
}

}  // namespace
}  // namespace corvalen::asset_validation

namespace corvalen::asset_validation {
namespace {

TEST(CollisionMesh, ModelSizeLimitFromBothSides) {
    // glTF JSON padded with blanks to exactly the limit, then one byte more.
    std::string text = testing::one_triangle().gltf_json();
    // Trailing blanks are legal JSON, so the document keeps its meaning and only its size changes.
    text.resize(kMaxCollisionModelBytes, ' ');
    EXPECT_TRUE(extract(text).has_value());
    text.push_back(' ');
    expect_failure(text, "モデル容量が衝突形状の抽出上限を超えています");
}

TEST(CollisionMesh, BufferTotalLimitFromBothSides) {
    // The step past the limit is 4 bytes because GLB chunk lengths are multiples of four.
    for (std::uint64_t size : {kMaxCollisionBufferBytes, kMaxCollisionBufferBytes + 4}) {
        Gltf g = testing::one_triangle();
        // The zeros are added after the triangle's data, so existing view offsets still point at
        // the same bytes.
        g.bin.resize(size, 0);
        auto result = extract(g.glb());
        if (size == kMaxCollisionBufferBytes) {
            EXPECT_TRUE(result.has_value()) << result.error();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), "モデルのbuffer実長が宣言と異なるか64MiBを超えています");
        }
    }
}

TEST(CollisionMesh, DataUriLengthLimitPassesAtTheLimit) {
    // The longest allowed text passes the length rule and fails only as
    // base64 (its length is no multiple of four).
    Gltf g = testing::one_triangle();
    g.finish_buffer();
    g.json["buffers"][0]["uri"] = "data:;base64," + std::string(kMaxCollisionDataUriChars, 'A');
    // Failing here with the base64 message proves that the length rule let the text through; one
    // character more gets the size message in BufferUriRules.
    expect_failure(to_compact_json(g.json), "bufferのbase64が不正です");
}

TEST(CollisionMesh, AccessorElementLimitPassesAtTheLimit) {
    Gltf g = testing::one_triangle();
    g.json["accessors"].push_back(
        Json{{"componentType", 5126}, {"count", kMaxCollisionAccessorElements}, {"type", "SCALAR"}});
    // The triangle's own accessors come on top of this one, so the limit applies to a single
    // accessor and not to their sum.
    EXPECT_TRUE(extract(g.glb()).has_value());
}

TEST(CollisionMesh, CoordinateAndDeterminantLimits) {
    Gltf edge = testing::one_triangle();
    // The vertex at x = 1 moves to 1 + 99999 = 100000, so the limit itself is still allowed.
    edge.json["nodes"][0]["translation"] = Json::array({99999.0, 0.0, 0.0});  // x reaches exactly 100000
    EXPECT_TRUE(extract(edge.glb()).has_value());

    Gltf small = testing::one_triangle();
    small.json["nodes"][0]["scale"] = Json::array({1e-3, 1e-3, 1e-3});  // determinant 1e-9
    EXPECT_TRUE(extract(small.glb()).has_value());
    Gltf tiny = testing::one_triangle();
    // The determinant is not zero, yet the transform is refused like the zero scale above. The
    // threshold lies somewhere between these two cases.
    tiny.json["nodes"][0]["scale"] = Json::array({1e-4, 1e-4, 1e-4});  // determinant 1e-12
    expect_failure(tiny.glb(), "モデルの変形を衝突形状へ変換できません");
}

}  // namespace
}  // namespace corvalen::asset_validation
