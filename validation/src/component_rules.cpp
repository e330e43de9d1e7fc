/*
 * Validates the components of one object against each other and against the object's kind. The
 * entry point runs the checks in a fixed sequence and returns the first failure, so the order
 * decides which message an object with several faults gets. Scattering, audience, PBR, interior
 * mapping and collision geometry are delegated to their own validators, while description,
 * soundproofing, collision settings and physics are judged here. The checks that depend on the
 * kind come last, and are the only ones run when there are no components.
 */
#include "corvalen/validation/component_rules.h"

#include <array>
#include <string>
#include <string_view>

#include "corvalen/validation/collision_shape.h"
#include "corvalen/validation/interior_mapping.h"
#include "corvalen/validation/pbr.h"
#include "corvalen/validation/scattering.h"
#include "corvalen/validation/transform_audience.h"
#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_non_null;
using detail::is_present;
using detail::is_text;
using detail::lookup;

constexpr std::array<std::string_view, 5> kCollisionShapes = {"box", "sphere", "capsule", "convex", "mesh"};
constexpr std::array<std::string_view, 11> kMaterialPresets = {
    "pbr",     "toon",     "unlit",    "water",       "portal",           "outline",
    "emissive", "hologram", "dissolve", "transparent", "interior_mapping",
};
constexpr std::array<std::string_view, 3> kBodyTypes = {"static", "dynamic", "kinematic"};

// Allowed range of one numeric physics field. Adding a row to the table below is enough to have
// that field checked.
struct Coefficient {
    std::string_view key;
    double low;
    double high;
};
constexpr std::array<Coefficient, 6> kPhysicsCoefficients = {{
    {"mass", 0.0001, 1000000},
    {"friction", 0, 10},
    {"restitution", 0, 1},
    {"linear_damping", 0, 100},
    {"angular_damping", 0, 100},
    {"gravity_scale", -100, 100},
}};

// The array size is a template parameter so that tables of different lengths share one function.
template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& names) {
    for (const auto name : names) {
        if (is_text(value, name)) return true;
    }
    return false;
}

ValidationResult check_description(const Json& components) {
    // A null description counts as none, so it passes without the checks below.
    if (!is_non_null(components, "description")) return validation_ok();
    const Json& description = lookup(components, "description");
    if (!description.is_object()) return validation_failure("descriptionは辞書です");
    // Unknown keys are refused before the text is read. An empty object gets through this loop but
    // fails just after it, because text is required.
    for (const auto& [key, value] : description.items()) {
        if (key != "text") return validation_failure("descriptionにはtextだけを指定してください");
    }
    const Json& text = lookup(description, "text");
    if (!text.is_string()) return validation_failure("description.textには文字列が必要です");
    // The limit is compared with count_scalars and not with the byte size of the string, which for
    // Japanese text in UTF-8 would be about three times as large.
    if (detail::count_scalars(text.get_ref<const std::string&>()) > kMaxDescriptionScalars) {
        return validation_failure("description.textは4000文字以内にしてください");
    }
    return validation_ok();
}

ValidationResult check_soundproof(const Json& components) {
    if (!is_present(components, "soundproof")) return validation_ok();
    const Json& soundproof = lookup(components, "soundproof");
    if (!soundproof.is_object()) return validation_failure("soundproofは辞書です");
    for (const auto& [key, value] : soundproof.items()) {
        if (key != "enabled" && key != "size") {
            return validation_failure("soundproofにはenabledとsizeだけを指定してください");
        }
    }
    // Both enabled and size are mandatory once soundproof is there, so a disabled space still
    // needs valid dimensions.
    if (!lookup(soundproof, "enabled").is_boolean()) {
        return validation_failure("遮音空間の有効設定にはON/OFFを指定してください");
    }
    if (!detail::is_size3(lookup(soundproof, "size"), kMaxSoundproofEdgeMetres)) {
        return validation_failure("遮音空間の寸法は0より大きく1000以下の数値を3つ指定してください");
    }
    const Json& visibility = lookup(components, "visibility");
    // Visibility without an audience is accepted. If one is given, its scope must be all, so a
    // soundproof space cannot be limited to some of the participants.
    if (is_present(visibility, "audience") && !is_text(lookup(lookup(visibility, "audience"), "scope"), "all")) {
        return validation_failure("遮音空間の公開範囲は全員にしてください");
    }
    return validation_ok();
}

// An object without a physics body type is not static, so a mesh collider needs the type spelled
// out.
bool is_static_body(const Json& components) {
    return is_text(lookup(lookup(components, "physics"), "body_type"), "static");
}

// Two groups of rules apply here. The first holds only for an enabled collision, the second for
// convex and mesh shapes whether enabled or not, so that stored geometry is valid before someone
// switches it on.
ValidationResult check_collision(const Json& components) {
    const Json& collision = lookup(components, "collision");
    const Json& shape = lookup(collision, "shape");
    if (detail::is_true(lookup(collision, "enabled"))) {
        if (!is_one_of(shape, kCollisionShapes)) return validation_failure("不正な衝突形状");
        if (is_text(shape, "mesh") && !is_static_body(components)) {
            return validation_failure("mesh colliderはstatic物体だけで使用できます");
        }
        // One of the four sources is enough to give the collider its dimensions. Null values do
        // not count as a source.
        if (!is_non_null(collision, "size") && !is_non_null(collision, "vertices") &&
            !is_non_null(components, "geometry") && !is_non_null(components, "model")) {
            return validation_failure("衝突寸法かgeometryが必要です");
        }
    }
    if (is_text(shape, "convex") || is_text(shape, "mesh")) {
        // Reads the vertices from the collision itself, so a convex or mesh shape needs them even
        // when the object has geometry or a model.
        if (auto r = validate_collision_shape(collision); !r) return r;
        if (is_text(shape, "mesh") && !is_static_body(components)) {
            return validation_failure("mesh colliderはstatic物体だけで使用できます");
        }
    }
    return validation_ok();
}

ValidationResult check_material(const Json& kind, const Json& components) {
    const Json& material = lookup(components, "material");
    // Runs before the preset is looked at, so a material without a preset is still checked.
    if (auto r = validate_pbr_material(kind, components, material); !r) return r;
    const Json& preset = lookup(material, "preset");
    if (!preset.is_string()) return validation_ok();
    if (!is_one_of(preset, kMaterialPresets)) {
        return validation_failure("未対応material: " + preset.get_ref<const std::string&>());
    }
    // Takes all the components rather than the material alone, unlike the preset test above.
    if (is_text(preset, "interior_mapping")) return validate_interior_mapping(components);
    return validation_ok();
}

ValidationResult check_physics(const Json& components) {
    const Json& physics = lookup(components, "physics");
    const Json& body_type = lookup(physics, "body_type");
    if (body_type.is_string() && !is_one_of(body_type, kBodyTypes)) return validation_failure("不正な物理種別です");
    for (const auto& coefficient : kPhysicsCoefficients) {
        // Coefficients are optional. One that is given must be a number in its range, for example
        // a friction of 12 fails against 0 to 10.
        if (!is_present(physics, coefficient.key)) continue;
        if (!detail::is_number_within(lookup(physics, coefficient.key), coefficient.low, coefficient.high)) {
            return validation_failure("不正な物理係数: " + std::string(coefficient.key));
        }
    }
    return validation_ok();
}

// Ties components to the kind of object: interior mapping needs a mesh, soundproofing a volume.
ValidationResult check_kind_rules(const Json& kind, const Json& components) {
    if (auto r = validate_rendering_component_kinds(kind, components); !r) return r;
    if (is_text(lookup(lookup(components, "material"), "preset"), "interior_mapping") && !is_text(kind, "mesh")) {
        return validation_failure("奥行き背景はmeshオブジェクトに設定してください");
    }
    if (is_present(components, "soundproof") && !is_text(kind, "volume")) {
        return validation_failure("遮音空間にはvolumeオブジェクトを使用してください");
    }
    return validation_ok();
}

}  // namespace

ValidationResult validate_component_rules(const Json& kind, const Json& components) {
    // Null components are valid as such, but the kind may still demand something, so its rules run
    // regardless.
    if (components.is_null()) return check_kind_rules(kind, components);
    if (!components.is_object()) return validation_failure("componentsは辞書です");

    if (auto r = validate_scattering(components); !r) return r;
    if (auto r = check_description(components); !r) return r;
    if (auto r = validate_audience(lookup(lookup(components, "visibility"), "audience")); !r) return r;
    if (auto r = check_soundproof(components); !r) return r;
    const Json& interaction = lookup(components, "interaction");
    if (is_present(interaction, "storable") && !lookup(interaction, "storable").is_boolean()) {
        return validation_failure("収納可能にはON/OFFを指定してください");
    }
    if (auto r = check_collision(components); !r) return r;
    if (auto r = check_material(kind, components); !r) return r;
    if (auto r = check_physics(components); !r) return r;
    const Json& collision = lookup(components, "collision");
    // Applies whether or not the collision is enabled, as this test stands outside
    // check_collision.
    if (is_present(collision, "size") && !detail::is_size3(lookup(collision, "size"), kMaxCollisionSizeMetres)) {
        return validation_failure("不正な衝突寸法です");
    }
    for (const std::string_view name : {"collision", "physics", "material"}) {
        const Json& component = lookup(components, name);
        // Null passes as an absent component, while a list, string or number in its place is
        // refused.
        if (!component.is_null() && !component.is_object()) {
            return validation_failure("不正なcomponent: " + std::string(name));
        }
    }
    return check_kind_rules(kind, components);
}

}  // namespace corvalen::validation
