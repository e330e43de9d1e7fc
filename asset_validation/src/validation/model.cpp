/*
 * Checks a glTF 2.0 model, binary or JSON, and builds the metadata reported for it. validate_model
 * drives the work in a fixed order: container, typed document, count limits, buffers, buffer
 * views, accessors, then geometry, images and the node tree. The later steps index straight into
 * buffers and tables, so they depend on the earlier ones having passed. One Totals value runs
 * through the primitives, so the vertex and triangle limits hold for the whole model. Most
 * failures end the call at once, while a failed collision extraction is only recorded in the
 * metadata.
 */
#include "corvalen/asset_validation/model.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "corvalen/asset_validation/collision.h"
#include "corvalen/asset_validation/gltf.h"
#include "corvalen/asset_validation/image.h"
#include "corvalen/asset_validation/vrm.h"
#include "gltf_document.h"
#include "gltf_rules.h"

namespace corvalen::asset_validation {
namespace {

using u64 = std::uint64_t;

std::unexpected<AssetError> model_fail(const char* message) { return std::unexpected(invalid_request(message)); }

// Stays at the 64-bit maximum instead of wrapping, so an overflowing total still fails the limit
// comparison that follows it rather than turning into a small number.
u64 sum_saturating(u64 a, u64 b) {
    u64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<u64>::max() : sum;
}

// A list uses three indices per triangle; a strip or fan gets one from each index after the first
// two, so 5 indices give 3 triangles. The test for 2 keeps the unsigned subtraction from wrapping
// on 0 or 1. Other modes add no triangles.
u64 primitive_triangles(std::uint32_t mode, u64 index_count) {
    switch (mode) {
        case gltf::kModeTriangles:
            return index_count / 3;
        case gltf::kModeTriangleStrip:
        case gltf::kModeTriangleFan:
            return index_count >= 2 ? index_count - 2 : 0;
        default:
            return 0;
    }
}

struct Totals {
    u64 vertices = 0;
    u64 triangles = 0;
};

// Adds one primitive to the running totals and checks its attributes, positions and indices.
// Accessor numbers are used as direct subscripts, so they must already lie within doc.accessors.
// An accessor used by two primitives counts twice.
std::expected<void, AssetError> check_primitive(const gltf::Document& doc, const gltf::LoadedBuffers& buffers,
                                                const gltf::Primitive& primitive, Totals& totals) {
    const auto position = primitive.attribute("POSITION");
    if (!position) return model_fail("meshにPOSITIONがありません。");
    const u64 n = doc.accessors[*position].count;
    totals.vertices = sum_saturating(totals.vertices, n);
    for (const auto& [name, accessor] : primitive.attributes) {
        if (doc.accessors[accessor].count != n) return model_fail("mesh属性の頂点数が一致しません。");
    }
    // Without indices the vertices are drawn in order, so the vertex count takes the place of the
    // index count in the rules below.
    const u64 index_count = primitive.indices ? doc.accessors[*primitive.indices].count : n;
    if (primitive.mode == gltf::kModeTriangles && index_count % 3 != 0) {
        return model_fail("triangleの頂点数が3の倍数ではありません。");
    }
    totals.triangles = sum_saturating(totals.triangles, primitive_triangles(primitive.mode, index_count));
    // Tested before the accessors are read, so a primitive that breaks the model's limits is
    // refused before its positions are expanded into floats.
    if (totals.vertices > kMaxModelVertices || totals.triangles > kMaxModelTriangles) {
        return model_fail("モデルの頂点・polygon上限を超えています。");
    }

    auto positions = gltf::read_float_accessor(doc, buffers, *position, 3);
    if (!positions) return model_fail("meshの座標が不正です。");
    for (float v : *positions) {
        // The isfinite test is needed beside the range test because a comparison with NaN is
        // false, which would let NaN through.
        if (!std::isfinite(v) || std::fabs(v) > kMaxModelCoordinate) return model_fail("meshの座標が不正です。");
    }
    if (primitive.indices) {
        if (auto indices = gltf::read_index_accessor(doc, buffers, *primitive.indices)) {
            for (std::uint32_t index : *indices) {
                // Indices count from zero: with 24 vertices, 23 is the last one accepted.
                if (index >= n) return model_fail("mesh indexが頂点範囲を超えています。");
            }
        }
    }
    return {};
}

// Returns the sum of the images' decoded sizes, each taken from validate_image as width * height *
// 4. Two 1024x1024 images add 4194304 bytes each, 8388608 together. Must run after
// check_buffer_views.
std::expected<u64, AssetError> check_images(const gltf::Document& doc, const gltf::LoadedBuffers& buffers,
                                            u64 max_data_uri_chars) {
    u64 total = 0;
    for (const gltf::Image& image : doc.images) {
        std::expected<Json, AssetError> meta;
        if (image.buffer_view) {
            const gltf::BufferView& view = doc.buffer_views[*image.buffer_view];
            // check_buffer_views has proved the range.
            const auto bytes = std::span<const std::uint8_t>(buffers[view.buffer]).subspan(view.byte_offset,
                                                                                           view.byte_length);
            meta = validate_image(bytes);
        } else {
            // An image without a buffer view must carry a URI here, since the optional is
            // dereferenced without a test.
            auto bytes = decode_data_uri(*image.uri, max_data_uri_chars);
            if (!bytes) return std::unexpected(bytes.error());
            meta = validate_image(std::span<const std::uint8_t>(*bytes));
        }
        if (!meta) return std::unexpected(meta.error());
        if (auto it = meta->find("decoded_bytes"); it != meta->end() && it->is_number_unsigned()) {
            total = sum_saturating(total, it->get<u64>());
        }
        // Tested inside the loop so that no further image is decoded once the total is over the
        // limit.
        if (total > kMaxModelDecodedImageBytes) return model_fail("モデルの画像展開容量が上限を超えています。");
    }
    return total;
}

// Requires the nodes to form a forest with finite local transforms. The first pass records each
// node's parent, the second climbs from each node towards its root. Child numbers must already be
// within doc.nodes.
std::expected<void, AssetError> check_node_tree(const gltf::Document& doc) {
    constexpr u64 kNoParent = std::numeric_limits<u64>::max();
    std::vector<u64> parent(doc.nodes.size(), kNoParent);
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
        for (u64 child : doc.nodes[i].children) {
            // Also refuses a node listed twice by the same parent, because the first listing has
            // already filled its slot.
            if (parent[child] != kNoParent) return model_fail("nodeを複数の親へ所属させることはできません。");
            parent[child] = i;
        }
        if (!gltf::all_finite(gltf::node_local_matrix(doc.nodes[i]))) return model_fail("node transformが不正です。");
    }
    // With one parent each, a walk upwards longer than the node count must
    // have gone round a cycle.
    const std::size_t n = doc.nodes.size();
    for (std::size_t i = 0; i < n; ++i) {
        u64 current = i;
        std::size_t steps = 0;
        while (parent[current] != kNoParent) {
            current = parent[current];
            // A chain without a cycle takes at most n - 1 steps. If nodes 0 and 1 are each other's
            // child, n is 2 and the third step fails. The climbs can cost about n squared steps,
            // which the node limit tested earlier in validate_model bounds.
            if (++steps > n) return model_fail("node階層が循環しています。");
        }
    }
    return {};
}

// Milliseconds of the largest keyframe time: widened to 64 bits, rounded
// half away from zero, clamped to the unsigned 64-bit range.
u64 to_milliseconds(float seconds) {
    const double ms = std::round(static_cast<double>(seconds) * 1000.0);
    // The bound is 2^64 because a double cannot hold 2^64 - 1 exactly, and casting a value at or
    // above 2^64 would be undefined. Below it, 0.0625 seconds gives 62.5 and rounds to 63.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<u64>::max();
    return static_cast<u64>(ms);
}

}  // namespace

std::expected<Json, AssetError> validate_model(std::span<const std::uint8_t> bytes, std::uint64_t max_buffer_bytes,
                                               std::uint64_t max_data_uri_chars) {
    auto container = parse_gltf_container(bytes);
    if (!container) return std::unexpected(container.error());
    auto parsed = gltf::read_gltf_document(container->json);
    if (!parsed || !gltf::unique_scene_roots(*parsed)) return model_fail("GLB/glTF 2.0の構造が不正です。");
    const gltf::Document& doc = *parsed;

    std::size_t bones = 0;
    // Takes the largest skin, not the sum: skins with 30 and 52 joints give 52.
    for (const gltf::Skin& skin : doc.skins) bones = std::max(bones, skin.joints);
    // These counts need only the parsed document, so they are tested before any buffer is loaded.
    if (doc.nodes.size() > kMaxModelNodes || doc.animations.size() > kMaxModelAnimations ||
        bones > kMaxModelSkinJoints) {
        return model_fail("モデルのnode・bone・animation上限を超えています。");
    }

    auto buffers = load_buffers(doc, container->binary_chunk, max_buffer_bytes, max_data_uri_chars);
    if (!buffers) return std::unexpected(buffers.error());
    if (auto ok = check_buffer_views(doc, *buffers); !ok) return std::unexpected(ok.error());
    for (const gltf::Accessor& accessor : doc.accessors) {
        // check_accessor_data leaves the element count to its caller, so the limit is applied
        // here, ahead of the data rules.
        if (accessor.count > kMaxModelAccessorElements) return model_fail("accessorの要素数が上限を超えています。");
        if (auto ok = check_accessor_data(doc, *buffers, accessor); !ok) return std::unexpected(ok.error());
    }

    Totals totals;
    for (const gltf::Mesh& mesh : doc.meshes) {
        for (const gltf::Primitive& primitive : mesh.primitives) {
            if (auto ok = check_primitive(doc, *buffers, primitive, totals); !ok) return std::unexpected(ok.error());
        }
    }
    auto texture_bytes = check_images(doc, *buffers, max_data_uri_chars);
    if (!texture_bytes) return std::unexpected(texture_bytes.error());
    if (auto ok = check_node_tree(doc); !ok) return std::unexpected(ok.error());

    Json clips = Json::array();
    for (std::size_t i = 0; i < doc.animations.size(); ++i) {
        Json clip = Json::object();
        clip["index"] = static_cast<u64>(i);
        // An unnamed clip is named after its position, so the first one becomes animation_0.
        clip["name"] = doc.animations[i].name.value_or("animation_" + std::to_string(i));
        clips.push_back(std::move(clip));
    }
    Json meta = Json::object();
    meta["nodes"] = static_cast<u64>(doc.nodes.size());
    meta["bones"] = static_cast<u64>(bones);
    meta["animations"] = static_cast<u64>(doc.animations.size());
    meta["vertices"] = totals.vertices;
    meta["triangles"] = totals.triangles;
    meta["textures"] = static_cast<u64>(doc.images.size());
    meta["decoded_texture_bytes"] = *texture_bytes;
    meta["mime_type"] = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0 ? "model/gltf-binary"
                                                                                       : "model/gltf+json";
    meta["animation_clips"] = std::move(clips);

    // Holds the latest keyframe time over all the animations, not the sum of their lengths. If it
    // stays 0, duration_ms is left out of the metadata instead of being written as 0.
    float longest = 0;
    for (const gltf::Animation& animation : doc.animations) {
        for (const gltf::AnimationSampler& sampler : animation.samplers) {
            auto times = gltf::read_float_accessor(doc, *buffers, sampler.input, 1);
            if (!times) continue;
            for (float t : *times) {
                if (!std::isfinite(t) || t < 0) return model_fail("モーションの時刻が不正です。");
                longest = std::max(longest, t);
            }
        }
    }
    if (longest > 0) meta["duration_ms"] = to_milliseconds(longest);

    const Json* extensions = nullptr;
    if (auto it = container->json.find("extensions"); it != container->json.end()) extensions = &*it;
    // A model with the VRM extension must pass the VRM rules and gets no collision entry. Any
    // other model gets either collision or collision_error.
    if (extensions && extensions->is_object() && extensions->contains("VRMC_vrm")) {
        if (auto ok = validate_vrm_meta(container->json, doc.nodes.size()); !ok) return std::unexpected(ok.error());
        meta["vrm_version"] = "1.0";
        // The check has proved that the extension holds a `meta` object.
        const Json& vrm = *extensions->find("VRMC_vrm");
        const auto license = vrm.find("meta");
        meta["license"] = license != vrm.end() ? *license : Json::object();
    } else if (auto collision = extract_collision_mesh(bytes)) {
        meta["collision"] = std::move(*collision);
    } else {
        // The variable declared in the else-if condition is still in scope in this branch, where
        // it holds the error. The model is accepted all the same.
        meta["collision_error"] = collision.error();
    }
    return meta;
}

}  // namespace corvalen::asset_validation
