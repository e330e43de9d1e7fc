#pragma once
// The typed glTF 2.0 object model that the model check and the collision
// extraction work on, its structural reader, and the accessor readers.
//
// read_gltf_document refuses whatever breaks the glTF 2.0 schema in the parts
// this system reads or that a loader would trip over: wrong property types,
// missing required properties, unknown enumerated values, numbers and arrays
// outside the schema's ranges, and every index that names no existing
// object. It keeps only what the checks need.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/asset_validation/base64.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation::gltf {

inline constexpr std::uint32_t kByte = 5120;
inline constexpr std::uint32_t kUnsignedByte = 5121;
inline constexpr std::uint32_t kShort = 5122;
inline constexpr std::uint32_t kUnsignedShort = 5123;
inline constexpr std::uint32_t kUnsignedInt = 5125;
inline constexpr std::uint32_t kFloat = 5126;

inline constexpr std::uint32_t kModePoints = 0;
inline constexpr std::uint32_t kModeTriangles = 4;
inline constexpr std::uint32_t kModeTriangleStrip = 5;
inline constexpr std::uint32_t kModeTriangleFan = 6;

struct Sparse {
    std::uint64_t count = 0;
    std::uint64_t indices_view = 0;
    std::uint64_t indices_offset = 0;
    std::uint32_t indices_component_type = kUnsignedInt;
    std::uint64_t values_view = 0;
    std::uint64_t values_offset = 0;
};

struct Accessor {
    std::optional<std::uint64_t> buffer_view;
    std::uint64_t byte_offset = 0;
    std::uint32_t component_type = kFloat;
    bool normalized = false;
    std::uint64_t count = 0;
    std::uint32_t components = 1;
    std::optional<Sparse> sparse;
};

struct BufferView {
    std::uint64_t buffer = 0;
    std::uint64_t byte_offset = 0;
    std::uint64_t byte_length = 0;
    std::optional<std::uint64_t> byte_stride;
};

struct Buffer {
    std::uint64_t byte_length = 0;
    std::optional<std::string> uri;
};

struct Image {
    std::optional<std::string> uri;
    std::optional<std::uint64_t> buffer_view;
};

struct Primitive {
    // Attribute name and accessor, in the attribute object's key order.
    std::vector<std::pair<std::string, std::uint64_t>> attributes;
    std::optional<std::uint64_t> indices;
    std::uint32_t mode = kModeTriangles;
    std::size_t morph_targets = 0;

    std::optional<std::uint64_t> attribute(std::string_view name) const;
};

struct Mesh {
    std::vector<Primitive> primitives;
};

struct Node {
    std::vector<std::uint64_t> children;
    std::optional<std::uint64_t> mesh;
    std::optional<std::uint64_t> skin;
    std::optional<std::array<double, 16>> matrix;
    std::array<double, 3> translation{0, 0, 0};
    std::array<double, 4> rotation{0, 0, 0, 1};
    std::array<double, 3> scale{1, 1, 1};
};

struct Scene {
    std::vector<std::uint64_t> nodes;
};

struct Skin {
    std::size_t joints = 0;
};

struct AnimationSampler {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

struct Animation {
    std::optional<std::string> name;
    std::vector<AnimationSampler> samplers;
};

struct Document {
    std::vector<Accessor> accessors;
    std::vector<BufferView> buffer_views;
    std::vector<Buffer> buffers;
    std::vector<Image> images;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<Scene> scenes;
    std::vector<Skin> skins;
    std::vector<Animation> animations;
    std::optional<std::uint64_t> scene;
};

// The structural check; nullopt when the JSON is no valid glTF 2.0 document.
// Besides types, required members, enumerations and index references it
// applies the schema's ranges (minimum, maximum, exclusive minimum, minItems,
// uniqueItems) and the rules whose breach would make a loader read past its
// data: unsigned scalar indices, accessor offsets aligned to their component
// size, and animation outputs holding every value their inputs need.
std::optional<Document> read_gltf_document(const Json& root);

// Whether no scene lists a root twice. The model check asks it with the
// structure; the collision extraction words it as a hierarchy fault.
bool unique_scene_roots(const Document& doc);

// A column-major 4x4 matrix of 32-bit floats, as glTF stores matrices.
using Matrix = std::array<float, 16>;

// The node's local matrix in 32-bit floats: its `matrix`, else
// translation x rotation x scale (the quaternion used as it stands, without
// normalising). Values beyond the float range become infinities, which the
// callers refuse.
Matrix node_local_matrix(const Node& node);
bool all_finite(const Matrix& m);
Matrix multiply(const Matrix& a, const Matrix& b);
float determinant(const Matrix& m);
inline constexpr Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Component size times component count; matrices get no column padding.
std::uint64_t component_size(std::uint32_t component_type);
std::uint64_t element_size(const Accessor& accessor);

// The loaded bytes of every buffer, in the order of the buffers array.
using LoadedBuffers = std::vector<std::vector<std::uint8_t>>;

// The range rule: with the view's stride (its byteStride when set and not 0,
// else `size`) at least `size`, offset + stride x (count - 1) + size (or just
// offset for count 0) computed without overflow stays within the view.
bool fits_view(const BufferView& view, std::uint64_t offset, std::uint64_t count, std::uint64_t size);

// What is wrong with where an accessor's data lies, if anything. The model
// and collision checks word the same faults in their own texts.
enum class AccessorFault {
    OutsideView,        // the data or the sparse indices/values leave their view
    SparseCount,        // more sparse entries than the accessor has elements
    SparseIndexOrder,   // a sparse index out of range or not strictly increasing
};
// The range rule for the accessor and its sparse views, and the sparse
// indices themselves, read tightly packed from the start of the indices view
// (the range rule was checked with the view's stride, so the packed span is
// checked as well).
std::optional<AccessorFault> check_accessor_layout(const Document& doc, const LoadedBuffers& buffers,
                                                   const Accessor& accessor);

// Accessor readers. They read by the glTF rules (view and accessor offsets,
// stride, sparse substitution) and are safe on any input: data that lies
// outside the loaded bytes, or a layout they do not read, gives nullopt.
// Positions and keyframe times must be FLOAT accessors of VEC3 and SCALAR;
// indices unsigned byte, short or int scalars. An accessor without a buffer
// view reads as zeros before sparse substitution, and one with neither view
// nor sparse data (compressed meshes) cannot be read.
std::optional<std::vector<float>> read_float_accessor(const Document& doc, const LoadedBuffers& buffers,
                                                      std::uint64_t accessor, std::uint32_t components);
std::optional<std::vector<std::uint32_t>> read_index_accessor(const Document& doc, const LoadedBuffers& buffers,
                                                              std::uint64_t accessor);


}  // namespace corvalen::asset_validation::gltf
