/*
 * Validates the physically based material settings of a component and the panorama background of a
 * scene, returning the first failure with a message for the user. validate_pbr_material leads: it
 * checks height and reflection factors, then stops with success if no texture slot, alpha setting
 * or UV transform is present. Otherwise it goes on to the preset, the mesh and its geometry, the
 * texture IDs, and finally the alpha and UV validators, which can also be called alone. The
 * panorama check shares the range helpers but is otherwise separate.
 */
#include "corvalen/validation/pbr.h"

#include <cmath>
#include <string>

#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_non_null;
using detail::is_present;
using detail::lookup;

constexpr std::array<std::string_view, 7> kPrimitiveShapes = {
    "box", "cone", "plane", "torus", "sphere", "capsule", "cylinder",
};

// A height-map factor: needs the height map, then a number in [0, high].
ValidationResult check_height_factor(const Json& parameters, std::string_view key, std::string_view label,
                                     double high) {
    // An absent factor is fine even without a height map; the dependency runs from factor to map.
    if (!is_present(parameters, key)) return validation_ok();
    if (!is_present(parameters, "height_asset_id")) {
        return validation_failure(std::string(label) + "を指定するには高さマップが必要です");
    }
    if (!detail::is_number_within(lookup(parameters, key), 0, high)) {
        return validation_failure("高さマップの" + std::string(label) + "は0以上" + detail::format_number(high) +
                                  "以下で指定してください");
    }
    return validation_ok();
}

struct ReflectionFactor {
    std::string_view key;
    std::string_view label;
    double low;
    double high;
};

// The table order decides which message appears when several factors are out of range.
constexpr std::array<ReflectionFactor, 4> kReflectionFactors = {{
    {"environment_intensity", "反射の強さ", 0, 10},
    {"environment_rotation_deg", "反射の向き（度）", -360, 360},
    {"roughness", "粗さ", 0, 1},
    {"metalness", "金属度", 0, 1},
}};

ValidationResult check_reflection(const Json& parameters) {
    // The limits in the table apply when an environment image is set. Without one, intensity and
    // rotation are refused outright, while roughness and metalness are not looked at here.
    if (is_present(parameters, "environment_asset_id")) {
        for (const auto& factor : kReflectionFactors) {
            if (!is_present(parameters, factor.key)) continue;
            if (!detail::is_number_within(lookup(parameters, factor.key), factor.low, factor.high)) {
                return validation_failure(std::string(factor.label) + "は" + detail::format_number(factor.low) +
                                          "以上" + detail::format_number(factor.high) + "以下で指定してください");
            }
        }
        return validation_ok();
    }
    if (is_present(parameters, "environment_intensity") || is_present(parameters, "environment_rotation_deg")) {
        return validation_failure("反射の強さや向きを指定するには環境反射の画像が必要です");
    }
    return validation_ok();
}

// Decides whether the stricter part of validate_pbr_material applies. Height and reflection
// factors are not named here, which is why they are checked before this gate.
bool uses_pbr_features(const Json& parameters) {
    if (!parameters.is_object()) return false;
    for (const auto slot : kPbrTextureSlots) {
        if (is_present(parameters, slot)) return true;
    }
    return is_present(parameters, "alpha_mode") || is_present(parameters, "alpha_cutoff") ||
           is_present(parameters, "uv_transform");
}

bool is_abs_within(const Json& value, double bound) { return detail::is_number_within(value, -bound, bound); }

}  // namespace

// Null and an empty object count as primitive, as does an object that names neither a shape nor an
// asset. Other non-object values do not.
bool is_primitive_geometry(const Json& geometry) {
    if (geometry.is_null()) return true;
    if (!geometry.is_object()) return false;
    if (geometry.empty()) return true;
    const Json* shape = nullptr;
    // "primitive" wins over "shape": if both are set, the value of "shape" is ignored.
    if (is_non_null(geometry, "primitive")) {
        shape = &lookup(geometry, "primitive");
    } else if (is_non_null(geometry, "shape")) {
        shape = &lookup(geometry, "shape");
    }
    // An asset reference rules out a primitive even beside a valid shape, so {"primitive": "box",
    // "asset_id": "x"} gives false.
    if (is_non_null(geometry, "asset_id") || is_non_null(geometry, "asset_ref") || is_non_null(geometry, "asset")) {
        return false;
    }
    if (shape == nullptr) return true;
    for (const auto name : kPrimitiveShapes) {
        if (detail::is_text(*shape, name)) return true;
    }
    return false;
}

bool has_invalid_texture_id(const Json& parameters) {
    for (const auto slot : kPbrTextureSlots) {
        if (is_present(parameters, slot) && !detail::is_asset_id_text(lookup(parameters, slot))) return true;
    }
    return false;
}

// The type and size tests come first because they guard the indexing of value[0] and value[1].
bool is_number_pair_in_range(const Json& value, double low, double high) {
    return value.is_array() && value.size() == 2 && detail::is_number_within(value[0], low, high) &&
           detail::is_number_within(value[1], low, high);
}

ValidationResult validate_pbr_alpha(const Json& parameters) {
    if (!parameters.is_object() || parameters.empty()) return validation_ok();
    const bool has_mode = is_present(parameters, "alpha_mode");
    const Json& mode = lookup(parameters, "alpha_mode");
    // Opacity is checked here when a mode is given; without a mode it passes unexamined.
    if (has_mode) {
        if (!detail::is_text(mode, "opaque") && !detail::is_text(mode, "mask") && !detail::is_text(mode, "blend")) {
            return validation_failure("PBRの透過方式にはopaque、mask、blendのいずれかを指定してください");
        }
        if (is_present(parameters, "opacity") && !detail::is_number_within(lookup(parameters, "opacity"), 0, 1)) {
            return validation_failure("PBRの不透明度は0以上1以下で指定してください");
        }
    }
    // An alpha map has no use on an opaque material, and a missing mode is treated like "opaque".
    // An unknown mode has already failed above.
    if (is_present(parameters, "alpha_asset_id") && (!has_mode || detail::is_text(mode, "opaque"))) {
        return validation_failure("透明度マップには切り抜き（mask）または半透明（blend）を指定してください");
    }
    if (is_present(parameters, "alpha_cutoff")) {
        const Json& cutoff = lookup(parameters, "alpha_cutoff");
        // Zero is excluded, so the lower bound is a strict comparison: 0 fails, 0.5 and 1 pass.
        // The is_number test comes first to guard the conversions after it.
        const bool in_range = cutoff.is_number() && std::isfinite(detail::number_of(cutoff)) &&
                              detail::number_of(cutoff) > 0 && detail::number_of(cutoff) <= 1;
        // A cutoff beside "blend", "opaque" or no mode fails even if its value is in range.
        if (!detail::is_text(mode, "mask") || !in_range) {
            return validation_failure("切り抜きのしきい値はmaskでのみ、0より大きく1以下で指定してください");
        }
    }
    return validation_ok();
}

// An empty object passes, since all members are optional, but an unknown key fails. {"repeat": [0,
// 1]} is refused because 0 lies below 0.01.
ValidationResult validate_pbr_uv_transform(const Json& uv_transform) {
    if (!uv_transform.is_object()) return validation_failure("PBRのUV変換はオブジェクトで指定してください");
    // Members are visited in the byte order the object keeps them in, so the
    // first failing member in that order decides the message.
    for (const auto& [key, value] : uv_transform.items()) {
        if (key == "repeat") {
            if (!is_number_pair_in_range(value, 0.01, 1024)) {
                return validation_failure("UVの繰り返しは0.01〜1024の数値2つで指定してください");
            }
        } else if (key == "offset") {
            if (!is_number_pair_in_range(value, -1024, 1024)) {
                return validation_failure("UVのオフセットは-1024〜1024の数値2つで指定してください");
            }
        } else if (key == "rotation_deg") {
            if (!is_abs_within(value, 360)) return validation_failure("UVの回転角度は-360〜360度で指定してください");
        } else {
            return validation_failure("UV変換に指定できる項目はrepeat、offset、rotation_degです");
        }
    }
    return validation_ok();
}

ValidationResult validate_pbr_material(const Json& kind, const Json& components, const Json& material) {
    const Json& parameters = lookup(material, "parameters");
    // These factors are checked ahead of the feature gate, so a material whose sole setting is a
    // height or reflection factor is still validated. Parameters that are not an object skip this
    // block and then pass at the gate.
    if (parameters.is_object()) {
        if (auto r = check_height_factor(parameters, "height_scale", "凹凸の強さ", 10); !r) return r;
        if (auto r = check_height_factor(parameters, "parallax_scale", "視差の深さ", 0.1); !r) return r;
        if (auto r = check_reflection(parameters); !r) return r;
    }
    if (!uses_pbr_features(parameters)) return validation_ok();

    // A missing preset is accepted; one that is present has to be "pbr".
    if (is_present(material, "preset") && !detail::is_text(lookup(material, "preset"), "pbr")) {
        return validation_failure("PBRテクスチャにはpbrマテリアルを使用してください");
    }
    // All three conditions must hold: the kind is "mesh", no model component is set, and the
    // geometry is a basic shape. They share one message.
    if (!detail::is_text(kind, "mesh") || is_non_null(components, "model") ||
        !is_primitive_geometry(lookup(components, "geometry"))) {
        return validation_failure("PBRテクスチャはモデル素材を使用していない基本形状のmeshに設定してください");
    }
    // Runs before the alpha check, so a malformed ID in a texture slot is reported ahead of a
    // wrong alpha mode.
    if (has_invalid_texture_id(parameters)) {
        return validation_failure("PBRテクスチャには有効な画像素材IDを指定してください");
    }
    if (auto r = validate_pbr_alpha(parameters); !r) return r;
    if (is_present(parameters, "uv_transform")) {
        if (auto r = validate_pbr_uv_transform(lookup(parameters, "uv_transform")); !r) return r;
    }
    return validation_ok();
}

ValidationResult validate_panorama_background(const Json& environment) {
    if (!environment.is_object() || environment.empty()) return validation_ok();
    // Rotation and intensity describe the image, so without one their presence is an error
    // whatever their values. An environment with none of the three passes.
    if (!is_present(environment, "panorama_asset_id")) {
        if (is_present(environment, "panorama_rotation_deg") || is_present(environment, "panorama_intensity")) {
            return validation_failure("パノラマ背景の向きや明るさを指定するには画像が必要です");
        }
        return validation_ok();
    }
    if (!detail::is_asset_id_text(lookup(environment, "panorama_asset_id"))) {
        return validation_failure("パノラマ背景には有効な画像素材IDを指定してください");
    }
    // Both settings are optional and are checked independently; if both are out of range, the
    // rotation message is returned.
    if (is_present(environment, "panorama_rotation_deg") &&
        !is_abs_within(lookup(environment, "panorama_rotation_deg"), 360)) {
        return validation_failure("パノラマ背景の向きは-360〜360度で指定してください");
    }
    if (is_present(environment, "panorama_intensity") &&
        !detail::is_number_within(lookup(environment, "panorama_intensity"), 0, 10)) {
        return validation_failure("パノラマ背景の明るさは0以上10以下で指定してください");
    }
    return validation_ok();
}

}  // namespace corvalen::validation
