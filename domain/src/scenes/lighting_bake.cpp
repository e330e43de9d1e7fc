/*
 * Selects the planes, boxes and point light of one scene that can be baked, and hashes them into a
 * key for that bake. compute_lighting_bake_key drives the whole path: the collector walks the
 * document's objects, a BakeCollection decides through the parent chain whether an object
 * qualifies and where it stands, and the accepted inputs are written as compact JSON text for
 * SHA-256. A scene that does not qualify gives an empty result instead of a key. Views and
 * pointers into the state are held along the way, so the state must not change during a call.
 */
#include "corvalen/domain/lighting_bake.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/protocol/json_digest.h"

namespace corvalen::domain {

namespace {

// The value is static because callers keep the returned reference after the call ends.
const Json& null_json() {
    static const Json value;
    return value;
}

bool absent(const Json& value) { return value.is_null(); }

// A missing or non-boolean value equals neither true nor false. An object without `visible`
// therefore passes a test for false and is not treated as hidden.
bool is_bool(const Json& value, bool expected) { return value.is_boolean() && value.get<bool>() == expected; }

// An object as the bake sees it: each member from the run-time overrides
// when they hold it (even as null), else from the document; `components`
// whole from one side.
class EffectiveObject {
public:
    EffectiveObject(const Json* document, const Json* runtime) : document_(document), runtime_(runtime) {}

    // Presence decides, not value: an override that holds `parent_id` as null hides the document's
    // parent and makes the object a root.
    const Json& member(std::string_view key) const {
        if (runtime_ != nullptr)
            if (const Json* value = find_member(*runtime_, key)) return *value;
        return document_ != nullptr ? member_or_null(*document_, key) : null_json();
    }

    // The authored record without overrides, for rules that an override must not be able to hide.
    const Json& document() const { return document_ != nullptr ? *document_ : null_json(); }

private:
    // Both pointers are borrowed from the state and may be null; a null layer is read as having no
    // members.
    const Json* document_;
    const Json* runtime_;
};

// The objects the session moves: animations' targets, items and their
// objects, and the objects of leases.
std::unordered_set<std::string_view> session_moved_ids(const Json& state) {
    // The ids are views of strings inside the state, so the set is valid only while the state
    // lives unchanged.
    std::unordered_set<std::string_view> ids;
    const auto add_text = [&](const Json& value) {
        if (const auto text = as_text(value)) ids.insert(*text);
    };
    const auto add_texts = [&](const Json& list) {
        if (!list.is_array()) return;
        for (const Json& element : list) add_text(element);
    };
    // Read as lighting_bake_animation_targets reads them.
    const Json& animations = member_or_null(state, "animations");
    if (animations.is_object())
        for (const auto& [key, animation] : animations.items()) add_text(member_or_null(animation, "target_object_id"));
    const Json& items = member_or_null(state, "items");
    if (items.is_object())
        for (const auto& [key, item] : items.items()) {
            // The item's own key goes in beside its `object_ids`, so an object that shares its id
            // with an item also counts as moved.
            ids.insert(key);
            add_texts(member_or_null(item, "object_ids"));
        }
    const Json& leases = member_or_null(state, "leases");
    if (leases.is_object())
        for (const auto& [key, lease] : leases.items()) add_texts(member_or_null(lease, "object_ids"));
    return ids;
}

// Answers, for one scene, whether an object can be baked and with which world matrix. It keeps
// references into the state and uses the ids passed in as memo keys without copying them, so both
// must outlive it. Remembered answers depend on the scene id and the state, so another scene or a
// changed state needs a new instance.
class BakeCollection {
public:
    BakeCollection(const Json& state, std::string_view scene_id)
        : state_(state),
          scene_id_(scene_id),
          objects_(member_or_null(member_or_null(state, "document"), "objects")),
          runtime_objects_(member_or_null(state, "runtime_objects")),
          runtime_spawned_(member_or_null(state, "runtime_spawned")),
          resource_acl_(member_or_null(state, "resource_acl")) {
        collect_dynamic_ids();
    }

    // A run-time entry that is not an object is dropped here, so the document alone speaks for
    // that object.
    EffectiveObject object(std::string_view id, const Json* document) const {
        const Json* runtime = find_member(runtime_objects_, id);
        if (runtime != nullptr && !runtime->is_object()) runtime = nullptr;
        return EffectiveObject(document, runtime);
    }

    // The object's world matrix when it and every ancestor may be baked.
    std::optional<Matrix4> world_matrix(std::string_view id) { return resolve(id, 0).matrix; }

private:
    // A matrix means usable. No matrix with the flag unset is a final refusal, which may be
    // remembered.
    struct Resolution {
        std::optional<Matrix4> matrix;
        // Unusable only because the walk went too deep from where it
        // started: the same object reached from nearer may be usable, so
        // this outcome is not remembered.
        bool depth_limited = false;
    };

    void collect_dynamic_ids() { dynamic_ids_ = session_moved_ids(state_); }

    bool acl_allows(std::string_view kind, std::string_view id) const {
        return audience_is_all(member_or_null(resource_acl_, resource_key(kind, id)));
    }

    // Everything that the object alone decides, before its parent.
    bool usable_alone(std::string_view id, const EffectiveObject& object) const {
        // A missing kind matches none of the three and is refused. Groups give no primitive
        // themselves, but they must pass because bakeable objects can hang under them.
        const auto kind = as_text(object.member("kind"));
        if (kind != "group" && kind != "light" && kind != "mesh") return false;
        const Json& comps = object.member("components");
        for (std::string_view key : {"volumetric_fog", "rain", "soundproof", "character_entity"})
            if (!absent(member_or_null(comps, key))) return false;
        // Baked light stays where it was computed, so objects that the session moves or spawned at
        // run time are refused.
        if (dynamic_ids_.contains(id) || !absent(member_or_null(runtime_spawned_, id))) return false;
        const Json& visibility = member_or_null(comps, "visibility");
        // The audience is tested in the document and again in the effective components. Overrides
        // replace `components` whole, so the second test alone would miss a restriction that
        // stands only in the document.
        if (!audience_is_all(member_or_null(member_or_null(member_or_null(object.document(), "components"), "visibility"),
                                            "audience")) ||
            !audience_is_all(member_or_null(visibility, "audience")) || !acl_allows("object", id))
            return false;
        if (is_bool(object.member("deleted"), true) || is_bool(object.member("visible"), false) ||
            is_bool(object.member("item_dropping"), true))
            return false;
        if (is_bool(member_or_null(visibility, "render_enabled"), false) ||
            is_bool(member_or_null(member_or_null(comps, "interaction"), "grabbable"), true) ||
            !absent(member_or_null(comps, "animation")))
            return false;
        // A missing body type, or one that is not text, is accepted like "static"; any other text
        // refuses the object.
        const Json& body_type = member_or_null(member_or_null(comps, "physics"), "body_type");
        if (body_type.is_string() && body_type.get_ref<const std::string&>() != "static") return false;
        // The object's own `scene_id` wins over the one in `scope`. An object that names no scene
        // in either place is accepted for whichever scene is being baked.
        std::optional<std::string_view> scene = as_text(object.member("scene_id"));
        if (!scene) scene = as_text(member_or_null(object.member("scope"), "scene_id"));
        return !scene || *scene == scene_id_;
    }

    // The memo is read before the depth test, so an ancestor that is already settled still answers
    // at any depth. The depth limit is also what ends a parent cycle: with A under B and B under
    // A, neither is settled while the walk runs, so it goes on until depth passes kMaxBakeDepth
    // and both come back without a matrix.
    Resolution resolve(std::string_view id, unsigned depth) {
        if (const auto found = memo_.find(id); found != memo_.end()) return {found->second, false};
        if (depth > kMaxBakeDepth) return {std::nullopt, true};
        Resolution result = decide(id, depth);
        if (!result.depth_limited) memo_.emplace(id, result.matrix);
        return result;
    }

    // Judges the object itself first and then its parent through resolve, so one refused ancestor
    // refuses everything below it.
    Resolution decide(std::string_view id, unsigned depth) {
        // Only ids in the document qualify, so a `parent_id` that points to no authored object
        // refuses the child too.
        const Json* document = find_member(objects_, id);
        if (document == nullptr) return {};
        const EffectiveObject object = this->object(id, document);
        if (!usable_alone(id, object)) return {};
        Matrix4 world = compose_trs_matrix(runtime_core::transform_from_json(object.member("transform")));
        if (const auto parent_id = as_text(object.member("parent_id"))) {
            const Resolution parent = resolve(*parent_id, depth + 1);
            // The parent's flag is handed down unchanged. If it were dropped, a refusal caused
            // only by the starting point would be remembered as final for this object.
            if (!parent.matrix) return {std::nullopt, parent.depth_limited};
            // The parent goes on the left, and swapping the arguments would apply the two
            // transforms in the wrong order.
            world = mul_dmat4(*parent.matrix, world);
        }
        if (!matrix_is_finite(world)) return {};
        // The sign is dropped, so mirrored objects pass: scale (2, -1, 1) counts as 2. Finite
        // elements can still overflow here, as scale 1e200 on both x and y gives an infinite
        // product, hence the second finiteness test. Flattened objects fall under the minimum.
        const double determinant = std::fabs(matrix_determinant(world));
        if (!std::isfinite(determinant) || !(determinant > kMinBakeDeterminant)) return {};
        return {world, false};
    }

    const Json& state_;
    std::string_view scene_id_;
    const Json& objects_;
    const Json& runtime_objects_;
    const Json& runtime_spawned_;
    const Json& resource_acl_;
    // Filled once in the constructor, before any object is judged.
    std::unordered_set<std::string_view> dynamic_ids_;
    // Refusals are stored as well, as an empty optional, so a refused group with many children is
    // judged once.
    std::unordered_map<std::string_view, std::optional<Matrix4>> memo_;
};

// Missing settings count in the light's favour: no `type` reads as "point" and no numeric
// `intensity` reads as lit. An intensity of 0 refuses the light, and so does a geometry or model
// on the same object.
bool is_point_light(const Json& comps) {
    if (!absent(member_or_null(comps, "geometry")) || !absent(member_or_null(comps, "model"))) return false;
    const Json& light = member_or_null(comps, "light");
    const Json& type = member_or_null(light, "type");
    if (type.is_string() && type.get_ref<const std::string&>() != "point") return false;
    const Json& intensity = member_or_null(light, "intensity");
    return !intensity.is_number() || intensity.get<double>() > 0.0;
}

enum class MeshShape { None, Plane, Box };

// Accepts plain opaque primitives and returns None for the rest, such as meshes from assets or
// models, subsurface materials and presets other than "pbr".
MeshShape bakeable_mesh_shape(const Json& comps) {
    const Json& geometry = member_or_null(comps, "geometry");
    if (!geometry.is_object() || !absent(member_or_null(comps, "model"))) return MeshShape::None;
    for (std::string_view key : {"asset_id", "asset_ref", "asset"})
        if (!absent(member_or_null(geometry, key))) return MeshShape::None;
    if (!absent(member_or_null(comps, "subsurface"))) return MeshShape::None;
    const Json& material = member_or_null(comps, "material");
    const Json& preset = member_or_null(material, "preset");
    if (preset.is_string() && preset.get_ref<const std::string&>() != "pbr") return MeshShape::None;
    // When `parameters` is present it replaces the material as the source of the surface values;
    // an opacity left on the material itself is then not read.
    const Json* parameters = find_member(material, "parameters");
    const Json& surface = parameters != nullptr ? *parameters : material;
    // A present `alpha_mode` decides alone. With "opaque" an opacity of 0.5 is ignored, while
    // without the member the same 0.5 refuses the mesh.
    if (const Json* alpha_mode = find_member(surface, "alpha_mode")) {
        if (as_text(*alpha_mode) != "opaque") return MeshShape::None;
    } else if (const Json& opacity = member_or_null(surface, "opacity"); opacity.is_number() && opacity.get<double>() < 1.0) {
        return MeshShape::None;
    }
    // `primitive` wins over `shape`, and a geometry that names neither is a box. Together with
    // primitive_size, an empty geometry object bakes as a box of 1 by 1 by 1.
    std::optional<std::string_view> shape = as_text(member_or_null(geometry, "primitive"));
    if (!shape) shape = as_text(member_or_null(geometry, "shape"));
    const std::string_view name = shape.value_or("box");
    if (name == "plane") return MeshShape::Plane;
    if (name == "box") return MeshShape::Box;
    return MeshShape::None;
}

// x, y, z of `geometry.size`: a missing element is 1.0; an element that is
// not a number, or a result that is not finite and positive, is no size.
std::optional<std::array<double, 3>> primitive_size(const Json& comps) {
    std::array<double, 3> size{1.0, 1.0, 1.0};
    const Json& value = member_or_null(member_or_null(comps, "geometry"), "size");
    if (value.is_array()) {
        // Elements past the third are ignored and a short array keeps the defaults: [2, 3] gives
        // 2, 3, 1. A `size` that is not an array leaves all three at 1.0.
        for (std::size_t i = 0; i < 3 && i < value.size(); ++i) {
            if (!value[i].is_number()) return std::nullopt;
            size[i] = value[i].get<double>();
        }
    }
    for (double component : size)
        if (!std::isfinite(component) || !(component > 0.0)) return std::nullopt;
    return size;
}

// Expects a light that is_point_light accepted and a matrix that world_matrix returned.
BakePointLight point_light(std::string_view id, const Matrix4& world, const Json& comps) {
    BakePointLight light;
    light.id = std::string(id);
    // This is the matrix applied to the origin, so the result is the translation in elements 12 to
    // 14. The zero products are not idle: under an identity rotation and scale they turn a
    // translation of -0.0 into 0.0.
    for (std::size_t row = 0; row < 3; ++row)
        light.position[row] = 0.0 * world[row] + 0.0 * world[4 + row] + 0.0 * world[8 + row] + world[12 + row];
    const Json& settings = member_or_null(comps, "light");
    const Json& distance = member_or_null(settings, "distance");
    // Negative distances become 0. Without a number the default of BakePointLight stays.
    if (distance.is_number()) light.distance = std::max(0.0, distance.get<double>());
    const Json& shadow = member_or_null(settings, "cast_shadow");
    light.shadow = shadow.is_boolean() && shadow.get<bool>();
    return light;
}

// The scene's preset when the scene is public and the document has objects.
const Json* bakeable_scene_preset(const Json& state, std::string_view scene_id) {
    const Json& document = member_or_null(state, "document");
    const Json* preset = find_member(member_or_null(document, "scene_presets"), scene_id);
    if (preset == nullptr) return nullptr;
    if (!audience_is_all(member_or_null(*preset, "audience"))) return nullptr;
    if (!audience_is_all(member_or_null(member_or_null(state, "resource_acl"), resource_key("scene", scene_id)))) return nullptr;
    // The collector iterates `objects` without checking it again and relies on this test.
    return member_or_null(document, "objects").is_object() ? preset : nullptr;
}

// The bake document's number form: the shortest round-trip decimal, plain
// with a fraction part for 1e-5 <= |x| < 1e16, else with an exponent that
// carries no plus sign. The JSON layer's writer differs only in that sign
// (its only float setting is how zero is written), so its text is mended
// here rather than given a second float writer.
void append_bake_number(std::string& out, double value) {
    // The search starts at the new number, because text written earlier, such as an object id, may
    // itself contain "e+". For 1e20 the appended "1e+20" becomes "1e20".
    const std::size_t start = out.size();
    append_json_float(out, value);
    const std::size_t plus = out.find("e+", start);
    if (plus != std::string::npos) out.erase(plus + 1, 1);
}

void append_bake_text(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative, pass
        // the test for control characters and index kHex out of range. As it is, UTF-8 sequences
        // are copied through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

template <std::size_t N>
void append_numbers(std::string& out, const std::array<double, N>& values) {
    out.push_back('[');
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out.push_back(',');
        append_bake_number(out, values[i]);
    }
    out.push_back(']');
}

// Keeps the order of the vector, so the same primitives in another order give a different document
// and hash.
void append_primitives(std::string& out, const std::vector<BakePrimitive>& primitives) {
    out.push_back('[');
    for (std::size_t i = 0; i < primitives.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += "{\"id\":";
        append_bake_text(out, primitives[i].id);
        out += ",\"world\":";
        append_numbers(out, primitives[i].world);
        out += ",\"size\":";
        append_numbers(out, primitives[i].size);
        out.push_back('}');
    }
    out.push_back(']');
}

}  // namespace

// Builds the matrix column by column: three rotated axes, each times its scale, then the position
// in elements 12 to 14. Without rotation, scale (2, 3, 4) and position (5, 6, 7) give 2,0,0,0,
// 0,3,0,0, 0,0,4,0, 5,6,7,1. The quaternion is used as given and not normalised, so a length other
// than 1 distorts the axes.
Matrix4 compose_trs_matrix(const runtime_core::Transform& transform) {
    const auto& [x, y, z, w] = transform.rotation;
    const auto& [sx, sy, sz] = transform.scale;
    const auto& [px, py, pz] = transform.position;
    const double y2 = 2.0 * y;
    const double z2 = 2.0 * z;
    // Regrouping these products can change the last bits of a result. The elements are hashed in
    // round-trip form, so such a change would alter existing keys.
    return {
        (1.0 - (y * y2 + z * z2)) * sx, (x * y2 + z2 * w) * sx, (x * z2 - y2 * w) * sx, 0.0 * sx,
        (x * y2 - z2 * w) * sy, (1.0 - (z * z2 + x * (x + x))) * sy, (y * z2 + (x + x) * w) * sy, 0.0 * sy,
        (y2 * w + x * z2) * sz, (y * z2 - (x + x) * w) * sz, (1.0 - (x * (x + x) + y * y2)) * sz, 0.0 * sz,
        px, py, pz, 1.0,
    };
}

bool matrix_is_finite(const Matrix4& matrix) {
    for (double value : matrix)
        if (!std::isfinite(value)) return false;
    return true;
}

// When the fourth elements of the columns are 0, 0, 0, 1, this equals the determinant of the upper
// 3 by 3 part. Scale (2, 3, 4) gives s0 = 6 and c5 = 4, with the other products zero, so 24.
double matrix_determinant(const Matrix4& m) {
    // Expansion by 2x2 minors of the first two and last two columns.
    const double s0 = m[0] * m[5] - m[1] * m[4];
    const double s1 = m[0] * m[6] - m[2] * m[4];
    const double s2 = m[0] * m[7] - m[3] * m[4];
    const double s3 = m[1] * m[6] - m[2] * m[5];
    const double s4 = m[1] * m[7] - m[3] * m[5];
    const double s5 = m[2] * m[7] - m[3] * m[6];
    const double c5 = m[10] * m[15] - m[11] * m[14];
    const double c4 = m[9] * m[15] - m[11] * m[13];
    const double c3 = m[9] * m[14] - m[10] * m[13];
    const double c2 = m[8] * m[15] - m[11] * m[12];
    const double c1 = m[8] * m[14] - m[10] * m[12];
    const double c0 = m[8] * m[13] - m[9] * m[12];
    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Returns empty when the scene cannot be baked as a whole; a single unsuitable object is merely
// skipped.
std::optional<LightingBakeInputs> collect_lighting_bake_inputs(const Json& state, std::string_view scene_id) {
    const Json* preset = bakeable_scene_preset(state, scene_id);
    if (preset == nullptr) return std::nullopt;
    BakeCollection collection(state, scene_id);
    LightingBakeInputs inputs;
    std::vector<BakePointLight> lights;
    const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
    for (const auto& [id, document] : objects.items()) {
        const EffectiveObject object = collection.object(id, &document);
        const auto kind = as_text(object.member("kind"));
        if (!kind) continue;
        const Json& comps = object.member("components");
        // These tests read only the object's own components, so they come before world_matrix,
        // which may walk the whole parent chain.
        const bool light = *kind == "light" && is_point_light(comps);
        const MeshShape shape = *kind == "mesh" ? bakeable_mesh_shape(comps) : MeshShape::None;
        if (!light && shape == MeshShape::None) continue;
        const auto world = collection.world_matrix(id);
        if (!world) continue;
        if (light) {
            // Two are enough to know that the light is not unique, so further ones are not stored.
            if (lights.size() < 2) lights.push_back(point_light(id, *world, comps));
            continue;
        }
        const auto size = primitive_size(comps);
        if (!size) continue;
        auto& list = shape == MeshShape::Plane ? inputs.planes : inputs.boxes;
        list.push_back(BakePrimitive{id, *world, *size});
        // Too many primitives give up the whole bake rather than cutting the list short.
        if (inputs.planes.size() + inputs.boxes.size() > kMaxBakePrimitives) return std::nullopt;
    }
    // Only a sole light is used. With two or more, `point` stays empty and the bake depends on the
    // sun.
    if (lights.size() == 1) inputs.point = std::move(lights.front());
    const Json& sun = member_or_null(member_or_null(*preset, "environment"), "sun_intensity");
    // A preset without a numeric sun intensity counts as sunlit; 0 or less turns the sun off.
    inputs.sun = !sun.is_number() || sun.get<double>() > 0.0;
    const std::size_t primitives = inputs.planes.size() + inputs.boxes.size();
    if (primitives == 0) return std::nullopt;
    // A point light needs just one primitive. The sun alone needs two, at least one of them a box:
    // a plane and a box qualify, two planes do not.
    if (inputs.point || (inputs.sun && primitives >= 2 && !inputs.boxes.empty())) return inputs;
    return std::nullopt;
}

// Writes an array of version, format number, state id, scene id and the inputs. The text is
// hashed, so member order, the lack of spaces and the number form are all part of the key.
std::string lighting_bake_document(const LightingBakeInputs& inputs, std::string_view state_id,
                                   std::string_view scene_id) {
    std::string out;
    // The reserve is an estimate that saves reallocations; longer text still fits.
    out.reserve(256 + (inputs.planes.size() + inputs.boxes.size()) * 400);
    out.push_back('[');
    append_bake_text(out, kLightingBakeVersion);
    out += ',';
    out += std::to_string(kLightingBakeFormatNumber);
    out += ',';
    append_bake_text(out, state_id);
    out += ',';
    append_bake_text(out, scene_id);
    out += ",{\"planes\":";
    append_primitives(out, inputs.planes);
    out += ",\"boxes\":";
    append_primitives(out, inputs.boxes);
    out += ",\"point\":";
    // A missing light is written as null, so the member is present in both cases.
    if (inputs.point) {
        out += "{\"id\":";
        append_bake_text(out, inputs.point->id);
        out += ",\"position\":";
        append_numbers(out, inputs.point->position);
        out += ",\"distance\":";
        append_bake_number(out, inputs.point->distance);
        out += ",\"shadow\":";
        out += inputs.point->shadow ? "true" : "false";
        out.push_back('}');
    } else {
        out += "null";
    }
    out += ",\"sun\":";
    out += inputs.sun ? "true" : "false";
    out += "}]";
    return out;
}

std::string lighting_bake_inputs(const LightingBakeInputs& inputs, std::string_view state_id, std::string_view scene_id) {
    return sha256_hex(lighting_bake_document(inputs, state_id, scene_id));
}

// True when none of the listed objects can enter a bake because of what it is; an empty list is
// true as well. Hidden, deleted or restricted objects are not tested here, so false does not mean
// that the collector would accept the object.
bool lighting_bake_never_takes(const Json& state, std::span<const std::string> object_ids) {
    const Json& objects = member_or_null(member_or_null(state, "document"), "objects");
    const Json& runtime = member_or_null(state, "runtime_objects");
    const Json& spawned = member_or_null(state, "runtime_spawned");
    // What its placing members make of an object: outside the document,
    // spawned, one the author can grab, or a body the simulation moves (not
    // static), it is never baked, nor anything under it.
    const auto never_baked = [&](const std::string& id) {
        const Json* document = find_member(objects, id);
        if (document == nullptr || !absent(member_or_null(spawned, id))) return true;
        const Json* overrides = find_member(runtime, id);
        // Overrides that are not an object are ignored, the same rule as in
        // BakeCollection::object; the two must agree.
        const EffectiveObject object(document, overrides != nullptr && overrides->is_object() ? overrides : nullptr);
        const Json& comps = object.member("components");
        if (is_bool(member_or_null(member_or_null(comps, "interaction"), "grabbable"), true)) return true;
        const Json& body_type = member_or_null(member_or_null(comps, "physics"), "body_type");
        return body_type.is_string() && body_type.get_ref<const std::string&>() != "static";
    };
    return std::all_of(object_ids.begin(), object_ids.end(), never_baked);
}

bool lighting_bake_passes_over(const Json& state, std::span<const std::string> object_ids) {
    if (object_ids.empty()) return true;
    // Gathered once for the whole list, since it walks all animations, items and leases.
    const auto moved = session_moved_ids(state);
    return std::all_of(object_ids.begin(), object_ids.end(), [&](const std::string& id) {
        // The span covers just this one id, so an object that could be baked is not masked by its
        // neighbours.
        return moved.contains(id) || lighting_bake_never_takes(state, std::span<const std::string>(&id, 1));
    });
}

// Targets follow the order of the animations and repeat when two animations share one. Without an
// animations object the result is an empty array, not null.
Json lighting_bake_animation_targets(const Json& state) {
    Json targets = Json::array();
    const Json& animations = member_or_null(state, "animations");
    if (!animations.is_object()) return targets;
    for (const auto& [key, animation] : animations.items()) {
        if (const auto target = as_text(member_or_null(animation, "target_object_id"))) targets.push_back(*target);
    }
    return targets;
}

std::optional<std::string> compute_lighting_bake_key(const Json& state, std::string_view scene_id) {
    const auto inputs = collect_lighting_bake_inputs(state, scene_id);
    if (!inputs) return std::nullopt;
    // A state whose id is missing or not text still gets a key, with an empty id written in the
    // document.
    return lighting_bake_inputs(*inputs, as_text(member_or_null(state, "id")).value_or(std::string_view()), scene_id);
}

}  // namespace corvalen::domain
