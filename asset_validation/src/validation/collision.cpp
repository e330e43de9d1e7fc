/*
 * Turns a GLB or self-contained glTF model into one triangle mesh in scene coordinates, returned
 * as JSON, or into the message of the first rule it breaks. The checks run in a fixed order:
 * container, document, buffers, buffer views, accessors, then node transforms and parents; the
 * reads after them index into lists on the strength of these checks. The walk over the scene
 * carries each node's world matrix down to its children, and add_primitive appends the node's
 * triangles to a shared Mesh. The vertex and triangle limits therefore hold for the whole model,
 * not for one primitive.
 */
#include "corvalen/asset_validation/collision.h"

#include <cmath>
#include <string>
#include <limits>

#include "corvalen/asset_validation/gltf.h"
#include "gltf_document.h"

namespace corvalen::asset_validation {
namespace {

using u64 = std::uint64_t;
using gltf::Matrix;

std::unexpected<std::string> collision_fail(std::string message) { return std::unexpected(std::move(message)); }

// Gives one byte list per declared buffer, in the same order, so that a view's buffer number
// indexes the result directly. A buffer with a URI must embed its data; one without takes a copy
// of the GLB binary chunk.
std::expected<gltf::LoadedBuffers, std::string> load_collision_buffers(
    const gltf::Document& doc, std::optional<std::span<const std::uint8_t>> binary_chunk) {
    constexpr const char* kBadLength = "モデルのbuffer実長が宣言と異なるか64MiBを超えています";
    gltf::LoadedBuffers loaded;
    u64 total = 0;
    for (const gltf::Buffer& buffer : doc.buffers) {
        std::vector<std::uint8_t> data;
        u64 length = 0;
        if (buffer.uri) {
            const std::string_view uri = *buffer.uri;
            const auto comma = uri.find(',');
            if (comma == std::string_view::npos) return collision_fail("埋込みdata URIが必要です");
            const std::string_view header = uri.substr(0, comma);
            const std::string_view payload = uri.substr(comma + 1);
            if (!header.starts_with("data:") || !header.ends_with(";base64")) {
                return collision_fail("衝突形状はGLBまたはbase64埋込み済みglTFから作成してください");
            }
            // The encoded length is limited before decoding, so that an oversized payload is
            // refused before memory is spent on its bytes.
            if (payload.size() > kMaxCollisionDataUriChars) return collision_fail("モデルのbuffer容量が64MiBを超えています");
            auto decoded = decode_base64(payload);
            if (!decoded) return collision_fail("bufferのbase64が不正です");
            data = std::move(*decoded);
            length = data.size();
        } else {
            if (!binary_chunk) return collision_fail("GLBのbufferがありません");
            length = binary_chunk->size();
        }
        u64 upper = 0;
        // Up to 3 bytes beyond the declared length pass, as GLB chunks are padded to 4 bytes: a
        // declared 10 accepts 10 to 13. The sum is capped at the largest value, because a wrapped
        // one would be a tiny upper bound.
        if (__builtin_add_overflow(buffer.byte_length, 3, &upper)) upper = std::numeric_limits<u64>::max();
        // total grows only by lengths that passed this test, so it stays within the limit and the
        // subtraction cannot wrap.
        if (length < buffer.byte_length || length > upper || length > kMaxCollisionBufferBytes - total) {
            return collision_fail(kBadLength);
        }
        total += length;
        if (!buffer.uri) data.assign(binary_chunk->begin(), binary_chunk->end());
        loaded.push_back(std::move(data));
    }
    return loaded;
}

std::expected<void, std::string> check_collision_accessors(const gltf::Document& doc,
                                                           const gltf::LoadedBuffers& buffers) {
    for (const gltf::Accessor& accessor : doc.accessors) {
        // The count needs a limit apart from the layout check: an accessor with sparse data and no
        // view starts from zeros, so it can declare a count that no buffer bytes back.
        if (accessor.count > kMaxCollisionAccessorElements) return collision_fail("accessorの要素数が上限を超えています");
        const auto fault = gltf::check_accessor_layout(doc, buffers, accessor);
        if (!fault) continue;
        switch (*fault) {
            case gltf::AccessorFault::OutsideView: return collision_fail("accessorがbufferViewの範囲を超えています");
            case gltf::AccessorFault::SparseCount: return collision_fail("sparse accessor件数が不正です");
            case gltf::AccessorFault::SparseIndexOrder: return collision_fail("sparse accessor indexが範囲外または順序不正です");
        }
    }
    return {};
}

// The output gathered over all nodes: three floats per vertex, three indices per triangle, with
// indices counted from the start of the whole vertex list. triangles_counted includes triangles
// later dropped as degenerate, so it can exceed indices.size() / 3.
struct Mesh {
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    u64 triangles_counted = 0;
};

// Adds one primitive, moved into scene coordinates by world. Points and lines are skipped without
// an error. Each failure returns before mesh is changed.
std::expected<void, std::string> add_primitive(const gltf::Document& doc, const gltf::LoadedBuffers& buffers,
                                               const gltf::Primitive& primitive, const Matrix& world,
                                               bool mirrored, Mesh& mesh) {
    const std::string vertex_limit =
        "衝突形状は最大" + std::to_string(kMaxCollisionVertices) + "頂点です。モデルを簡略化してください";
    if (primitive.mode != gltf::kModeTriangles && primitive.mode != gltf::kModeTriangleStrip &&
        primitive.mode != gltf::kModeTriangleFan) {
        return {};
    }
    if (primitive.morph_targets > 0) return collision_fail("モーフ変形するモデルには簡略化した衝突形状を指定してください");
    const auto position = primitive.attribute("POSITION");
    if (!position) return collision_fail("meshにPOSITIONがありません");
    const u64 n = doc.accessors[*position].count;
    const u64 existing = mesh.vertices.size() / 3;
    // Every earlier primitive passed this same test, so existing is within the limit and the
    // subtraction cannot wrap.
    if (n < kMinCollisionPrimitiveVertices || n > kMaxCollisionVertices - existing) return collision_fail(vertex_limit);
    auto positions = gltf::read_float_accessor(doc, buffers, *position, 3);
    if (!positions) return collision_fail("POSITIONを復号できません。圧縮を解除したモデルが必要です");

    std::vector<float> transformed;
    transformed.reserve(n * 3);
    for (u64 i = 0; i < n; ++i) {
        const float x = (*positions)[i * 3];
        const float y = (*positions)[i * 3 + 1];
        const float z = (*positions)[i * 3 + 2];
        for (int row = 0; row < 3; ++row) {
            // Column-major product with an implied fourth coordinate of 1, so world[12 + row] is
            // the translation. The result is tested as well as the matrix, since finite factors
            // can still overflow.
            const float v = x * world[row] + y * world[4 + row] + z * world[8 + row] + world[12 + row];
            if (!std::isfinite(v) || std::fabs(v) > kMaxCollisionCoordinate) {
                return collision_fail("モデルの衝突頂点が利用可能な座標範囲を超えています");
            }
            transformed.push_back(v);
        }
    }

    std::vector<std::uint32_t> indices;
    std::optional<std::vector<std::uint32_t>> read;
    if (primitive.indices) {
        if (doc.accessors[*primitive.indices].count > kMaxCollisionIndexElements) {
            return collision_fail("衝突形状のindex数が上限を超えています");
        }
        read = gltf::read_index_accessor(doc, buffers, *primitive.indices);
    }
    if (read) {
        indices = std::move(*read);
        for (std::uint32_t index : indices) {
            // Indices count within this primitive, so n is the bound; a larger one would read past
            // the end of transformed below.
            if (index >= n) return collision_fail("衝突形状のindexが頂点範囲を超えています");
        }
    } else {
        indices.resize(n);
        for (u64 i = 0; i < n; ++i) indices[i] = static_cast<std::uint32_t>(i);
    }

    const u64 count = indices.size();
    u64 triangles = 0;
    if (primitive.mode == gltf::kModeTriangles) {
        if (count % 3 != 0) return collision_fail("triangleのindex数が3の倍数ではありません");
        triangles = count / 3;
    } else {
        // A strip or fan has two triangles fewer than indices; 0 or 1 indices give none instead of
        // wrapping to a huge number.
        triangles = count >= 2 ? count - 2 : 0;
    }
    if (triangles > kMaxCollisionTriangles - mesh.triangles_counted) {
        return collision_fail("衝突形状は最大" + std::to_string(kMaxCollisionTriangles) + "三角形です。モデルを簡略化してください");
    }
    mesh.triangles_counted += triangles;

    for (u64 k = 0; k < triangles; ++k) {
        std::uint32_t a = 0, b = 0, c = 0;
        if (primitive.mode == gltf::kModeTriangles) {
            a = indices[3 * k], b = indices[3 * k + 1], c = indices[3 * k + 2];
        } else if (primitive.mode == gltf::kModeTriangleStrip) {
            if (k % 2 == 0) {
                a = indices[k], b = indices[k + 1], c = indices[k + 2];
            } else {
                // Every second strip triangle has its first two corners swapped to keep one
                // winding: indices 0 1 2 3 give (0, 1, 2) and then (2, 1, 3).
                a = indices[k + 1], b = indices[k], c = indices[k + 2];
            }
        } else {
            a = indices[0], b = indices[k + 1], c = indices[k + 2];
        }
        // A mirroring transform reverses the winding; swapping two corners restores it, so that
        // faces keep their outward side.
        if (mirrored) std::swap(b, c);
        const float* pa = &transformed[a * 3];
        const float* pb = &transformed[b * 3];
        const float* pc = &transformed[c * 3];
        const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
        const float length2 = cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2];
        // The cross product is as long as twice the area, so this drops triangles of up to 5e-9 in
        // area, among them those that repeat an index.
        if (length2 <= 1e-16f) continue;
        // Indices are shifted past the vertices already in the mesh: with 8 there, local index 2
        // becomes 10. The new vertices follow after the loop, including those that no kept
        // triangle uses.
        const auto base = static_cast<std::uint32_t>(existing);
        mesh.indices.push_back(a + base);
        mesh.indices.push_back(b + base);
        mesh.indices.push_back(c + base);
    }
    mesh.vertices.insert(mesh.vertices.end(), transformed.begin(), transformed.end());
    return {};
}

}  // namespace

std::expected<Json, std::string> extract_collision_mesh(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxCollisionModelBytes) return collision_fail("モデル容量が衝突形状の抽出上限を超えています");
    constexpr const char* kBadStructure = "GLB/glTF 2.0の構造が不正です";
    auto container = parse_gltf_container(bytes);
    if (!container) return collision_fail(kBadStructure);
    auto parsed = gltf::read_gltf_document(container->json);
    if (!parsed) return collision_fail(kBadStructure);
    const gltf::Document& doc = *parsed;
    if (doc.nodes.size() > kMaxCollisionNodes) return collision_fail("モデルのnode数が10,000を超えています");

    auto buffers = load_collision_buffers(doc, container->binary_chunk);
    if (!buffers) return std::unexpected(buffers.error());
    for (const gltf::BufferView& view : doc.buffer_views) {
        u64 end = 0;
        // view.buffer needs no test here: the document reader bounds it by the number of buffers,
        // and load_collision_buffers gives one entry for each.
        if (__builtin_add_overflow(view.byte_offset, view.byte_length, &end) ||
            end > (*buffers)[view.buffer].size()) {
            return collision_fail("bufferViewがbuffer範囲を超えています");
        }
    }
    if (auto ok = check_collision_accessors(doc, *buffers); !ok) return std::unexpected(ok.error());

    std::vector<Matrix> local(doc.nodes.size());
    std::vector<bool> has_parent(doc.nodes.size(), false);
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
        local[i] = gltf::node_local_matrix(doc.nodes[i]);
        if (!gltf::all_finite(local[i])) return collision_fail("モデルのnode transformが不正です");
        for (u64 child : doc.nodes[i].children) {
            // Also catches a child listed twice by the same node. With one parent at most, a cycle
            // can be reached from the scene only if one of its own nodes is a root.
            if (has_parent[child]) return collision_fail("モデルのnodeが複数の親へ所属しています");
            has_parent[child] = true;
        }
    }

    const gltf::Scene* scene = nullptr;
    if (doc.scene) {
        scene = &doc.scenes[*doc.scene];
    } else if (!doc.scenes.empty()) {
        scene = &doc.scenes.front();
    } else {
        return collision_fail("モデルに表示用sceneがありません");
    }

    struct Entry {
        Matrix parent;
        u64 node;
        std::size_t depth;
    };
    std::vector<Entry> stack;
    // Roots and children alike are pushed in their order and taken from the
    // top, so siblings are visited from the last to the first.
    for (u64 root : scene->nodes) {
        stack.push_back(Entry{gltf::kIdentity, root, 0});
    }
    std::vector<bool> taken(doc.nodes.size(), false);
    Mesh mesh;
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // taken refuses a node reached a second time, such as a root listed twice or a root that
        // also lies below another; a cycle ends here too.
        if (entry.depth > kMaxCollisionDepth || taken[entry.node]) {
            return collision_fail("モデルの階層が循環しているか128階層を超えています");
        }
        taken[entry.node] = true;
        const Matrix world = gltf::multiply(entry.parent, local[entry.node]);
        const float det = gltf::determinant(world);
        // A near-zero determinant means the model is squashed flat or shrunk very small: a scale
        // of 0.01 on each axis already gives 1e-6. Its sign decides the winding, so it has to
        // stand clear of rounding errors.
        if (!gltf::all_finite(world) || !std::isfinite(det) || std::fabs(det) < kMinCollisionDeterminant) {
            return collision_fail("モデルの変形を衝突形状へ変換できません");
        }
        const gltf::Node& node = doc.nodes[entry.node];
        for (u64 child : node.children) {
            // Pushed before the mesh test below, so that nodes that only group others still hand
            // their transform on.
            stack.push_back(Entry{world, child, entry.depth + 1});
        }
        if (!node.mesh) continue;
        if (node.skin) return collision_fail("スキン変形するモデルには箱・球などの簡略化した衝突形状を指定してください");
        for (const gltf::Primitive& primitive : doc.meshes[*node.mesh].primitives) {
            if (auto ok = add_primitive(doc, *buffers, primitive, world, det < 0, mesh); !ok) {
                return std::unexpected(ok.error());
            }
        }
    }
    if (mesh.indices.empty()) return collision_fail("モデルに衝突に使用できる三角形がありません");

    Json vertices = Json::array();
    vertices.get_ref<Json::array_t&>().reserve(mesh.vertices.size());
    for (float v : mesh.vertices) vertices.push_back(static_cast<double>(v));
    Json indices = Json::array();
    indices.get_ref<Json::array_t&>().reserve(mesh.indices.size());
    for (std::uint32_t i : mesh.indices) indices.push_back(static_cast<std::uint64_t>(i));
    Json result = Json::object();
    result["indices"] = std::move(indices);
    result["shape"] = "mesh";
    result["vertices"] = std::move(vertices);
    return result;
}

}  // namespace corvalen::asset_validation
