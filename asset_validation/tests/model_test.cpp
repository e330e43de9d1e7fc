/*
 * Tests validate_model on small glTF models, most of them a valid fixture with one thing changed.
 * A test edits the builder's JSON, serialises it and passes the bytes to check, which returns the
 * description, or to message_of, which reduces the answer to "ok" or the refusal text so that
 * tables can hold both outcomes. Limits are tested at the bound and just past it, with fixtures
 * that declare large counts while storing little data. Exact messages matter throughout, since
 * they show which rule refused the model.
 */
#include "corvalen/asset_validation/model.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gltf_corpus.h"
#include "gltf_fixtures.h"
#include "image_fixtures.h"

namespace corvalen::asset_validation {
namespace {

using testing::as_bytes;
using testing::Gltf;

// 96 MiB (96 x 1,048,576), passed for both limit arguments of validate_model.
constexpr std::uint64_t kLimit = 100'663'296;

// as_bytes only views the string, so the bytes have to live until validation returns; a temporary
// passed by the caller does.
std::expected<Json, AssetError> check(const std::string& bytes) {
    return validate_model(as_bytes(bytes), kLimit, kLimit);
}

// Also checks the error code on each refusal. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value.
std::string message_of(const std::string& bytes) {
    auto result = check(bytes);
    if (result) return "ok";
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

// An animation of node 0 with the given keyframe times.
void add_animation(Gltf& g, const std::vector<float>& times, std::optional<std::string> name = std::nullopt) {
    const auto input = g.add_floats(times);
    std::vector<float> values(times.size() * 3, 0.0f);
    const auto output = g.add_accessor(g.add_view(values.data(), values.size() * 4), 5126, times.size(), "VEC3");
    Json animation{{"samplers", Json::array({Json{{"input", input}, {"output", output}}})},
                   {"channels", Json::array({Json{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}})}};
    if (name) animation["name"] = *name;
    g.json["animations"].push_back(animation);
}

TEST(ModelCheck, OneTriangleGlbIsDescribed) {
    auto result = check(testing::one_triangle().glb());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The full text pins the key set, the number format and the collision mesh, which repeats the
    // triangle's own vertices and indices.
    EXPECT_EQ(to_compact_json(*result),
              R"({"animation_clips":[],"animations":0,"bones":0,)"
              R"("collision":{"indices":[0,1,2],"shape":"mesh","vertices":[0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0,0.0]},)"
              R"("decoded_texture_bytes":0,"mime_type":"model/gltf-binary","nodes":1,"textures":0,"triangles":1,)"
              R"("vertices":3})");
}

TEST(ModelCheck, GltfJsonWithDataUriIsDescribed) {
    auto result = check(testing::one_triangle().gltf_json());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["mime_type"], "model/gltf+json");
    EXPECT_TRUE(result->contains("collision"));
}

TEST(ModelCheck, ExternalReferencesAreNeverFollowed) {
    Gltf g = testing::one_triangle();
    // The JSON is sent directly and not through glb(), so the buffer entry has to be created
    // before its URI can be replaced.
    g.finish_buffer();
    g.json["buffers"][0]["uri"] = "model.bin";
    EXPECT_EQ(message_of(to_compact_json(g.json)), "data URIが不正です。");
    // This address contains a comma and is refused for not being base64; the plain file name above
    // has none and is refused as a malformed data URI.
    g.json["buffers"][0]["uri"] = "https://example.invalid/x,y";
    EXPECT_EQ(message_of(to_compact_json(g.json)), "glTF埋込素材はbase64形式にしてください。");
    Gltf image = testing::one_triangle();
    image.json["images"] = Json::array({Json{{"uri", "texture.png"}}});
    EXPECT_EQ(message_of(image.glb()), "data URIが不正です。");
}

TEST(ModelCheck, StructureErrors) {
    Gltf bad_index = testing::one_triangle();
    bad_index.json["nodes"][0]["mesh"] = 5;
    Gltf bad_mode = testing::one_triangle();
    bad_mode.json["meshes"][0]["primitives"][0]["mode"] = 7;
    Gltf float_index = testing::one_triangle();
    // A whole number written as a float is still not an index: the JSON type has to be integer.
    float_index.json["meshes"][0]["primitives"][0]["indices"] = 1.0;
    Gltf no_asset = testing::one_triangle();
    no_asset.json.erase("asset");
    Gltf bad_type = testing::one_triangle();
    bad_type.json["accessors"][0]["type"] = "VEC5";
    // Each model carries one fault, so each has to be caught on its own.
    for (Gltf* g : {&bad_index, &bad_mode, &float_index, &no_asset, &bad_type}) {
        EXPECT_EQ(message_of(g->glb()), "GLB/glTF 2.0の構造が不正です。") << to_compact_json(g->json);
    }
    // Valid JSON that is not an object fails as structure, while text that does not parse gets the
    // JSON message.
    EXPECT_EQ(message_of("[1]"), "GLB/glTF 2.0の構造が不正です。");
    EXPECT_EQ(message_of("{"), "glTFのJSONが不正です。");
}

// The schema's bounds pass exactly at the bound and fail just past it.
TEST(ModelCheck, SchemaRangesFromBothSides) {
    // The next double after 1, that is 1 + 2^-52. It travels through JSON text, so it also relies
    // on the writer and the parser keeping every digit.
    const double above_one = std::nextafter(1.0, 2.0);
    // Each row names a base model, the JSON pointer of one field, the value to put there and the
    // expected answer. The values sit on a bound or next to it; for example byteOffset 4 suits
    // 4-byte floats and 2 does not.
    struct Case {
        const char* what;
        Gltf (*base)();
        const char* pointer;
        Json value;
        const char* expected;
    } cases[] = {
        {"rotation 1", testing::corpus::triangle, "/nodes/0/rotation", {1.0, 0.0, 0.0, 0.0}, "ok"},
        {"rotation -1", testing::corpus::triangle, "/nodes/0/rotation", {0.0, -1.0, 0.0, 0.0}, "ok"},
        {"rotation above 1", testing::corpus::triangle, "/nodes/0/rotation", {above_one, 0.0, 0.0, 0.0},
         testing::kStructure},
        {"metallic 1", testing::corpus::textured, "/materials/0/pbrMetallicRoughness/metallicFactor", 1.0, "ok"},
        {"metallic above 1", testing::corpus::textured, "/materials/0/pbrMetallicRoughness/metallicFactor",
         above_one, testing::kStructure},
        {"roughness 0", testing::corpus::textured, "/materials/0/pbrMetallicRoughness/roughnessFactor", 0, "ok"},
        {"roughness below 0", testing::corpus::textured, "/materials/0/pbrMetallicRoughness/roughnessFactor",
         -1e-300, testing::kStructure},
        {"yfov tiny", testing::corpus::scene_graph, "/cameras/0/perspective/yfov", 1e-300, "ok"},
        {"yfov 0", testing::corpus::scene_graph, "/cameras/0/perspective/yfov", 0, testing::kStructure},
        {"stride 24", testing::corpus::scene_graph, "/bufferViews/0/byteStride", 24, "ok"},
        {"stride 0", testing::corpus::scene_graph, "/bufferViews/0/byteStride", 0, testing::kStructure},
        {"output as long as input", testing::corpus::animated, "/accessors/3/count", 3, "ok"},
        {"sparse count 1", testing::corpus::sparse, "/accessors/0/sparse/count", 1, "ok"},
        {"weights output exact", testing::corpus::morphing, "/accessors/4/count", 4, "ok"},
        {"weights output one short", testing::corpus::morphing, "/accessors/4/count", 3, testing::kStructure},
        {"float byteOffset 4", testing::corpus::scene_graph, "/accessors/1/byteOffset", 4, "ok"},
        {"float byteOffset 2", testing::corpus::scene_graph, "/accessors/1/byteOffset", 2, testing::kStructure},
    };
    for (const auto& c : cases) {
        // A fresh model for each row keeps changes from adding up. Assigning through the pointer
        // also creates a member that the base leaves out.
        Gltf g = c.base();
        g.json[Json::json_pointer(c.pointer)] = c.value;
        EXPECT_EQ(message_of(g.glb()), c.expected) << c.what;
    }
}

TEST(ModelCheck, SignedAndFloatIndicesAreRefused) {
    // An index of 30 into the 24-vertex box: with unsigned shorts the index
    // check finds it; with any other index type the structure refuses it.
    EXPECT_EQ(message_of(testing::corpus::box(5123, 30).glb()), "mesh indexが頂点範囲を超えています。");
    // 23 is the last valid index of the 24 vertices, so a refusal there can only come from the
    // component type.
    for (int type : {5120, 5122, 5126}) {
        EXPECT_EQ(message_of(testing::corpus::box(type, 30).glb()), testing::kStructure) << type;
        EXPECT_EQ(message_of(testing::corpus::box(type, 23).glb()), testing::kStructure) << type;
    }
    for (int type : {5121, 5123, 5125}) EXPECT_EQ(message_of(testing::corpus::box(type).glb()), "ok") << type;
}

TEST(ModelCheck, SceneGraphLimitsFromBothSides) {
    Gltf nodes = testing::one_triangle();
    // Counting starts at 1 because the triangle already brings one node; the loop ends exactly at
    // the limit and the push after it goes one over.
    for (std::size_t i = 1; i < kMaxModelNodes; ++i) nodes.json["nodes"].push_back(Json::object());
    EXPECT_EQ(message_of(nodes.glb()), "ok");
    nodes.json["nodes"].push_back(Json::object());
    EXPECT_EQ(message_of(nodes.glb()), "モデルのnode・bone・animation上限を超えています。");

    Gltf animations = testing::one_triangle();
    add_animation(animations, {0.0f, 1.0f});
    for (std::size_t i = 1; i < kMaxModelAnimations; ++i) {
        // Copies refer to the same accessors, so the animation count grows without more keyframe
        // data.
        animations.json["animations"].push_back(animations.json["animations"][0]);
    }
    EXPECT_EQ(message_of(animations.glb()), "ok");
    animations.json["animations"].push_back(animations.json["animations"][0]);
    EXPECT_EQ(message_of(animations.glb()), "モデルのnode・bone・animation上限を超えています。");

    Gltf joints = testing::one_triangle();
    for (std::size_t i = 1; i < kMaxModelSkinJoints; ++i) joints.json["nodes"].push_back(Json::object());
    std::vector<std::size_t> all(kMaxModelSkinJoints);
    // Each joint refers to a different existing node, so the joint count is the only thing at its
    // limit.
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    joints.json["skins"] = Json::array({Json{{"joints", all}}});
    auto ok = check(joints.glb());
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    // The literal pins the limit: this fails if kMaxModelSkinJoints stops being 256.
    EXPECT_EQ((*ok)["bones"], 256);
    // The additional joint needs a node of its own, or its index would be out of range and another
    // rule could refuse the model first.
    joints.json["nodes"].push_back(Json::object());
    all.push_back(kMaxModelSkinJoints);
    joints.json["skins"] = Json::array({Json{{"joints", all}}});
    EXPECT_EQ(message_of(joints.glb()), "モデルのnode・bone・animation上限を超えています。");
}

// A POSITION accessor of `count` zero vectors: no buffer view, one sparse
// element, so it is readable without megabytes of fixture data.
std::size_t add_zero_positions(Gltf& g, std::uint64_t count) {
    const std::uint32_t index = 0;
    const float value[3] = {0, 0, 0};
    const auto iv = g.add_view(&index, 4);
    const auto vv = g.add_view(value, 12);
    // Elements without a buffer view read as zero, and the sparse part replaces element 0 with
    // another zero vector. The sparse part matters: in PrimitiveRules a POSITION accessor with
    // neither is refused. Only 16 bytes are stored whatever the count.
    g.json["accessors"].push_back(Json{{"componentType", 5126},
                                       {"count", count},
                                       {"type", "VEC3"},
                                       {"sparse",
                                        {{"count", 1},
                                         {"indices", {{"bufferView", iv}, {"componentType", 5125}}},
                                         {"values", {{"bufferView", vv}}}}}});
    return g.json["accessors"].size() - 1;
}

TEST(ModelCheck, AccessorElementLimitFromBothSides) {
    Gltf g = testing::one_triangle();
    // No mesh uses this accessor and it has no data, so the limit applies to the declared count of
    // any accessor in the file.
    g.json["accessors"].push_back(Json{{"componentType", 5126}, {"count", kMaxModelAccessorElements}, {"type", "SCALAR"}});
    EXPECT_EQ(message_of(g.glb()), "ok");
    g.json["accessors"].back()["count"] = kMaxModelAccessorElements + 1;
    EXPECT_EQ(message_of(g.glb()), "accessorの要素数が上限を超えています。");
}

TEST(ModelCheck, VertexAndTriangleTotalsFromBothSides) {
    Gltf full;
    // Three vertices make a triangle, so 3,000,000 vertices reach the vertex limit and the limit
    // of 1,000,000 triangles at once.
    const auto p = add_zero_positions(full, kMaxModelVertices);
    full.set_scene({full.add_mesh_node(p)});  // TRIANGLES without indices
    auto ok = check(full.glb());
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    EXPECT_EQ((*ok)["vertices"], kMaxModelVertices);
    EXPECT_EQ((*ok)["triangles"], kMaxModelTriangles);
    // A model at both limits is accepted without a collision mesh; the reason is reported in the
    // result instead of refusing the model.
    EXPECT_TRUE(ok->contains("collision_error"));

    Gltf shared;
    // Both primitives use this accessor, and its vertices count once for each: 2 x 1,600,000 =
    // 3,200,000 is over the limit though the accessor alone is not. Points give no triangles, so
    // the triangle limit plays no part.
    const auto q = add_zero_positions(shared, 1'600'000);
    Json points{{"attributes", {{"POSITION", q}}}, {"mode", 0}};
    shared.json["meshes"] = Json::array({Json{{"primitives", Json::array({points, points})}}});
    shared.json["nodes"] = Json::array({Json{{"mesh", 0}}});
    shared.set_scene({0});
    EXPECT_EQ(message_of(shared.glb()), "モデルの頂点・polygon上限を超えています。");

    Gltf triangles;
    const auto r = add_zero_positions(triangles, 3);
    // A strip of 1,000,003 indices is 1,000,001 triangles; the index data is
    // never read, since the limit comes first.
    triangles.json["accessors"].push_back(
        Json{{"componentType", 5123}, {"count", kMaxModelTriangles + 3}, {"type", "SCALAR"}});
    triangles.set_scene({triangles.add_mesh_node(r, triangles.json["accessors"].size() - 1, 5)});
    EXPECT_EQ(message_of(triangles.glb()), "モデルの頂点・polygon上限を超えています。");
}

// Seven indices as a strip or fan give 7 - 2 = 5 triangles, points and lines give none, and a
// triangle list needs a multiple of 3. Without indices the 9 vertices count, giving 3. A strip of
// one index must give 0 and not wrap below zero.
TEST(ModelCheck, TriangleCountsByMode) {
    struct Case {
        int mode;
        std::size_t indices;  // 0: no index accessor, 9 vertices
        std::string expected;
    } cases[] = {{4, 7, "triangleの頂点数が3の倍数ではありません。"}, {5, 7, "5"}, {6, 7, "5"}, {0, 7, "0"},
                 {1, 7, "0"}, {4, 0, "3"}, {5, 1, "0"}};
    for (const auto& c : cases) {
        Gltf g;
        const auto p = g.add_positions(std::vector<float>(27, 0.0f));
        std::optional<std::size_t> idx;
        // Index 0 repeated is in range for any count, so no index check interferes with the
        // result.
        if (c.indices > 0) idx = g.add_indices(std::vector<std::uint16_t>(c.indices, 0));
        g.set_scene({g.add_mesh_node(p, idx, c.mode)});
        auto result = check(g.glb());
        // Writing the count as text lets one column hold either a number or a refusal.
        const std::string got = result ? to_compact_json((*result)["triangles"]) : result.error().message;
        EXPECT_EQ(got, c.expected) << c.mode << " " << c.indices;
    }
}

TEST(ModelCheck, PrimitiveRules) {
    Gltf no_position = testing::one_triangle();
    // NORMAL points at a valid accessor, so the lack of POSITION is the only fault.
    no_position.json["meshes"][0]["primitives"][0]["attributes"] = Json{{"NORMAL", 0}};
    EXPECT_EQ(message_of(no_position.glb()), "meshにPOSITIONがありません。");

    Gltf mismatch = testing::one_triangle();
    // add_positions serves for normals too, as both are float vectors of three. Two normals face
    // three positions here.
    const auto normals = mismatch.add_positions({0, 0, 1, 0, 0, 1});
    mismatch.json["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = normals;
    EXPECT_EQ(message_of(mismatch.glb()), "mesh属性の頂点数が一致しません。");

    Gltf g;
    const auto p = g.add_positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
    g.set_scene({g.add_mesh_node(p, g.add_indices({0, 1, 3}))});
    EXPECT_EQ(message_of(g.glb()), "mesh indexが頂点範囲を超えています。");

    Gltf compressed = testing::one_triangle();
    // Accessor 0 holds the positions. With neither a buffer view nor sparse values there are no
    // coordinates to read.
    compressed.json["accessors"][0].erase("bufferView");
    EXPECT_EQ(message_of(compressed.glb()), "meshの座標が不正です。");
}

// The bound itself is allowed in both directions. The product in the fourth row comes to
// 1,000,000.25, as floats of this size are 0.0625 apart. NaN needs its own row because it compares
// false with any bound, so a plain "greater than" test would let it pass.
TEST(ModelCheck, CoordinateLimitFromBothSides) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x;
        const char* expected;
    } cases[] = {{1'000'000.0f, "ok"}, {-1'000'000.0f, "ok"}, {2'000'000.0f, "meshの座標が不正です。"},
                 {1'000'000.1f * 1.0000001f, "meshの座標が不正です。"}, {nan, "meshの座標が不正です。"},
                 {std::numeric_limits<float>::infinity(), "meshの座標が不正です。"}};
    for (const auto& c : cases) {
        Gltf g;
        const auto p = g.add_positions({c.x, 0, 0, 1, 0, 0, 0, 1, 0});
        g.set_scene({g.add_mesh_node(p)});
        EXPECT_EQ(message_of(g.glb()), c.expected) << c.x;
    }
}

TEST(ModelCheck, NodeTree) {
    Gltf twice = testing::one_triangle();
    // The new node names node 0 as its child twice, which counts as two parents. It is not in the
    // scene, so the rule also covers nodes that the scene does not reach.
    twice.json["nodes"].push_back(Json{{"children", Json::array({0, 0})}});
    EXPECT_EQ(message_of(twice.glb()), "nodeを複数の親へ所属させることはできません。");

    Gltf self = testing::one_triangle();
    self.json["nodes"][0]["children"] = Json::array({0});
    EXPECT_EQ(message_of(self.glb()), "node階層が循環しています。");

    Gltf loop = testing::one_triangle();
    // Node 0 leads to node 1 and back. Each has a single parent, so only a search for cycles can
    // find this; the same holds for the node that is its own child.
    loop.json["nodes"][0]["children"] = Json::array({1});
    loop.json["nodes"].push_back(Json{{"children", Json::array({0})}});
    EXPECT_EQ(message_of(loop.glb()), "node階層が循環しています。");

    Gltf huge = testing::one_triangle();
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so the value has to
    // be checked against the narrower type.
    huge.json["nodes"][0]["translation"] = Json::array({1e39, 0.0, 0.0});
    EXPECT_EQ(message_of(huge.glb()), "node transformが不正です。");
    Gltf matrix = testing::one_triangle();
    matrix.json["nodes"][0]["matrix"] = Json(std::vector<double>(16, 1e39));
    EXPECT_EQ(message_of(matrix.glb()), "node transformが不正です。");
}

TEST(ModelCheck, AnimationClipsAndDuration) {
    Gltf g = testing::one_triangle();
    // A clip without a name gets "animation_" and its index, while an empty name is kept as it is.
    // The negative zero in the last clip is accepted as a start time.
    add_animation(g, {0.0f, 1.5f});
    add_animation(g, {0.0f, 0.25f}, "");
    add_animation(g, {0.0f}, "wave");
    add_animation(g, {-0.0f, 0.5f});
    auto result = check(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(to_compact_json((*result)["animation_clips"]),
              R"([{"index":0,"name":"animation_0"},{"index":1,"name":""},{"index":2,"name":"wave"},)"
              R"({"index":3,"name":"animation_3"}])");
    // The duration is that of the longest clip, 1.5 s, and not a sum over the four clips.
    EXPECT_EQ((*result)["duration_ms"], 1500);
    EXPECT_EQ((*result)["animations"], 4);

    Gltf zero = testing::one_triangle();
    // With no time above zero the duration is left out and not reported as 0; repeated times are
    // accepted.
    add_animation(zero, {0.0f, 0.0f});
    auto still = check(zero.glb());
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->contains("duration_ms"));

    Gltf rounding = testing::one_triangle();
    add_animation(rounding, {0.0005f});  // 0.5 ms as a float is just above a half
    auto rounded = check(rounding.glb());
    ASSERT_TRUE(rounded.has_value());
    EXPECT_EQ((*rounded)["duration_ms"], 1);

    // Only the second time is bad, so checking the first keyframe alone would not be enough.
    for (float bad : {-0.001f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Gltf b = testing::one_triangle();
        add_animation(b, {0.0f, bad});
        EXPECT_EQ(message_of(b.glb()), "モーションの時刻が不正です。") << bad;
    }
}

TEST(ModelCheck, EmptyKeyframeAccessorIsNoFault) {
    // Found by fuzzing: reading a float accessor of count 0 copied from a
    // null pointer. An accessor of no elements is now refused with the
    // structure (the reader itself is tested in AccessorReaders).
    Gltf g = testing::one_triangle();
    // Times and values are both empty, so add_view gets size 0 and both accessors declare a count
    // of 0.
    add_animation(g, {});
    EXPECT_EQ(message_of(g.glb()), "GLB/glTF 2.0の構造が不正です。");
}

// A model whose images are the given files, each in its own buffer view.
std::string with_images(const std::vector<std::string>& files, std::vector<int> views = {}) {
    Gltf g = testing::one_triangle();
    std::vector<std::size_t> own;
    for (const auto& f : files) own.push_back(g.add_view(f.data(), f.size()));
    if (views.empty()) {
        for (std::size_t i = 0; i < own.size(); ++i) views.push_back(static_cast<int>(i));
    }
    // The declared type is image/png whatever the file holds; EmbeddedImages relies on a JPEG
    // being accepted under it.
    for (int v : views) g.json["images"].push_back(Json{{"bufferView", own[v]}, {"mimeType", "image/png"}});
    return g.glb();
}

TEST(ModelCheck, EmbeddedImages) {
    auto result = check(with_images({testing::make_png(2, 3), testing::make_jpeg(4, 4)}));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The number of images is reported as textures, although the JSON has no textures array.
    EXPECT_EQ((*result)["textures"], 2);
    EXPECT_EQ((*result)["decoded_texture_bytes"], 2 * 3 * 4 + 4 * 4 * 4);

    // The declared type does not help the GIF: its content decides.
    EXPECT_EQ(message_of(with_images({testing::make_gif()})), "PNG/JPEG/WebP画像を指定してください。");

    Gltf uri = testing::one_triangle();
    const std::string png = testing::make_png(1, 1);
    uri.json["images"] = Json::array(
        {Json{{"uri", "data:image/png;base64," + testing::base64(std::vector<std::uint8_t>(png.begin(), png.end()))}}});
    auto embedded = check(uri.glb());
    ASSERT_TRUE(embedded.has_value()) << embedded.error().message;
    EXPECT_EQ((*embedded)["decoded_texture_bytes"], 4);
}

TEST(ModelCheck, DecodedImageTotalFromBothSides) {
    // Two images on one 8192 x 4096 PNG are exactly 256 MiB decoded.
    const std::string half = testing::make_png(8192, 4096, 8, PNG_COLOR_TYPE_GRAY);
    // Both images use the same view and each is counted, which brings the total to exactly
    // 268,435,456 bytes.
    auto result = check(with_images({half}, {0, 0}));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["decoded_texture_bytes"], kMaxModelDecodedImageBytes);
    // A third image of a single pixel adds 4 bytes and takes the total over the limit.
    EXPECT_EQ(message_of(with_images({half, testing::make_png(1, 1)}, {0, 0, 1})),
              "モデルの画像展開容量が上限を超えています。");
}

// The mesh node gets a skin with itself as the joint. A skinned mesh has no fixed collision shape,
// so the model is still described and collision_error takes the place of collision.
TEST(ModelCheck, CollisionFailureKeepsTheModel) {
    Gltf skinned = testing::one_triangle();
    skinned.json["skins"] = Json::array({Json{{"joints", Json::array({0})}}});
    skinned.json["nodes"][0]["skin"] = 0;
    auto result = check(skinned.glb());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_FALSE(result->contains("collision"));
    EXPECT_EQ((*result)["collision_error"],
              "スキン変形するモデルには箱・球などの簡略化した衝突形状を指定してください");
}

// A minimal VRM 1.0 avatar: the triangle's node plus 14 empty ones give each of the 15 bones the
// format requires a node of its own. The hips bone is the node that shows the mesh.
Gltf vrm_model() {
    Gltf g = testing::one_triangle();
    for (int i = 1; i < 15; ++i) g.json["nodes"].push_back(Json::object());
    const char* bones[] = {"hips",         "spine",         "head",          "leftUpperArm", "leftLowerArm",
                           "leftHand",     "rightUpperArm", "rightLowerArm", "rightHand",    "leftUpperLeg",
                           "leftLowerLeg", "leftFoot",      "rightUpperLeg", "rightLowerLeg", "rightFoot"};
    Json human = Json::object();
    for (int i = 0; i < 15; ++i) human[bones[i]] = Json{{"node", i}};
    g.json["extensions"] = Json{
        {"VRMC_vrm",
         {{"specVersion", "1.0"},
          {"meta", {{"name", "A"}, {"licenseUrl", "https://example.invalid/l"}, {"authors", {"me"}}}},
          {"humanoid", {{"humanBones", human}}}}}};
    return g;
}

TEST(ModelCheck, VrmAvatarHasLicenseAndNoCollision) {
    Gltf g = vrm_model();
    auto result = check(g.glb());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["vrm_version"], "1.0");
    // The license repeats the avatar's meta block, written with its keys in sorted order.
    EXPECT_EQ(to_compact_json((*result)["license"]),
              R"({"authors":["me"],"licenseUrl":"https://example.invalid/l","name":"A"})");
    EXPECT_FALSE(result->contains("collision"));
    // For an avatar no collision is attempted, so unlike the skinned model above it reports no
    // error either.
    EXPECT_FALSE(result->contains("collision_error"));

    // Another version refuses the whole model, even though the rest of the avatar is unchanged.
    g.json["extensions"]["VRMC_vrm"]["specVersion"] = "0.0";
    EXPECT_EQ(message_of(g.glb()), "着用アバターにはVRM 1.0を使用してください。");
}

}  // namespace
}  // namespace corvalen::asset_validation
