// Writers of the rendering component records: the JSON values that
// "object.set_component" takes, as the schema's examples show them.

#include <cstdint>
#include <type_traits>

#include "corvalen/protocol/rendering_components.h"

namespace corvalen::protocol {

namespace {

// Accepts any range whose elements convert to double. Starting from an array means that an empty
// range gives [] and not null.
Json numbers(const auto& values) {
    Json out = Json::array();
    for (double v : values) {
        out.push_back(v);
    }
    return out;
}

// Tests whether a value is set, not what it holds: an empty string is still written, while an
// unset one leaves no key behind, as the schema has no null for these fields.
void put_if(Json& object, const char* key, const std::optional<std::string>& value) {
    if (value) {
        object[key] = *value;
    }
}

// A set 0.0 is written too, which matters for keys such as parallax_scale where zero is a real
// setting.
void put_if(Json& object, const char* key, const std::optional<double>& value) {
    if (value) {
        object[key] = *value;
    }
}

const char* interior_layout_name(InteriorLayout layout) {
    switch (layout) {
        case InteriorLayout::BackWall: return "back_wall";
        case InteriorLayout::Atlas3x2: return "atlas_3x2";
    }
    // Reached only if the enum holds a value outside its enumerators. Leaving out a default label
    // lets compilers warn when a new layout has no case.
    return "back_wall";
}

}  // namespace

Json write_subsurface_material(const SubsurfaceMaterial& value) {
    Json out = Json::object();
    // Widened so that the index goes out as a plain unsigned number whatever the width of the
    // member.
    out["index"] = static_cast<std::uint64_t>(value.index);
    out["enabled"] = value.enabled;
    out["color"] = value.color;
    out["strength"] = value.strength;
    out["thickness"] = value.thickness;
    return out;
}

// Entries keep their order, and an empty list is written as "materials": [], since the schema
// requires the key. The limit on the number of entries is not applied here.
Json write_subsurface(const Subsurface& value) {
    Json materials = Json::array();
    for (const auto& material : value.materials) {
        materials.push_back(write_subsurface_material(material));
    }
    Json out = Json::object();
    out["materials"] = std::move(materials);
    return out;
}

Json write_volumetric_fog(const VolumetricFog& value) {
    Json out = Json::object();
    out["enabled"] = value.enabled;
    out["size"] = numbers(value.size);
    out["color"] = value.color;
    out["density"] = value.density;
    out["anisotropy"] = value.anisotropy;
    return out;
}

Json write_rain(const Rain& value) {
    Json out = Json::object();
    out["intensity"] = value.intensity;
    out["size"] = numbers(value.size);
    return out;
}

Json write_interior_parameters(const InteriorParameters& value) {
    Json out = Json::object();
    out["layout"] = interior_layout_name(value.layout);
    out["depth_m"] = value.depth_m;
    // The two optional keys are left out when unset, while layout and depth_m are written in every
    // case.
    put_if(out, "texture_asset_id", value.texture_asset_id);
    put_if(out, "base_color", value.base_color);
    return out;
}

Json write_interior_material(const InteriorMaterial& value) {
    Json out = Json::object();
    // Written unconditionally, because a material without a preset is read as PBR.
    out["preset"] = "interior_mapping";
    out["parameters"] = write_interior_parameters(value.parameters);
    return out;
}

// Returns Json where the layout counterpart returns a C string; the literal converts on return.
// The names have to match pbr_alpha_mode_schema.
Json write_pbr_alpha_mode(PbrAlphaMode mode) {
    switch (mode) {
        case PbrAlphaMode::Opaque: return "opaque";
        case PbrAlphaMode::Mask: return "mask";
        case PbrAlphaMode::Blend: return "blend";
    }
    return "opaque";
}

Json write_pbr_uv_transform(const PbrUvTransform& value) {
    // With nothing set the result is {} and not null, which the schema accepts.
    Json out = Json::object();
    if (value.repeat) {
        out["repeat"] = numbers(*value.repeat);
    }
    if (value.offset) {
        out["offset"] = numbers(*value.offset);
    }
    put_if(out, "rotation_deg", value.rotation_deg);
    return out;
}

// Writes just what is set and fills in no defaults: an unset roughness stays absent and is not
// written as 0.7. The rules linking keys are not enforced here, so the caller has to set
// height_asset_id along with height_scale, for example.
Json write_pbr_parameters(const PbrParameters& value) {
    Json out = Json::object();
    put_if(out, "base_color_asset_id", value.base_color_asset_id);
    put_if(out, "normal_asset_id", value.normal_asset_id);
    put_if(out, "height_asset_id", value.height_asset_id);
    put_if(out, "height_scale", value.height_scale);
    put_if(out, "parallax_scale", value.parallax_scale);
    put_if(out, "roughness_asset_id", value.roughness_asset_id);
    put_if(out, "roughness", value.roughness);
    put_if(out, "metalness_asset_id", value.metalness_asset_id);
    put_if(out, "metalness", value.metalness);
    put_if(out, "environment_asset_id", value.environment_asset_id);
    put_if(out, "environment_intensity", value.environment_intensity);
    put_if(out, "environment_rotation_deg", value.environment_rotation_deg);
    put_if(out, "ao_asset_id", value.ao_asset_id);
    put_if(out, "emissive_asset_id", value.emissive_asset_id);
    put_if(out, "alpha_asset_id", value.alpha_asset_id);
    if (value.alpha_mode) {
        out["alpha_mode"] = write_pbr_alpha_mode(*value.alpha_mode);
    }
    put_if(out, "alpha_cutoff", value.alpha_cutoff);
    put_if(out, "opacity", value.opacity);
    if (value.uv_transform) {
        out["uv_transform"] = write_pbr_uv_transform(*value.uv_transform);
    }
    return out;
}

Json write_pbr_material(const PbrMaterial& value) {
    Json out = Json::object();
    // The preset may be absent, since a missing one also means PBR.
    put_if(out, "preset", value.preset);
    out["parameters"] = write_pbr_parameters(value.parameters);
    return out;
}

// A variant holds one alternative at a time, so the object gets exactly one key. Both material
// types write to "material" and differ by the preset inside.
Json write_rendering_component(const RenderingComponent& component) {
    Json out = Json::object();
    // std::visit throws std::bad_variant_access if the variant has lost its value through an
    // exception.
    std::visit(
        [&out](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            // The parameter is a const reference, so its type is decayed before the comparison.
            // The last branch takes whatever remains; a new alternative without its own branch
            // fails to compile unless it converts to PbrMaterial.
            if constexpr (std::is_same_v<T, Subsurface>) {
                out["subsurface"] = write_subsurface(record);
            } else if constexpr (std::is_same_v<T, VolumetricFog>) {
                out["volumetric_fog"] = write_volumetric_fog(record);
            } else if constexpr (std::is_same_v<T, Rain>) {
                out["rain"] = write_rain(record);
            } else if constexpr (std::is_same_v<T, InteriorMaterial>) {
                out["material"] = write_interior_material(record);
            } else {
                out["material"] = write_pbr_material(record);
            }
        },
        component);
    return out;
}

// Builds a sample for each alpha mode whose keys satisfy the schema's dependent rules. The base
// colour image and the mode are common to all three.
RenderingComponent pbr_parameters_example(PbrAlphaMode mode) {
    PbrParameters p;
    p.base_color_asset_id = "image.base_color";
    p.alpha_mode = mode;
    switch (mode) {
        case PbrAlphaMode::Mask:
            p.normal_asset_id = "image.normal";
            p.height_asset_id = "image.height";
            // Allowed because height_asset_id is set just above. Parallax is left out, as the
            // schema's description says it works only for opaque materials.
            p.height_scale = 0.4;
            p.roughness_asset_id = "image.roughness";
            p.metalness_asset_id = "image.metalness";
            p.environment_asset_id = "image.environment";
            p.ao_asset_id = "image.ao";
            p.emissive_asset_id = "image.emissive";
            p.alpha_asset_id = "image.alpha";
            p.alpha_cutoff = 0.5;
            // By the order given in the schema (rotate about the centre, repeat, then offset), the
            // centre (0.5, 0.5) stays put under rotation, becomes (2.0, 1.0) after repeating and
            // ends at (2.25, 0.875).
            p.uv_transform = PbrUvTransform{
                .repeat = std::array<double, 2>{4.0, 2.0},
                .offset = std::array<double, 2>{0.25, -0.125},
                .rotation_deg = 30.0,
            };
            break;
        case PbrAlphaMode::Blend:
            p.alpha_asset_id = "image.alpha";
            // Multiplies the alpha in blend mode, so a pixel with alpha 0.5 ends up at 0.325.
            p.opacity = 0.65;
            break;
        case PbrAlphaMode::Opaque:
            p.height_asset_id = "image.height";
            p.parallax_scale = 0.02;
            // Plain numbers without roughness or metalness images, since an image would take
            // precedence over them.
            p.roughness = 0.2;
            p.metalness = 0.9;
            p.environment_asset_id = "image.environment";
            p.environment_intensity = 1.2;
            p.environment_rotation_deg = 90.0;
            break;
    }
    return PbrMaterial{.preset = "pbr", .parameters = std::move(p)};
}

}  // namespace corvalen::protocol
