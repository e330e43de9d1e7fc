#pragma once
// A corpus of small GLB and glTF files for the model check: valid models of
// many shapes, and broken variants of them made by editing the JSON or the
// bytes after writing. Every case says what the model check answers and what
// the reference glTF validator says of it; where the two differ the case
// says why. The model tests, the validator agreement test and the fuzz
// seeds all use it.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gltf_fixtures.h"
#include "image_fixtures.h"

namespace corvalen::asset_validation::testing {

// Why the model check and the reference validator may disagree on a case.
enum class Difference {
    None,      // both accept, or both refuse
    OwnRule,   // the validator finds no error; the model check refuses by a rule of its own
    LeftAsIs,  // the validator finds an error that no loader reads out of bounds for; accepted
};

struct CorpusCase {
    std::string name;
    std::string bytes;
    std::string expected;  // "ok", or the message of the model check's refusal
    bool validator_valid;  // the reference validator reports no error
    Difference difference = Difference::None;
};

inline constexpr const char* kStructure = "GLB/glTF 2.0の構造が不正です。";
inline constexpr const char* kGlbStructure = "GLBの構造が不正です。";

namespace corpus {

inline std::size_t add_bytes_view(Gltf& g, const std::string& bytes) { return g.add_view(bytes.data(), bytes.size()); }

// A FLOAT accessor with the given component count and its bounds, which the
// validator asks of positions and keyframe times.
inline std::size_t add_bounded(Gltf& g, const std::vector<float>& values, std::size_t components, const char* type) {
    const auto accessor = g.add_accessor(g.add_view(values.data(), values.size() * 4), 5126,
                                         values.size() / components, type);
    Json min = Json::array(), max = Json::array();
    for (std::size_t c = 0; c < components; ++c) {
        float lo = values[c], hi = values[c];
        for (std::size_t i = c; i < values.size(); i += components) {
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
        }
        min.push_back(lo);
        max.push_back(hi);
    }
    g.json["accessors"][accessor]["min"] = min;
    g.json["accessors"][accessor]["max"] = max;
    return accessor;
}

inline std::size_t add_unbounded(Gltf& g, const std::vector<float>& values, std::size_t components,
                                 const char* type) {
    return g.add_accessor(g.add_view(values.data(), values.size() * 4), 5126, values.size() / components, type);
}

// Index data stored with any component type (signed and float ones too, for
// the broken variants).
inline std::size_t add_index_data(Gltf& g, const std::vector<std::uint32_t>& indices, int component_type) {
    std::string bytes;
    for (std::uint32_t v : indices) {
        switch (component_type) {
            case 5120:
            case 5121: bytes += static_cast<char>(v); break;
            case 5122:
            case 5123:
                bytes += static_cast<char>(v & 0xff);
                bytes += static_cast<char>(v >> 8);
                break;
            case 5126: {
                const float f = static_cast<float>(v);
                char raw[4];
                std::memcpy(raw, &f, 4);
                bytes.append(raw, 4);
                break;
            }
            default:
                for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    }
    return g.add_accessor(add_bytes_view(g, bytes), component_type, indices.size(), "SCALAR");
}

inline std::size_t add_primitive_node(Gltf& g, Json primitive) {
    g.json["meshes"].push_back(Json{{"primitives", Json::array({std::move(primitive)})}});
    g.json["nodes"].push_back(Json{{"mesh", g.json["meshes"].size() - 1}});
    return g.json["nodes"].size() - 1;
}

// The unit box: 24 vertices (four a face, each face with its own normal)
// and 36 indices of the given component type.
inline Gltf box(int index_type = 5123, std::uint32_t last_index = 23) {
    Gltf g;
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
            const auto base = static_cast<std::uint32_t>(positions.size() / 3);
            const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
            for (const auto& c : corners) {
                float p[3];
                p[axis] = 0.5f * sign;
                p[(axis + 1) % 3] = c[0];
                p[(axis + 2) % 3] = c[1];
                positions.insert(positions.end(), p, p + 3);
                float n[3] = {0, 0, 0};
                n[axis] = sign;
                normals.insert(normals.end(), n, n + 3);
            }
            for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
        }
    }
    indices.back() = last_index;
    const auto p = add_bounded(g, positions, 3, "VEC3");
    const auto n = add_unbounded(g, normals, 3, "VEC3");
    const auto i = add_index_data(g, indices, index_type);
    g.set_scene({add_primitive_node(g, Json{{"attributes", {{"NORMAL", n}, {"POSITION", p}}}, {"indices", i}})});
    return g;
}

// One triangle with bounds, indexed by unsigned shorts.
inline Gltf triangle() {
    Gltf g;
    const auto p = add_bounded(g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");
    const auto i = add_index_data(g, {0, 1, 2}, 5123);
    g.set_scene({add_primitive_node(g, Json{{"attributes", {{"POSITION", p}}}, {"indices", i}})});
    return g;
}

// A triangle whose node is animated: translation (LINEAR), rotation (STEP)
// and scale (CUBICSPLINE, three values a key).
inline Gltf animated() {
    Gltf g = triangle();
    const std::vector<float> times{0.0f, 0.5f, 1.0f};
    const auto input = add_bounded(g, times, 1, "SCALAR");
    const auto translation = add_unbounded(g, std::vector<float>(9, 0.25f), 3, "VEC3");
    std::vector<float> rotations;
    for (int k = 0; k < 3; ++k) rotations.insert(rotations.end(), {0, 0, 0, 1});
    const auto rotation = add_unbounded(g, rotations, 4, "VEC4");
    std::vector<float> scales(27, 1.0f);
    const auto scale = add_unbounded(g, scales, 3, "VEC3");
    g.json["animations"] = Json::array({Json{
        {"samplers", Json::array({Json{{"input", input}, {"output", translation}},
                                  Json{{"input", input}, {"output", rotation}, {"interpolation", "STEP"}},
                                  Json{{"input", input}, {"output", scale}, {"interpolation", "CUBICSPLINE"}}})},
        {"channels", Json::array({Json{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}},
                                  Json{{"sampler", 1}, {"target", {{"node", 0}, {"path", "rotation"}}}},
                                  Json{{"sampler", 2}, {"target", {{"node", 0}, {"path", "scale"}}}}})}}});
    return g;
}

// A triangle with two morph targets and an animation of their weights.
inline Gltf morphing() {
    Gltf g;
    const auto p = add_bounded(g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");
    const auto t0 = add_bounded(g, {0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, 3, "VEC3");
    const auto t1 = add_bounded(g, {0, 0, 0, 0, 0, 0.5f, 0, 0, 0}, 3, "VEC3");
    Json primitive{{"attributes", {{"POSITION", p}}},
                   {"targets", Json::array({Json{{"POSITION", t0}}, Json{{"POSITION", t1}}})}};
    const auto node = add_primitive_node(g, primitive);
    g.json["meshes"][0]["weights"] = Json::array({0.0, 0.0});
    g.set_scene({node});
    const auto input = add_bounded(g, {0.0f, 1.0f}, 1, "SCALAR");
    const auto output = add_unbounded(g, {0.0f, 0.0f, 1.0f, 0.5f}, 1, "SCALAR");  // two keys, two targets
    g.json["animations"] = Json::array(
        {Json{{"samplers", Json::array({Json{{"input", input}, {"output", output}}})},
              {"channels", Json::array({Json{{"sampler", 0}, {"target", {{"node", node}, {"path", "weights"}}}}})}}});
    return g;
}

// A textured quad: an embedded PNG, a sampler, a texture and a material
// that uses it, with texture coordinates.
inline Gltf textured() {
    Gltf g;
    const auto p = add_bounded(g, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, 3, "VEC3");
    const auto uv = add_unbounded(g, {0, 1, 1, 1, 1, 0, 0, 0}, 2, "VEC2");
    const auto i = add_index_data(g, {0, 1, 2, 0, 2, 3}, 5121);
    const std::string png = make_png(2, 2);
    g.json["images"] = Json::array({Json{{"bufferView", add_bytes_view(g, png)}, {"mimeType", "image/png"}}});
    g.json["samplers"] = Json::array({Json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 33648}}});
    g.json["textures"] = Json::array({Json{{"sampler", 0}, {"source", 0}}});
    g.json["materials"] = Json::array({Json{
        {"pbrMetallicRoughness",
         {{"baseColorFactor", Json::array({1.0, 0.5, 0.0, 1.0})},
          {"baseColorTexture", {{"index", 0}}},
          {"metallicFactor", 0.0},
          {"roughnessFactor", 1.0}}},
        {"occlusionTexture", {{"index", 0}, {"strength", 1.0}}},
        {"emissiveFactor", Json::array({0.0, 0.0, 1.0})},
        {"alphaMode", "MASK"},
        {"alphaCutoff", 0.0},
        {"doubleSided", true}}});
    g.set_scene({add_primitive_node(
        g, Json{{"attributes", {{"POSITION", p}, {"TEXCOORD_0", uv}}}, {"indices", i}, {"material", 0}})});
    return g;
}

// A triangle under a parent with a matrix, a camera of each projection,
// and positions and normals interleaved in one strided view.
inline Gltf scene_graph() {
    Gltf g;
    std::vector<float> interleaved;
    const float xyz[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const auto& v : xyz) interleaved.insert(interleaved.end(), {v[0], v[1], v[2], 0, 0, 1});
    const auto view = g.add_view(interleaved.data(), interleaved.size() * 4, 24);
    const auto p = g.add_accessor(view, 5126, 3, "VEC3");
    g.json["accessors"][p]["min"] = Json::array({0.0, 0.0, 0.0});
    g.json["accessors"][p]["max"] = Json::array({1.0, 1.0, 0.0});
    const auto n = g.add_accessor(view, 5126, 3, "VEC3");
    g.json["accessors"][n]["byteOffset"] = 12;
    const auto mesh_node = add_primitive_node(g, Json{{"attributes", {{"NORMAL", n}, {"POSITION", p}}}});
    g.json["nodes"][mesh_node]["rotation"] = Json::array({1.0, 0.0, 0.0, 0.0});  // half a turn about x
    g.json["cameras"] = Json::array(
        {Json{{"type", "perspective"}, {"perspective", {{"yfov", 0.8}, {"znear", 0.1}, {"zfar", 100.0}}}},
         Json{{"type", "orthographic"},
              {"orthographic", {{"xmag", 1.0}, {"ymag", 1.0}, {"zfar", 100.0}, {"znear", 0.0}}}}});
    g.json["nodes"].push_back(Json{{"camera", 0}, {"translation", Json::array({0.0, 0.0, 5.0})}});
    g.json["nodes"].push_back(Json{{"camera", 1}});
    Json matrix = Json::array({2.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 1.0, 2.0, 3.0, 1.0});
    g.json["nodes"].push_back(Json{{"matrix", matrix}, {"children", Json::array({mesh_node, 1, 2})}});
    g.set_scene({3});
    return g;
}

// Positions from a sparse accessor over zeros: two of three vertices set.
inline Gltf sparse() {
    Gltf g;
    const std::vector<std::uint16_t> at{1, 2};
    const std::vector<float> values{1, 0, 0, 0, 1, 0};
    const auto iv = g.add_view(at.data(), 4);
    const auto vv = g.add_view(values.data(), 24);
    g.json["accessors"].push_back(Json{{"componentType", 5126},
                                       {"count", 3},
                                       {"type", "VEC3"},
                                       {"min", Json::array({0.0, 0.0, 0.0})},
                                       {"max", Json::array({1.0, 1.0, 0.0})},
                                       {"sparse",
                                        {{"count", 2},
                                         {"indices", {{"bufferView", iv}, {"componentType", 5123}}},
                                         {"values", {{"bufferView", vv}}}}}});
    g.set_scene({add_primitive_node(g, Json{{"attributes", {{"POSITION", 0}}}})});
    return g;
}

// A triangle bound to one joint: JOINTS_0, WEIGHTS_0 and an identity
// inverse bind matrix.
inline Gltf skinned() {
    Gltf g;
    const auto p = add_bounded(g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3, "VEC3");
    const std::uint8_t joints[12] = {};
    const auto j = g.add_accessor(g.add_view(joints, sizeof joints), 5121, 3, "VEC4");
    const auto w = add_unbounded(g, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 4, "VEC4");
    const auto ibm = add_unbounded(g, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 16, "MAT4");
    const auto node = add_primitive_node(g, Json{{"attributes", {{"JOINTS_0", j}, {"POSITION", p}, {"WEIGHTS_0", w}}}});
    g.json["nodes"].push_back(Json{{"name", "joint"}});
    g.json["skins"] = Json::array({Json{{"joints", {node + 1}}, {"inverseBindMatrices", ibm}}});
    g.json["nodes"][node]["skin"] = 0;
    g.set_scene({node, node + 1});
    return g;
}

// Unindexed primitives of the other modes: points and a triangle strip.
inline Gltf points_and_strip() {
    Gltf g;
    const auto p = add_bounded(g, {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, 3, "VEC3");
    g.json["meshes"].push_back(Json{{"primitives", Json::array({Json{{"attributes", {{"POSITION", p}}}, {"mode", 0}},
                                                                Json{{"attributes", {{"POSITION", p}}}, {"mode", 5}}})}});
    g.json["nodes"].push_back(Json{{"mesh", 0}});
    g.set_scene({0});
    return g;
}

// A GLB written as it stands: chunk lengths are the given texts' lengths,
// with no padding added.
inline std::string unpadded_glb(const std::string& json_text, const std::vector<std::uint8_t>& bin) {
    std::string out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    out += "glTF";
    u32(2);
    u32(static_cast<std::uint32_t>(12 + 8 + json_text.size() + 8 + bin.size()));
    u32(static_cast<std::uint32_t>(json_text.size()));
    u32(0x4E4F534A);
    out += json_text;
    u32(static_cast<std::uint32_t>(bin.size()));
    u32(0x004E4942);
    out.append(reinterpret_cast<const char*>(bin.data()), bin.size());
    return out;
}

// The JSON text of a model, padded with spaces to one byte short of, or
// exactly onto, a 4-byte boundary.
inline std::string json_of_length_mod4(Gltf g, std::size_t remainder) {
    g.finish_buffer();
    std::string text = to_compact_json(g.json);
    while (text.size() % 4 != remainder) text += ' ';
    return text;
}

}  // namespace corpus

// Edits one valid model into a broken variant.
template <typename Edit>
Gltf edited(Gltf g, Edit edit) {
    edit(g);
    return g;
}

inline std::vector<CorpusCase> gltf_corpus() {
    using namespace corpus;
    const auto S = kStructure;
    const auto D = Difference::LeftAsIs;
    std::vector<CorpusCase> cases;
    auto add = [&](std::string name, Gltf g, std::string expected, bool valid,
                   Difference difference = Difference::None) {
        cases.push_back({std::move(name), g.glb(), std::move(expected), valid, difference});
    };
    auto add_bytes = [&](std::string name, std::string bytes, std::string expected, bool valid,
                         Difference difference = Difference::None) {
        cases.push_back({std::move(name), std::move(bytes), std::move(expected), valid, difference});
    };

    // Valid models of many shapes.
    add("valid-triangle", triangle(), "ok", true);
    add("valid-box-ushort", box(), "ok", true);
    add("valid-box-ubyte", box(5121), "ok", true);
    add("valid-box-uint", box(5125), "ok", true);
    add("valid-animated", animated(), "ok", true);
    add("valid-morphing", morphing(), "ok", true);
    add("valid-textured", textured(), "ok", true);
    add("valid-scene-graph", scene_graph(), "ok", true);
    add("valid-sparse", sparse(), "ok", true);
    add("valid-skinned", skinned(), "ok", true);
    add("valid-points-and-strip", points_and_strip(), "ok", true);
    {
        Gltf g = triangle();
        add_bytes("valid-gltf-json", g.gltf_json(), "ok", true);
    }

    // Indices of a signed or float component type, or not scalars: an index
    // of 30 into a 24-vertex box must not slip past the index check.
    add("indices-byte", box(5120, 30), S, false);
    add("indices-short", box(5122, 30), S, false);
    add("indices-float", box(5126, 30), S, false);
    add("indices-vec2", edited(box(), [](Gltf& g) { g.json["accessors"][2]["type"] = "VEC2";
                                                    g.json["accessors"][2]["count"] = 18; }),
        S, false);
    add("indices-out-of-range", box(5123, 30), "mesh indexが頂点範囲を超えています。", false);

    // The schema's ranges: minimum, maximum, exclusiveMinimum, minItems,
    // uniqueItems.
    const struct {
        const char* name;
        Gltf (*base)();
        void (*edit)(Gltf&);
    } ranges[] = {
        {"rotation-component-2", triangle, [](Gltf& g) { g.json["nodes"][0]["rotation"] = {0.0, 0.0, 2.0, 1.0}; }},
        {"rotation-component-minus-2", triangle,
         [](Gltf& g) { g.json["nodes"][0]["rotation"] = {-2.0, 0.0, 0.0, 1.0}; }},
        {"metallic-factor-2", textured,
         [](Gltf& g) { g.json["materials"][0]["pbrMetallicRoughness"]["metallicFactor"] = 2.0; }},
        {"roughness-factor-negative", textured,
         [](Gltf& g) { g.json["materials"][0]["pbrMetallicRoughness"]["roughnessFactor"] = -0.5; }},
        {"base-color-factor-above-1", textured,
         [](Gltf& g) { g.json["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"][1] = 1.5; }},
        {"emissive-factor-negative", textured, [](Gltf& g) { g.json["materials"][0]["emissiveFactor"][0] = -1.0; }},
        {"occlusion-strength-2", textured,
         [](Gltf& g) { g.json["materials"][0]["occlusionTexture"]["strength"] = 2.0; }},
        {"alpha-cutoff-negative", textured, [](Gltf& g) { g.json["materials"][0]["alphaCutoff"] = -0.5; }},
        {"accessor-count-0", animated, [](Gltf& g) { g.json["accessors"][2]["count"] = 0; }},
        {"sparse-count-0", sparse, [](Gltf& g) { g.json["accessors"][0]["sparse"]["count"] = 0; }},
        {"accessor-min-empty", triangle, [](Gltf& g) { g.json["accessors"][0]["min"] = Json::array(); }},
        {"children-empty", scene_graph, [](Gltf& g) { g.json["nodes"][1]["children"] = Json::array(); }},
        {"scene-nodes-empty", triangle, [](Gltf& g) { g.json["scenes"][0]["nodes"] = Json::array(); }},
        {"scene-nodes-twice", triangle, [](Gltf& g) { g.json["scenes"][0]["nodes"] = {0, 0}; }},
        {"meshes-empty", triangle,
         [](Gltf& g) {
             g.json["meshes"] = Json::array();
             g.json["nodes"][0].erase("mesh");
         }},
        {"mesh-weights-empty", morphing, [](Gltf& g) { g.json["meshes"][0]["weights"] = Json::array(); }},
        {"morph-targets-empty", triangle,
         [](Gltf& g) { g.json["meshes"][0]["primitives"][0]["targets"] = Json::array(); }},
        {"extensions-used-empty", triangle, [](Gltf& g) { g.json["extensionsUsed"] = Json::array(); }},
        {"extensions-used-twice", triangle,
         [](Gltf& g) { g.json["extensionsUsed"] = {"KHR_materials_unlit", "KHR_materials_unlit"}; }},
        {"buffer-view-length-0", triangle,
         [](Gltf& g) {
             g.json["bufferViews"].push_back(Json{{"buffer", 0}, {"byteLength", 0}});
         }},
        {"byte-stride-2", scene_graph, [](Gltf& g) { g.json["bufferViews"][0]["byteStride"] = 2; }},
        {"byte-stride-256", scene_graph, [](Gltf& g) { g.json["bufferViews"][0]["byteStride"] = 256; }},
        {"byte-stride-26", scene_graph, [](Gltf& g) { g.json["bufferViews"][0]["byteStride"] = 26; }},
        {"camera-yfov-0", scene_graph, [](Gltf& g) { g.json["cameras"][0]["perspective"]["yfov"] = 0.0; }},
        {"camera-znear-0", scene_graph, [](Gltf& g) { g.json["cameras"][0]["perspective"]["znear"] = 0.0; }},
        {"camera-aspect-negative", scene_graph,
         [](Gltf& g) { g.json["cameras"][0]["perspective"]["aspectRatio"] = -1.0; }},
        {"camera-ortho-zfar-0", scene_graph, [](Gltf& g) { g.json["cameras"][1]["orthographic"]["zfar"] = 0.0; }},
        {"camera-ortho-znear-negative", scene_graph,
         [](Gltf& g) { g.json["cameras"][1]["orthographic"]["znear"] = -1.0; }},
        {"camera-both-projections", scene_graph,
         [](Gltf& g) { g.json["cameras"][0]["orthographic"] = g.json["cameras"][1]["orthographic"]; }},
        {"node-matrix-and-translation", scene_graph,
         [](Gltf& g) { g.json["nodes"][3]["translation"] = {0.0, 1.0, 0.0}; }},
        {"node-weights-without-mesh", scene_graph, [](Gltf& g) { g.json["nodes"][1]["weights"] = {0.5}; }},
        {"image-view-without-mime-type", textured, [](Gltf& g) { g.json["images"][0].erase("mimeType"); }},
        {"byte-offset-without-view", sparse, [](Gltf& g) { g.json["accessors"][0]["byteOffset"] = 0; }},
        {"skin-joints-empty", skinned, [](Gltf& g) { g.json["skins"][0]["joints"] = Json::array(); }},
        {"inverse-bind-matrices-past-end", skinned, [](Gltf& g) { g.json["skins"][0]["inverseBindMatrices"] = 9; }},
    };
    for (const auto& r : ranges) add(r.name, edited(r.base(), r.edit), S, false);
    add("skin-joints-twice",
        edited(triangle(), [](Gltf& g) { g.json["skins"] = Json::array({Json{{"joints", {0, 0}}}}); }), S, false);
    add("skin-without-mesh", edited(scene_graph(), [](Gltf& g) {
            g.json["skins"] = Json::array({Json{{"joints", {0}}}});
            g.json["nodes"][1]["skin"] = 0;
        }),
        S, false);

    // A GLB chunk whose length is not a multiple of 4.
    {
        Gltf g = triangle();
        g.finish_buffer();
        std::vector<std::uint8_t> padded = g.bin;
        while (padded.size() % 4 != 0) padded.push_back(0);
        for (std::size_t r : {1, 2, 3}) {
            add_bytes("json-chunk-unaligned-" + std::to_string(r),
                      unpadded_glb(json_of_length_mod4(g, r), padded), kGlbStructure, false);
        }
        std::vector<std::uint8_t> odd = padded;
        odd.push_back(0);  // still within 3 bytes of the declared length
        add_bytes("bin-chunk-unaligned", unpadded_glb(json_of_length_mod4(g, 0), odd), kGlbStructure, false);
        add_bytes("chunks-aligned", unpadded_glb(json_of_length_mod4(g, 0), padded), "ok", true);
    }

    // Offsets that typed arrays cannot read, and animations whose outputs
    // hold fewer values than their inputs need.
    add("accessor-offset-unaligned", edited(scene_graph(), [](Gltf& g) {
            g.json["accessors"][1]["byteOffset"] = 10;
        }),
        S, false);
    add("sparse-indices-offset-unaligned", edited(sparse(), [](Gltf& g) {
            g.json["bufferViews"][0]["byteLength"] = 6;
            g.bin.resize(g.bin.size() + 2);
            g.json["accessors"][0]["sparse"]["indices"]["byteOffset"] = 1;
        }),
        S, false);
    add("animation-output-short", edited(animated(), [](Gltf& g) { g.json["accessors"][3]["count"] = 2; }), S,
        false);
    add("animation-cubic-output-short", edited(animated(), [](Gltf& g) { g.json["accessors"][5]["count"] = 3; }), S,
        false);
    add("animation-weights-output-short", edited(morphing(), [](Gltf& g) { g.json["accessors"][4]["count"] = 2; }),
        S, false);

    // Faults the validator reports that no loader reads out of bounds for:
    // left as they are.
    add("rotation-not-unit", edited(triangle(), [](Gltf& g) { g.json["nodes"][0]["rotation"] = {0.0, 0.0, 0.0, 0.5}; }),
        "ok", false, D);
    add("position-max-wrong", edited(triangle(), [](Gltf& g) { g.json["accessors"][0]["max"] = {5.0, 5.0, 5.0}; }),
        "ok", false, D);
    add("scene-lists-a-child", edited(scene_graph(), [](Gltf& g) { g.json["scenes"][0]["nodes"] = {3, 0}; }), "ok",
        false, D);
    add("index-view-with-stride", edited(triangle(), [](Gltf& g) {
            const std::vector<std::uint32_t> wide{0, 1, 2};
            g.json["accessors"][1]["bufferView"] = g.add_view(wide.data(), 12, 4);
        }),
        "ok", false, D);
    // Only the offset inside the view is asked to be aligned: loaders copy a
    // view out of its buffer before they read it.
    add("view-offset-unaligned", edited(triangle(), [](Gltf& g) {
            const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
            while (g.bin.size() % 4 != 1) g.bin.push_back(0);
            const std::size_t offset = g.bin.size();
            g.bin.resize(offset + sizeof xyz);
            std::memcpy(g.bin.data() + offset, xyz, sizeof xyz);
            g.json["bufferViews"].push_back(Json{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", sizeof xyz}});
            g.json["accessors"][0]["bufferView"] = g.json["bufferViews"].size() - 1;
        }),
        "ok", false, D);
    add("normalized-float", edited(triangle(), [](Gltf& g) { g.json["accessors"][0]["normalized"] = true; }), "ok",
        false, D);

    // Refusals of the model check's own, whatever the validator says.
    add("own-external-buffer", edited(triangle(), [](Gltf& g) {
            g.finish_buffer();
            g.json["buffers"][0]["uri"] = "triangle.bin";
        }),
        "data URIが不正です。", false);  // the validator cannot load it either
    add("own-coordinate-limit", edited(triangle(), [](Gltf& g) {
            const std::vector<float> far{0, 0, 0, 2'000'000, 0, 0, 0, 1, 0};
            g.json["accessors"][0]["bufferView"] = g.add_view(far.data(), far.size() * 4);
            g.json["accessors"][0]["max"] = {2'000'000.0, 1.0, 0.0};
        }),
        "meshの座標が不正です。", true, Difference::OwnRule);
    {
        Gltf g = triangle();
        g.bin.resize(44);  // not a multiple of 3, so the base64 text ends in "="
        g.finish_buffer();
        std::string b64 = base64(g.bin);
        while (!b64.empty() && b64.back() == '=') b64.pop_back();
        g.json["buffers"][0]["uri"] = "data:application/octet-stream;base64," + b64;
        add_bytes("own-unpadded-base64", to_compact_json(g.json), "埋込素材のbase64が不正です。", true,
                  Difference::OwnRule);
    }
    {
        Gltf g = triangle();
        g.finish_buffer();
        std::vector<std::uint8_t> longer = g.bin;
        while (longer.size() % 4 != 0) longer.push_back(0);
        longer.insert(longer.end(), 4, 0);
        add_bytes("own-bin-chunk-4-longer", Gltf::make_glb(to_compact_json(g.json), longer),
                  "bufferの実長が宣言と一致しません。", true, Difference::OwnRule);
    }
    add("own-triangles-not-multiple-of-3", edited(triangle(), [](Gltf& g) {
            g.json["accessors"][1]["bufferView"] = add_bytes_view(g, std::string("\0\0\1\0\2\0\0\0", 8));
            g.json["accessors"][1]["count"] = 4;
        }),
        "triangleの頂点数が3の倍数ではありません。", true, Difference::OwnRule);
    add("own-gif-image", edited(textured(), [](Gltf& g) {
            g.json["images"][0]["bufferView"] = add_bytes_view(g, make_gif());
            g.json["images"][0]["mimeType"] = "image/gif";
        }),
        "PNG/JPEG/WebP画像を指定してください。", false);
    add("own-unknown-sampler-filter", edited(textured(), [](Gltf& g) { g.json["samplers"][0]["magFilter"] = 9999; }),
        S, true, Difference::OwnRule);

    // Faults of the model check's other steps: refused by both, in the
    // model check's own words.
    add("attributes-empty",
        edited(triangle(), [](Gltf& g) { g.json["meshes"][0]["primitives"][0]["attributes"] = Json::object(); }),
        "meshにPOSITIONがありません。", false);
    add("attribute-counts-differ", edited(skinned(), [](Gltf& g) { g.json["accessors"][2]["count"] = 2; }),
        "mesh属性の頂点数が一致しません。", false);
    add("children-twice", edited(scene_graph(), [](Gltf& g) { g.json["nodes"][3]["children"] = {0, 0}; }),
        "nodeを複数の親へ所属させることはできません。", false);
    add("node-cycle", edited(scene_graph(), [](Gltf& g) { g.json["nodes"][1]["children"] = {3}; }),
        "node階層が循環しています。", false);
    return cases;
}

inline const char* difference_name(Difference d) {
    switch (d) {
        case Difference::OwnRule: return "own_rule";
        case Difference::LeftAsIs: return "left_as_is";
        default: return "none";
    }
}

}  // namespace corvalen::asset_validation::testing
