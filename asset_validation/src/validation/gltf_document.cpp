/*
 * Reads the JSON of a glTF 2.0 document into typed lists and gives access to the numbers its
 * buffers hold. read_gltf_document counts every top-level list first, so that an index can be
 * bounded while it is read, even when it points to a list that is read later; one broken rule
 * yields an empty optional without a reason. The caller then loads the buffers, checks the views
 * and runs check_accessor_layout before using the accessor readers, which repeat the range tests
 * they depend on. The matrix functions work apart from this and share one column-major layout.
 */
#include "gltf_document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace corvalen::asset_validation::gltf {
namespace {

using u64 = std::uint64_t;

// A non-negative integer written without fraction or exponent.
std::optional<u64> as_uint(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<u64>();
    }
    // A Json value built in code may hold a non-negative integer as a signed one, so both kinds
    // count. A value written as 3.0 is a float and is refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<u64>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// Gives null for an absent key only. A member whose JSON value is null is still returned, and the
// getters then refuse it as a wrong type.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The range the glTF 2.0 schema gives a number (its minimum or
// exclusiveMinimum, and its maximum).
struct Range {
    double minimum = -std::numeric_limits<double>::infinity();
    bool exclusive_minimum = false;
    double maximum = std::numeric_limits<double>::infinity();

    // The exclusive flag concerns the lower end alone: kPositive refuses 0 and kNonNegative takes
    // it, while kUnitInterval includes both 0 and 1.
    bool holds(double v) const {
        return (exclusive_minimum ? v > minimum : v >= minimum) && v <= maximum;
    }
};
constexpr Range kAnyNumber{};
constexpr Range kNonNegative{0, false};
constexpr Range kPositive{0, true};
constexpr Range kUnitInterval{0, false, 1};
constexpr Range kQuaternionComponent{-1, false, 1};

// The item rules the schema gives an array: minItems (every array of the
// format that has one says 1) and uniqueItems.
enum class Items { Any, NonEmpty, NonEmptyUnique };

// Whether no value is listed twice; sorts a copy, so a long list stays cheap.
template <typename T>
bool unique(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) == values.end();
}

// Tests emptiness only; uniqueness needs the converted values, so index_array looks after it.
bool items_hold(const Json& array, Items items) { return items == Items::Any || !array.empty(); }

// Reads the members of one glTF object. Every getter returns false when the
// member is present with a wrong type or value; absent optional members
// leave the output as it was.
class Fields {
public:
    // Keeps a reference and no copy, so the JSON object must outlive this reader.
    explicit Fields(const Json& object) : object_(object) {}

    bool has(const char* key) const { return member(object_, key) != nullptr; }

    // Checks the two members that glTF objects commonly carry. What an extension holds inside is
    // not looked at.
    bool common() const {
        if (const Json* name = member(object_, "name"); name && !name->is_string()) return false;
        if (const Json* ext = member(object_, "extensions"); ext && !ext->is_object()) return false;
        return true;
    }

    // bound is the length of the list pointed into. An absent list has length 0, so any index into
    // it is refused.
    bool index(const char* key, std::size_t bound, std::optional<u64>& out, bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        auto n = as_uint(*v);
        if (!n || *n >= bound) return false;
        out = *n;
        return true;
    }

    // Success means that the member was present, so out can be a plain number; on failure it keeps
    // its value.
    bool required_index(const char* key, std::size_t bound, u64& out) const {
        std::optional<u64> n;
        if (!index(key, bound, n, true)) return false;
        out = *n;
        return true;
    }

    // minimum applies to a value that is present. An absent optional member passes whatever out
    // holds.
    bool uint(const char* key, u64& out, bool required = false, u64 minimum = 0) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        auto n = as_uint(*v);
        if (!n || *n < minimum) return false;
        out = *n;
        return true;
    }

    // Checks without storing: the caller learns only whether the value is a number in range.
    bool number(const char* key, Range range = kAnyNumber, bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        return v->is_number() && range.holds(v->get<double>());
    }

    bool boolean(const char* key, bool* out = nullptr) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return true;
        if (!v->is_boolean()) return false;
        if (out) *out = v->get<bool>();
        return true;
    }

    bool string(const char* key, std::optional<std::string>* out = nullptr, bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        if (!v->is_string()) return false;
        if (out) *out = v->get<std::string>();
        return true;
    }

    // The array must have exactly N items. Values are stored as they are checked, so after a
    // failure out may hold the first few; the readers give up the whole document in that case.
    template <std::size_t N>
    bool numbers(const char* key, std::array<double, N>* out = nullptr, Range range = kAnyNumber) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return true;
        if (!v->is_array() || v->size() != N) return false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!(*v)[i].is_number()) return false;
            const double x = (*v)[i].get<double>();
            if (!range.holds(x)) return false;
            if (out) (*out)[i] = x;
        }
        return true;
    }

    // Tests the kind and number of the items and keeps none of them. read_accessor uses max_items
    // for its bounds, as the largest element, a 4x4 matrix, has 16 components.
    bool number_array(const char* key, Items items = Items::Any,
                      std::size_t max_items = std::numeric_limits<std::size_t>::max()) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return true;
        if (!v->is_array() || !items_hold(*v, items) || v->size() > max_items) return false;
        for (const Json& x : *v) {
            if (!x.is_number()) return false;
        }
        return true;
    }

    bool index_array(const char* key, std::size_t bound, std::vector<u64>* out, Items items,
                     bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        if (!v->is_array() || !items_hold(*v, items)) return false;
        // Collected aside first, so that out changes only when the whole array has passed.
        std::vector<u64> read;
        read.reserve(v->size());
        for (const Json& x : *v) {
            auto n = as_uint(x);
            if (!n || *n >= bound) return false;
            read.push_back(*n);
        }
        if (items == Items::NonEmptyUnique && !unique(read)) return false;
        if (out) *out = std::move(read);
        return true;
    }

    // An absent optional member leaves out as it was, so the caller's initial value acts as the
    // default: read_mesh starts mode at triangles for this reason.
    template <std::size_t N>
    bool one_of(const char* key, const std::array<u64, N>& allowed, u64* out = nullptr, bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) return !required;
        auto n = as_uint(*v);
        if (!n) return false;
        for (u64 a : allowed) {
            if (a == *n) {
                if (out) *out = *n;
                return true;
            }
        }
        return false;
    }

    // A null result means absent or wrong, and only ok tells the two apart. ok is set to false but
    // not back to true, so the caller starts it as true and may test it once after several calls.
    // With required set, an ok that is still true also means that the pointer may be dereferenced.
    const Json* object(const char* key, bool& ok, bool required = false) const {
        const Json* v = member(object_, key);
        if (v == nullptr) {
            if (required) ok = false;
            return nullptr;
        }
        if (!v->is_object()) {
            ok = false;
            return nullptr;
        }
        return v;
    }

private:
    const Json& object_;
};

// The array of objects at a top-level key, or an empty list when absent.
// A top-level array, when present, holds at least one object.
bool top_array(const Json& root, const char* key, const Json*& out) {
    // An absent list leaves out null, which size_of counts as 0 and read_all takes as nothing to
    // read.
    out = member(root, key);
    if (out == nullptr) return true;
    if (!out->is_array() || out->empty()) return false;
    for (const Json& item : *out) {
        if (!item.is_object()) return false;
    }
    return true;
}

std::size_t size_of(const Json* array) { return array ? array->size() : 0; }

// A 2x2 matrix counts as four components, like a four-part vector. An unknown name gives an empty
// optional, which makes read_accessor refuse the accessor.
std::optional<std::uint32_t> components_of(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4" || type == "MAT2") return 4;
    if (type == "MAT3") return 9;
    if (type == "MAT4") return 16;
    return std::nullopt;
}

// The lengths of the top-level lists, known before any of their items is read, so that references
// forwards and backwards are bounded in the same way.
struct Sizes {
    std::size_t accessors, buffer_views, buffers, cameras, images, materials, meshes, nodes, samplers, scenes,
        skins, textures;
};

// An absent texture passes; a present one must name an existing entry. scale and strength are
// tested under whichever key the reference stands, so one function serves all the texture members
// of a material.
bool texture_info(const Fields& owner, const char* key, const Sizes& sizes) {
    bool ok = true;
    const Json* info = owner.object(key, ok);
    if (!ok) return false;
    if (info == nullptr) return true;
    Fields f(*info);
    u64 index = 0;
    u64 tex_coord = 0;
    return f.common() && f.required_index("index", sizes.textures, index) && f.uint("texCoord", tex_coord) &&
           f.number("scale") && f.number("strength", kUnitInterval);
}

// Only validates: nothing of a material is kept in the document.
bool read_material(const Json& json, const Sizes& sizes) {
    Fields f(json);
    if (!f.common()) return false;
    bool ok = true;
    if (const Json* pbr = f.object("pbrMetallicRoughness", ok)) {
        Fields p(*pbr);
        if (!p.common() || !p.numbers<4>("baseColorFactor", nullptr, kUnitInterval) ||
            !p.number("metallicFactor", kUnitInterval) || !p.number("roughnessFactor", kUnitInterval) ||
            !texture_info(p, "baseColorTexture", sizes) || !texture_info(p, "metallicRoughnessTexture", sizes)) {
            return false;
        }
    }
    // object also returns null for a member of the wrong type, and then the block above is
    // skipped, so ok has to be tested here as well.
    if (!ok) return false;
    std::optional<std::string> alpha_mode;
    if (!f.string("alphaMode", &alpha_mode)) return false;
    if (alpha_mode && *alpha_mode != "OPAQUE" && *alpha_mode != "MASK" && *alpha_mode != "BLEND") return false;
    return texture_info(f, "normalTexture", sizes) && texture_info(f, "occlusionTexture", sizes) &&
           texture_info(f, "emissiveTexture", sizes) && f.numbers<3>("emissiveFactor", nullptr, kUnitInterval) &&
           f.number("alphaCutoff", kNonNegative) && f.boolean("doubleSided");
}

// Validates without keeping anything. The object that type names must be present, and a type other
// than the two projections falls through to the refusal at the end.
bool read_camera(const Json& json) {
    Fields f(json);
    std::optional<std::string> type;
    if (!f.common() || !f.string("type", &type, true)) return false;
    // A camera holds the projection its type names and not the other one.
    if (f.has("perspective") && f.has("orthographic")) return false;
    bool ok = true;
    if (*type == "perspective") {
        const Json* p = f.object("perspective", ok, true);
        if (!ok) return false;
        Fields pf(*p);
        return pf.common() && pf.number("yfov", kPositive, true) && pf.number("znear", kPositive, true) &&
               pf.number("zfar", kPositive) && pf.number("aspectRatio", kPositive);
    }
    if (*type == "orthographic") {
        const Json* o = f.object("orthographic", ok, true);
        if (!ok) return false;
        Fields of(*o);
        return of.common() && of.number("xmag", kAnyNumber, true) && of.number("ymag", kAnyNumber, true) &&
               of.number("zfar", kPositive, true) && of.number("znear", kNonNegative, true);
    }
    return false;
}

// Typed arrays and WebGL read an accessor only at a multiple of its
// component size from the start of its view.
bool aligned(u64 offset, u64 size) { return offset % size == 0; }

bool read_accessor(const Json& json, const Sizes& sizes, Accessor& out) {
    Fields f(json);
    if (!f.common() || !f.index("bufferView", sizes.buffer_views, out.buffer_view) ||
        !f.uint("byteOffset", out.byte_offset) || !f.boolean("normalized", &out.normalized) ||
        !f.uint("count", out.count, true, 1) || !f.number_array("max", Items::NonEmpty, 16) ||
        !f.number_array("min", Items::NonEmpty, 16)) {
        return false;
    }
    // An offset means nothing without a view to offset into.
    if (f.has("byteOffset") && !out.buffer_view) return false;
    u64 component_type = 0;
    if (!f.one_of<6>("componentType", {kByte, kUnsignedByte, kShort, kUnsignedShort, kUnsignedInt, kFloat},
                     &component_type, true)) {
        return false;
    }
    out.component_type = static_cast<std::uint32_t>(component_type);
    // component_size answers 4 for any value it has no case for, so it is called only after the
    // component type has been checked.
    const u64 size = component_size(out.component_type);
    // A float accessor at offset 6 is refused, as 6 % 4 is 2, while 8 passes. The view's own
    // offset inside the buffer plays no part in this test.
    if (!aligned(out.byte_offset, size)) return false;
    std::optional<std::string> type;
    if (!f.string("type", &type, true)) return false;
    auto components = components_of(*type);
    if (!components) return false;
    out.components = *components;

    bool ok = true;
    const Json* sparse = f.object("sparse", ok);
    if (!ok) return false;
    if (sparse != nullptr) {
        // Sparse data replaces single elements of the accessor: indices names the elements and
        // values holds their new content, in the accessor's own component type.
        Fields s(*sparse);
        Sparse sp;
        if (!s.common() || !s.uint("count", sp.count, true, 1)) return false;
        const Json* indices = s.object("indices", ok, true);
        // values is looked up only while ok holds, and both parts are required, so neither pointer
        // is null after the test below.
        const Json* values = ok ? s.object("values", ok, true) : nullptr;
        if (!ok) return false;
        Fields fi(*indices);
        Fields fv(*values);
        u64 index_type = 0;
        if (!fi.common() || !fi.required_index("bufferView", sizes.buffer_views, sp.indices_view) ||
            !fi.uint("byteOffset", sp.indices_offset) ||
            !fi.one_of<3>("componentType", {kUnsignedByte, kUnsignedShort, kUnsignedInt}, &index_type, true) ||
            !fv.common() || !fv.required_index("bufferView", sizes.buffer_views, sp.values_view) ||
            !fv.uint("byteOffset", sp.values_offset)) {
            return false;
        }
        sp.indices_component_type = static_cast<std::uint32_t>(index_type);
        // The indices have a component type of their own and align to that; the values align to
        // the accessor's component size.
        if (!aligned(sp.indices_offset, component_size(sp.indices_component_type)) ||
            !aligned(sp.values_offset, size)) {
            return false;
        }
        out.sparse = sp;
    }
    return true;
}

bool read_buffer_view(const Json& json, const Sizes& sizes, BufferView& out) {
    // Vertex strides are whole 4-byte words, at most 252 bytes.
    constexpr u64 kMinStride = 4;
    constexpr u64 kMaxStride = 252;
    Fields f(json);
    u64 stride = 0;
    const bool ok = f.common() && f.required_index("buffer", sizes.buffers, out.buffer) &&
                    f.uint("byteOffset", out.byte_offset) && f.uint("byteLength", out.byte_length, true, 1) &&
                    f.one_of<2>("target", {34962, 34963});
    if (!ok) return false;
    if (f.has("byteStride")) {
        // A stride of 20 passes; 18 is no multiple of 4 and 256 is above the maximum. Without the
        // member byte_stride stays as it was, and fits_view reads an empty one as tightly packed.
        if (!f.uint("byteStride", stride, false, kMinStride) || stride > kMaxStride || stride % 4 != 0) return false;
        out.byte_stride = stride;
    }
    return true;
}

// byteLength is what the file declares; the loaders compare it with the real size. A buffer
// without a URI takes its bytes from the GLB binary chunk.
bool read_buffer(const Json& json, Buffer& out) {
    Fields f(json);
    return f.common() && f.uint("byteLength", out.byte_length, true, 1) && f.string("uri", &out.uri);
}

bool read_image(const Json& json, const Sizes& sizes, Image& out) {
    Fields f(json);
    // mimeType only has to be a string at this point; which media types are acceptable is not
    // decided here.
    if (!f.common() || !f.string("uri", &out.uri) || !f.index("bufferView", sizes.buffer_views, out.buffer_view) ||
        !f.string("mimeType")) {
        return false;
    }
    // An image names its data one way: a URI or a buffer view, and bytes
    // from a view come with their media type.
    return out.uri.has_value() != out.buffer_view.has_value() && (!out.buffer_view || f.has("mimeType"));
}

// Indices are unsigned integers: a signed or float accessor would be read
// as some other number by every renderer.
bool valid_index_accessor(const Accessor& accessor) {
    return accessor.components == 1 &&
           (accessor.component_type == kUnsignedByte || accessor.component_type == kUnsignedShort ||
            accessor.component_type == kUnsignedInt);
}

// Needs the finished accessor list: indices are bounded by sizes.accessors, and the accessor
// behind them is looked up at once for its type. The material is checked as a reference but not
// kept.
bool read_mesh(const Json& json, const Sizes& sizes, const std::vector<Accessor>& accessors, Mesh& out) {
    Fields f(json);
    if (!f.common() || !f.number_array("weights", Items::NonEmpty)) return false;
    const Json* primitives = member(json, "primitives");
    if (primitives == nullptr || !primitives->is_array() || primitives->empty()) return false;
    for (const Json& pj : *primitives) {
        if (!pj.is_object()) return false;
        Fields p(pj);
        Primitive prim;
        u64 mode = kModeTriangles;
        std::optional<u64> material;
        if (!p.common() || !p.index("indices", sizes.accessors, prim.indices) ||
            !p.index("material", sizes.materials, material) || !p.one_of<7>("mode", {0, 1, 2, 3, 4, 5, 6}, &mode)) {
            return false;
        }
        if (prim.indices && !valid_index_accessor(accessors[*prim.indices])) return false;
        prim.mode = static_cast<std::uint32_t>(mode);
        const Json* attributes = member(pj, "attributes");
        if (attributes == nullptr || !attributes->is_object()) return false;
        for (const auto& [name, value] : attributes->items()) {
            auto n = as_uint(value);
            if (!n || *n >= sizes.accessors) return false;
            // Only the reference is checked. Which type an attribute must have is left to the code
            // that reads it: the collision extraction asks for three floats when it reads
            // POSITION.
            prim.attributes.emplace_back(name, *n);
        }
        if (const Json* targets = member(pj, "targets")) {
            if (!targets->is_array() || targets->empty()) return false;
            for (const Json& target : *targets) {
                if (!target.is_object()) return false;
                for (const auto& [name, value] : target.items()) {
                    auto n = as_uint(value);
                    if (!n || *n >= sizes.accessors) return false;
                }
            }
            // Only the number of targets is kept. It decides how many values a weights animation
            // needs, and the collision extraction refuses a triangle primitive when it is above 0.
            prim.morph_targets = targets->size();
        }
        out.primitives.push_back(std::move(prim));
    }
    return true;
}

bool read_node(const Json& json, const Sizes& sizes, Node& out) {
    Fields f(json);
    std::optional<u64> camera;
    // A node listed twice among the children is the node tree's own fault,
    // refused later with its own message, so uniqueness is not asked here.
    if (!f.common() || !f.index("camera", sizes.cameras, camera) ||
        !f.index_array("children", sizes.nodes, &out.children, Items::NonEmpty) ||
        !f.index("skin", sizes.skins, out.skin) || !f.index("mesh", sizes.meshes, out.mesh) ||
        !f.numbers<4>("rotation", &out.rotation, kQuaternionComponent) || !f.numbers<3>("scale", &out.scale) ||
        !f.numbers<3>("translation", &out.translation) || !f.number_array("weights", Items::NonEmpty)) {
        return false;
    }
    // Skins and morph weights deform a mesh, so they come with one.
    if ((out.skin || f.has("weights")) && !out.mesh) return false;
    if (f.has("matrix")) {
        // A matrix and separate parts would be two competing transforms, so just one form is
        // allowed. node_local_matrix relies on this when it ignores the parts of a node that has a
        // matrix.
        if (f.has("translation") || f.has("rotation") || f.has("scale")) return false;
        std::array<double, 16> matrix{};
        if (!f.numbers<16>("matrix", &matrix)) return false;
        out.matrix = matrix;
    }
    return true;
}

// The number of output values a sampler's keyframes need per input time:
// three (in-tangent, value, out-tangent) for a cubic spline, and one per
// morph target when it animates weights. Saturates.
u64 values_per_key(bool cubic_spline, u64 morph_targets) {
    // A cubic spline on a mesh with 4 targets needs 3 * 4 = 12 values per key. With 0 targets the
    // factor is left out, because multiplying by it would make the need 0 and let any output pass.
    u64 n = cubic_spline ? 3 : 1;
    if (morph_targets > 0 && __builtin_mul_overflow(n, morph_targets, &n)) return std::numeric_limits<u64>::max();
    return n;
}

// Samplers are read before channels, which index them, and cubic holds one flag per sampler in the
// same order. doc must already contain its nodes, meshes and accessors.
bool read_animation(const Json& json, const Sizes& sizes, const Document& doc, Animation& out) {
    Fields f(json);
    if (!f.common() || !f.string("name", &out.name)) return false;
    const Json* samplers = member(json, "samplers");
    const Json* channels = member(json, "channels");
    if (samplers == nullptr || !samplers->is_array() || samplers->empty() || channels == nullptr ||
        !channels->is_array() || channels->empty()) {
        return false;
    }
    std::vector<bool> cubic;
    for (const Json& sj : *samplers) {
        if (!sj.is_object()) return false;
        Fields s(sj);
        AnimationSampler sampler;
        std::optional<std::string> interpolation;
        if (!s.common() || !s.required_index("input", sizes.accessors, sampler.input) ||
            !s.required_index("output", sizes.accessors, sampler.output) || !s.string("interpolation", &interpolation)) {
            return false;
        }
        if (interpolation && *interpolation != "LINEAR" && *interpolation != "STEP" &&
            *interpolation != "CUBICSPLINE") {
            return false;
        }
        // An absent interpolation compares unequal here, so it counts as one value per key, like
        // LINEAR and STEP.
        cubic.push_back(interpolation == "CUBICSPLINE");
        out.samplers.push_back(sampler);
    }
    for (const Json& cj : *channels) {
        if (!cj.is_object()) return false;
        Fields c(cj);
        u64 sampler = 0;
        bool ok = true;
        if (!c.common() || !c.required_index("sampler", out.samplers.size(), sampler)) return false;
        const Json* target = c.object("target", ok, true);
        if (!ok) return false;
        Fields t(*target);
        std::optional<u64> node;
        std::optional<std::string> path;
        if (!t.common() || !t.index("node", sizes.nodes, node) || !t.string("path", &path, true)) return false;
        if (*path != "translation" && *path != "rotation" && *path != "scale" && *path != "weights") return false;

        // A loader reads values_per_key values for every input time: an
        // output accessor with fewer would be read past its end.
        u64 targets = 0;
        // Without a node or a mesh the number of targets is unknown and stays 0, so one value per
        // key or a cubic triple is asked for. front() is valid because read_mesh refuses a mesh
        // without primitives.
        if (*path == "weights" && node && doc.nodes[*node].mesh) {
            const Mesh& mesh = doc.meshes[*doc.nodes[*node].mesh];
            targets = mesh.primitives.front().morph_targets;
        }
        const AnimationSampler& used = out.samplers[sampler];
        u64 needed = 0;
        // With 5 input times a cubic rotation needs 15 output elements: 14 are refused and 16 are
        // accepted. A product that overflows is a need that no accessor can meet, so it is refused
        // too.
        if (__builtin_mul_overflow(doc.accessors[used.input].count, values_per_key(cubic[sampler], targets),
                                   &needed) ||
            doc.accessors[used.output].count < needed) {
            return false;
        }
    }
    return true;
}

// Appends in file order, so that positions in out match the indices used in the JSON. The first
// bad item stops the reading and leaves a partial list, which read_gltf_document discards with the
// rest of the document.
template <typename T, typename Reader>
bool read_all(const Json* array, std::vector<T>& out, Reader reader) {
    if (array == nullptr) return true;
    out.reserve(array->size());
    for (const Json& item : *array) {
        T value{};
        if (!reader(item, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

bool valid_version(const Json& asset) {
    Fields f(asset);
    std::optional<std::string> version;
    if (!f.common() || !f.string("version", &version, true) || !f.string("minVersion") ||
        !f.string("generator") || !f.string("copyright")) {
        return false;
    }
    // "major.minor"; only major version 2 is this format.
    const std::string& v = *version;
    const auto dot = v.find('.');
    // Something must stand on both sides of the first dot, and the loop below wants digits there:
    // "2.0" and "2.10" pass, "2." and ".0" fail, and "2.0.1" fails because its second dot is not a
    // digit.
    if (dot == std::string::npos || dot == 0 || dot + 1 == v.size()) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i != dot && (v[i] < '0' || v[i] > '9')) return false;
    }
    // The text is compared, not its number, so "02.0" is refused as well.
    return v.substr(0, dot) == "2";
}

// extensionsUsed and extensionsRequired: at least one name, none twice.
bool extension_names(const Json& root, const char* key) {
    const Json* list = member(root, key);
    if (list == nullptr) return true;
    if (!list->is_array() || list->empty()) return false;
    std::vector<std::string_view> names;
    names.reserve(list->size());
    for (const Json& name : *list) {
        if (!name.is_string()) return false;
        // A view of the string inside root, taken by reference so that it points to the stored
        // text and not to a temporary copy.
        names.push_back(name.get_ref<const std::string&>());
    }
    return unique(std::move(names));
}

}  // namespace

// Scans the list in order and compares names exactly, including upper and lower case. The names
// were the keys of one JSON object, so at most one entry matches.
std::optional<std::uint64_t> Primitive::attribute(std::string_view name) const {
    for (const auto& [key, index] : attributes) {
        if (key == name) return index;
    }
    return std::nullopt;
}

std::optional<Document> read_gltf_document(const Json& root) {
    if (!root.is_object()) return std::nullopt;
    const Json* asset = member(root, "asset");
    // The version is settled before the rest is read, because the rules that follow are those of
    // major version 2.
    if (asset == nullptr || !asset->is_object() || !valid_version(*asset)) return std::nullopt;
    if (const Json* ext = member(root, "extensions"); ext && !ext->is_object()) return std::nullopt;
    if (!extension_names(root, "extensionsUsed") || !extension_names(root, "extensionsRequired")) return std::nullopt;

    // top_array sets each pointer, to null for an absent list. The chain below stops at the first
    // failure and leaves the later ones unset, so they may be read only after it has passed.
    const Json *accessors, *animations, *buffers, *buffer_views, *cameras, *images, *materials, *meshes, *nodes,
        *samplers, *scenes, *skins, *textures;
    if (!top_array(root, "accessors", accessors) || !top_array(root, "animations", animations) ||
        !top_array(root, "buffers", buffers) || !top_array(root, "bufferViews", buffer_views) ||
        !top_array(root, "cameras", cameras) || !top_array(root, "images", images) ||
        !top_array(root, "materials", materials) || !top_array(root, "meshes", meshes) ||
        !top_array(root, "nodes", nodes) || !top_array(root, "samplers", samplers) ||
        !top_array(root, "scenes", scenes) || !top_array(root, "skins", skins) ||
        !top_array(root, "textures", textures)) {
        return std::nullopt;
    }
    // Filled by position, in the order in which Sizes declares its members. They all have the same
    // type, so a swapped pair would compile and bound indices by the wrong list.
    const Sizes sizes{size_of(accessors), size_of(buffer_views), size_of(buffers), size_of(cameras),
                      size_of(images),    size_of(materials),    size_of(meshes),  size_of(nodes),
                      size_of(samplers),  size_of(scenes),       size_of(skins),   size_of(textures)};

    Document doc;
    Fields rootf(root);
    // An absent scene leaves doc.scene empty and the choice to the caller; the collision
    // extraction then takes the first scene in the list.
    if (!rootf.index("scene", sizes.scenes, doc.scene)) return std::nullopt;

    // Each list is read after the lists its rules look into: meshes after
    // accessors (index types), animations last (output counts by node, mesh
    // and accessor).
    const bool ok =
        read_all(buffers, doc.buffers, [&](const Json& j, Buffer& b) { return read_buffer(j, b); }) &&
        read_all(buffer_views, doc.buffer_views,
                 [&](const Json& j, BufferView& v) { return read_buffer_view(j, sizes, v); }) &&
        read_all(accessors, doc.accessors,
                 [&](const Json& j, Accessor& a) { return read_accessor(j, sizes, a); }) &&
        read_all(images, doc.images, [&](const Json& j, Image& i) { return read_image(j, sizes, i); }) &&
        read_all(meshes, doc.meshes, [&](const Json& j, Mesh& m) { return read_mesh(j, sizes, doc.accessors, m); }) &&
        read_all(nodes, doc.nodes, [&](const Json& j, Node& n) { return read_node(j, sizes, n); }) &&
        read_all(scenes, doc.scenes,
                 [&](const Json& j, Scene& s) {
                     Fields f(j);
                     // A root listed twice is left to the callers: the
                     // collision extraction words it as a hierarchy fault.
                     return f.common() && f.index_array("nodes", sizes.nodes, &s.nodes, Items::NonEmpty);
                 }) &&
        read_all(skins, doc.skins,
                 [&](const Json& j, Skin& s) {
                     Fields f(j);
                     std::vector<u64> joints;
                     std::optional<u64> ibm, skeleton;
                     const bool good = f.common() &&
                                       f.index_array("joints", sizes.nodes, &joints, Items::NonEmptyUnique, true) &&
                                       f.index("inverseBindMatrices", sizes.accessors, ibm) &&
                                       f.index("skeleton", sizes.nodes, skeleton);
                     // Only the number of joints is kept; index_array has tested that they name
                     // existing nodes and that none is listed twice.
                     s.joints = joints.size();
                     return good;
                 }) &&
        read_all(animations, doc.animations,
                 [&](const Json& j, Animation& a) { return read_animation(j, sizes, doc, a); });
    if (!ok) return std::nullopt;

    // These four kinds are validated but not stored in doc. Their lengths in sizes have already
    // bounded the references to them.
    for (const Json* list : {materials, cameras, samplers, textures}) {
        // Absent lists are all null, so they have to be skipped before the pointer comparisons
        // below, which tell the kinds apart.
        if (list == nullptr) continue;
        for (const Json& item : *list) {
            bool good = true;
            if (list == materials) {
                good = read_material(item, sizes);
            } else if (list == cameras) {
                good = read_camera(item);
            } else if (list == samplers) {
                Fields f(item);
                good = f.common() && f.one_of<2>("magFilter", {9728, 9729}) &&
                       f.one_of<6>("minFilter", {9728, 9729, 9984, 9985, 9986, 9987}) &&
                       f.one_of<3>("wrapS", {33071, 33648, 10497}) && f.one_of<3>("wrapT", {33071, 33648, 10497});
            } else {
                Fields f(item);
                std::optional<u64> sampler, source;
                // A texture may lack both its sampler and its source, but one that is named has to
                // exist.
                good = f.common() && f.index("sampler", sizes.samplers, sampler) &&
                       f.index("source", sizes.images, source);
            }
            if (!good) return std::nullopt;
        }
    }
    return doc;
}

// Looks at each scene by itself: two scenes may share a root, while a root repeated inside one
// scene makes the result false.
bool unique_scene_roots(const Document& doc) {
    for (const Scene& scene : doc.scenes) {
        if (!unique(scene.nodes)) return false;
    }
    return true;
}

// Gives the transform from the node to its parent as a column-major float matrix, where m[col * 4
// + row] is one entry. glTF lists the matrix member in the same order, so it is copied straight
// across.
Matrix node_local_matrix(const Node& node) {
    Matrix m{};
    if (node.matrix) {
        for (std::size_t i = 0; i < 16; ++i) m[i] = static_cast<float>((*node.matrix)[i]);
        return m;
    }
    // For the quaternion (0, 0, 0.7071, 0.7071), a quarter turn about z, with scale 1, m[0] comes
    // to about 0 and m[1] to about 1: the x axis turns onto the y axis. Entries 3, 7 and 11 keep
    // the 0 they start with.
    const float x = static_cast<float>(node.rotation[0]);
    const float y = static_cast<float>(node.rotation[1]);
    const float z = static_cast<float>(node.rotation[2]);
    const float w = static_cast<float>(node.rotation[3]);
    const float sx = static_cast<float>(node.scale[0]);
    const float sy = static_cast<float>(node.scale[1]);
    const float sz = static_cast<float>(node.scale[2]);
    // Rotation columns of the quaternion, each scaled by its axis.
    m[0] = (1 - 2 * (y * y + z * z)) * sx;
    m[1] = (2 * (x * y + z * w)) * sx;
    m[2] = (2 * (x * z - y * w)) * sx;
    m[4] = (2 * (x * y - z * w)) * sy;
    m[5] = (1 - 2 * (x * x + z * z)) * sy;
    m[6] = (2 * (y * z + x * w)) * sy;
    m[8] = (2 * (x * z + y * w)) * sz;
    m[9] = (2 * (y * z - x * w)) * sz;
    m[10] = (1 - 2 * (x * x + y * y)) * sz;
    m[12] = static_cast<float>(node.translation[0]);
    m[13] = static_cast<float>(node.translation[1]);
    m[14] = static_cast<float>(node.translation[2]);
    m[15] = 1;
    return m;
}

// Among other things this catches what is lost between double and float: 1e300 is a valid JSON
// number but infinite as a float.
bool all_finite(const Matrix& m) {
    for (float v : m) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            // Row of a times column of b, so the product applies b first. The order matters: the
            // scene walk passes the parent's world matrix as a and the node's own matrix as b.
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
            out[col * 4 + row] = sum;
        }
    }
    return out;
}

float determinant(const Matrix& m) {
    // Laplace expansion by 2x2 minors of the first two and last two rows.
    auto at = [&](int row, int col) { return m[col * 4 + row]; };
    // s0 to s5 take two columns from rows 0 and 1, and c0 to c5 two columns from rows 2 and 3.
    // Each product below pairs the two that together use all four columns: s0 has columns 0 and 1,
    // c5 has 2 and 3.
    const float s0 = at(0, 0) * at(1, 1) - at(1, 0) * at(0, 1);
    const float s1 = at(0, 0) * at(1, 2) - at(1, 0) * at(0, 2);
    const float s2 = at(0, 0) * at(1, 3) - at(1, 0) * at(0, 3);
    const float s3 = at(0, 1) * at(1, 2) - at(1, 1) * at(0, 2);
    const float s4 = at(0, 1) * at(1, 3) - at(1, 1) * at(0, 3);
    const float s5 = at(0, 2) * at(1, 3) - at(1, 2) * at(0, 3);
    const float c5 = at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3);
    const float c4 = at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3);
    const float c3 = at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2);
    const float c2 = at(2, 0) * at(3, 3) - at(3, 0) * at(2, 3);
    const float c1 = at(2, 0) * at(3, 2) - at(3, 0) * at(2, 2);
    const float c0 = at(2, 0) * at(3, 1) - at(3, 0) * at(2, 1);
    // For a mirror of the x axis, with the diagonal -1, 1, 1, 1, s0 is -1, c5 is 1 and the other s
    // terms are 0, which gives -1. The collision extraction reads a negative result as mirrored.
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

std::uint64_t component_size(std::uint32_t component_type) {
    switch (component_type) {
        case kByte:
        case kUnsignedByte:
            return 1;
        case kShort:
        case kUnsignedShort:
            return 2;
        default:
            return 4;
    }
}

std::uint64_t element_size(const Accessor& accessor) {
    return component_size(accessor.component_type) * accessor.components;
}

// Tests whether count elements of size bytes, starting at offset, end inside the view. The last
// element needs its size and not a full stride: 3 elements of 12 bytes at stride 16 take 2 * 16 +
// 12 = 44 bytes.
bool fits_view(const BufferView& view, std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    const u64 stride = view.byte_stride.value_or(0) != 0 ? *view.byte_stride : size;
    // With a smaller stride, neighbouring elements would overlap.
    if (stride < size) return false;
    u64 span = 0;
    // With no elements, count - 1 would wrap. The span stays 0 instead, and only the offset has to
    // lie within the view.
    if (count > 0) {
        if (__builtin_mul_overflow(stride, count - 1, &span) || __builtin_add_overflow(span, size, &span)) {
            return false;
        }
    }
    u64 end = 0;
    if (__builtin_add_overflow(offset, span, &end)) return false;
    return end <= view.byte_length;
}

// Expects an accessor from read_gltf_document, whose view numbers are bounded, one loaded buffer
// per document buffer, and views already checked against those buffers. An accessor with neither a
// view nor sparse data has no layout to fault and passes.
std::optional<AccessorFault> check_accessor_layout(const Document& doc, const LoadedBuffers& buffers,
                                                   const Accessor& accessor) {
    const u64 size = element_size(accessor);
    if (accessor.buffer_view &&
        !fits_view(doc.buffer_views[*accessor.buffer_view], accessor.byte_offset, accessor.count, size)) {
        return AccessorFault::OutsideView;
    }
    if (!accessor.sparse) return std::nullopt;
    const Sparse& sp = *accessor.sparse;
    // The indices must rise strictly and stay below accessor.count, so more replacements than
    // elements can be refused without reading them.
    if (sp.count > accessor.count) return AccessorFault::SparseCount;
    const u64 index_size = component_size(sp.indices_component_type);
    const BufferView& indices_view = doc.buffer_views[sp.indices_view];
    if (!fits_view(indices_view, sp.indices_offset, sp.count, index_size) ||
        !fits_view(doc.buffer_views[sp.values_view], sp.values_offset, sp.count, size)) {
        return AccessorFault::OutsideView;
    }
    const auto& data = buffers[indices_view.buffer];
    const u64 start = indices_view.byte_offset + sp.indices_offset;
    // Divides the room that is left instead of multiplying the count, so that nothing can
    // overflow: 10 bytes left hold 2 indices of 4 bytes, and a count of 3 is refused.
    if (sp.count > 0 && (start > data.size() || (data.size() - start) / index_size < sp.count)) {
        return AccessorFault::OutsideView;
    }
    std::optional<u64> previous;
    for (u64 i = 0; i < sp.count; ++i) {
        const std::uint8_t* p = data.data() + start + i * index_size;
        // Puts the index together from its low byte upwards, using as many bytes as its type has.
        u64 index = p[0];
        if (index_size >= 2) index |= u64(p[1]) << 8;
        if (index_size == 4) index |= u64(p[2]) << 16 | u64(p[3]) << 24;
        // The first index has no predecessor to compare with. In 2, 5, 5 the third one fails,
        // because a repeat breaks the strict order.
        if (index >= accessor.count || (previous && index <= *previous)) return AccessorFault::SparseIndexOrder;
        previous = index;
    }
    return std::nullopt;
}

namespace {

// The bytes of one view inside its loaded buffer, or an empty optional when
// the view reaches outside them.
std::optional<std::span<const std::uint8_t>> view_bytes(const Document& doc, const LoadedBuffers& buffers,
                                                        std::uint64_t view_index) {
    // Tests the view number, the buffer number and the byte range itself, so it does not depend on
    // earlier checks. The span it returns points into buffers and is valid only as long as they
    // are.
    if (view_index >= doc.buffer_views.size()) return std::nullopt;
    const BufferView& view = doc.buffer_views[view_index];
    if (view.buffer >= buffers.size()) return std::nullopt;
    const auto& data = buffers[view.buffer];
    u64 end = 0;
    if (__builtin_add_overflow(view.byte_offset, view.byte_length, &end) || end > data.size()) return std::nullopt;
    return std::span<const std::uint8_t>(data).subspan(view.byte_offset, view.byte_length);
}

// size is 1, 2 or 4, as component_size gives it. The bytes are joined one by one, so p needs no
// alignment and the host's byte order does not matter.
std::uint32_t read_uint(const std::uint8_t* p, u64 size) {
    switch (size) {
        case 1:
            return p[0];
        case 2:
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
        default:
            return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                   std::uint32_t(p[3]) << 24;
    }
}

// Copies the raw elements (element size bytes each) of an accessor, with
// sparse substitution, into one tightly packed byte array.
std::optional<std::vector<std::uint8_t>> read_elements(const Document& doc, const LoadedBuffers& buffers,
                                                       const Accessor& accessor) {
    const u64 size = element_size(accessor);
    // With neither a view nor sparse data there is nothing to read. That is a failure here,
    // although the layout check lets such an accessor pass.
    if (!accessor.buffer_view && !accessor.sparse) return std::nullopt;
    u64 total = 0;
    if (__builtin_mul_overflow(size, accessor.count, &total)) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (accessor.buffer_view) {
        auto bytes = view_bytes(doc, buffers, *accessor.buffer_view);
        if (!bytes) return std::nullopt;
        const BufferView& view = doc.buffer_views[*accessor.buffer_view];
        if (!fits_view(view, accessor.byte_offset, accessor.count, size)) return std::nullopt;
        const u64 stride = view.byte_stride.value_or(0) != 0 ? *view.byte_stride : size;
        // fits_view has passed and refuses a stride below size, so total is no larger than the
        // view and a huge declared count does not get this far.
        out.resize(total);
        for (u64 i = 0; i < accessor.count; ++i) {
            // The output is packed even when the input is interleaved: at stride 16 and size 12,
            // element 2 is read 32 bytes after the accessor's start and written at byte 24.
            std::memcpy(out.data() + i * size, bytes->data() + accessor.byte_offset + i * stride, size);
        }
    } else {
        // Without a view the elements start as zeros, and the sparse part below overwrites the
        // ones it names.
        out.assign(total, 0);
    }
    if (accessor.sparse) {
        const Sparse& sp = *accessor.sparse;
        const u64 index_size = component_size(sp.indices_component_type);
        auto indices = view_bytes(doc, buffers, sp.indices_view);
        auto values = view_bytes(doc, buffers, sp.values_view);
        if (!indices || !values || sp.count > accessor.count) return std::nullopt;
        // Both spans are already cut to their views, so these begin at 0. They have no stride,
        // because the loop below steps through indices and values tightly packed.
        BufferView packed_indices{0, 0, indices->size(), std::nullopt};
        BufferView packed_values{0, 0, values->size(), std::nullopt};
        if (!fits_view(packed_indices, sp.indices_offset, sp.count, index_size) ||
            !fits_view(packed_values, sp.values_offset, sp.count, size)) {
            return std::nullopt;
        }
        for (u64 i = 0; i < sp.count; ++i) {
            const u64 target = read_uint(indices->data() + sp.indices_offset + i * index_size, index_size);
            // Tested before the copy, since target decides where it writes. The order of the
            // indices is not tested here, so for a repeated one the later value would win.
            if (target >= accessor.count) return std::nullopt;
            std::memcpy(out.data() + target * size, values->data() + sp.values_offset + i * size, size);
        }
    }
    return out;
}

}  // namespace

// components is what the caller expects, such as 3 for positions. An accessor of another shape or
// component type is refused and not converted, so normalized integers do not pass.
std::optional<std::vector<float>> read_float_accessor(const Document& doc, const LoadedBuffers& buffers,
                                                      std::uint64_t accessor_index, std::uint32_t components) {
    if (accessor_index >= doc.accessors.size()) return std::nullopt;
    const Accessor& accessor = doc.accessors[accessor_index];
    if (accessor.component_type != kFloat || accessor.components != components) return std::nullopt;
    auto raw = read_elements(doc, buffers, accessor);
    if (!raw) return std::nullopt;
    std::vector<float> out(raw->size() / sizeof(float));
    // Copied, because reading the byte list through a float pointer would break the aliasing
    // rules. The bytes keep their order from the file, little-endian in glTF, so the host has to
    // use the same. An empty list may have a null data pointer, hence the test.
    if (!out.empty()) std::memcpy(out.data(), raw->data(), out.size() * sizeof(float));
    return out;
}

// Widens 8-bit and 16-bit indices to 32 bits. The values are not compared with a vertex count,
// which is unknown here, so the caller has to do that, as add_primitive does.
std::optional<std::vector<std::uint32_t>> read_index_accessor(const Document& doc, const LoadedBuffers& buffers,
                                                              std::uint64_t accessor_index) {
    if (accessor_index >= doc.accessors.size()) return std::nullopt;
    const Accessor& accessor = doc.accessors[accessor_index];
    if (accessor.components != 1 || (accessor.component_type != kUnsignedByte &&
                                     accessor.component_type != kUnsignedShort &&
                                     accessor.component_type != kUnsignedInt)) {
        return std::nullopt;
    }
    auto raw = read_elements(doc, buffers, accessor);
    if (!raw) return std::nullopt;
    const u64 size = component_size(accessor.component_type);
    std::vector<std::uint32_t> out(accessor.count);
    for (u64 i = 0; i < accessor.count; ++i) {
        // read_elements has removed any stride, so elements lie exactly size bytes apart and
        // accessor.count of them fill raw.
        out[i] = read_uint(raw->data() + i * size, size);
    }
    return out;
}

}  // namespace corvalen::asset_validation::gltf
