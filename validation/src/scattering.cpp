/*
 * Checks the subsurface, volumetric fog and rain entries of one object's components and returns
 * the first broken rule as a failure. validate_scattering judges the content of these entries,
 * while validate_rendering_component_kinds judges whether the object may carry them; neither calls
 * the other, so a caller that wants both rules must call both. Fog and rain finish in the same
 * exclusivity check, which looks at their sibling components. No state is kept between calls.
 */
#include "corvalen/validation/scattering.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <string>

#include "corvalen/validation/transform_audience.h"
#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_non_null;
using detail::is_present;
using detail::lookup;

// Object keys are unique, so an equal count plus every name found leaves no room for an unknown
// member. This holds only while names has no duplicates. With five expected names, a sixth member
// fails on the count and a misspelled one fails in the loop.
template <std::size_t N>
bool has_exactly_members(const Json& value, const std::array<std::string_view, N>& names) {
    // The object test matters because an array of N entries also has size N.
    if (!value.is_object() || value.size() != N) return false;
    for (const auto name : names) {
        if (!is_present(value, name)) return false;
    }
    return true;
}

ValidationResult settings_failure(std::string_view label) {
    return validation_failure(std::string(label) + "の設定項目が不正です");
}

ValidationResult check_volume_size(const Json& component, std::string_view label) {
    // The message below spells out the upper limit, so it has to change together with
    // kMaxVolumeEdgeMetres.
    if (!detail::is_size3(lookup(component, "size"), kMaxVolumeEdgeMetres)) {
        return validation_failure(std::string(label) + "の寸法は0より大きく1000以下の数値を3つ指定してください");
    }
    return validation_ok();
}

ValidationResult check_subsurface(const Json& subsurface) {
    constexpr std::array<std::string_view, 1> kSubsurfaceMembers = {"materials"};
    constexpr std::array<std::string_view, 5> kEntryMembers = {"index", "enabled", "color", "strength", "thickness"};
    if (!has_exactly_members(subsurface, kSubsurfaceMembers)) return settings_failure("SSS");
    const Json& materials = lookup(subsurface, "materials");
    // An empty array passes: the loop below then has nothing to check.
    if (!materials.is_array() || materials.size() > kMaxSubsurfaceMaterials) {
        return validation_failure("SSSの材質設定は64件以内の配列にしてください");
    }
    // One bit per allowed index, so a repeated index is found without comparing entries to each
    // other.
    std::bitset<kSubsurfaceIndexCount> seen;
    for (const auto& entry : materials) {
        if (!has_exactly_members(entry, kEntryMembers)) return settings_failure("SSSの材質");
        const Json& index = lookup(entry, "index");
        // The integer test short-circuits, so get is never reached for a string or null, where it
        // would throw. The range test also guarantees that slot fits the bitset, whose test and
        // set throw when out of range.
        if (!detail::is_non_negative_integer(index) || index.get<std::uint64_t>() >= kSubsurfaceIndexCount) {
            return validation_failure("SSSの材質番号は0から255の整数にしてください");
        }
        const auto slot = static_cast<std::size_t>(index.get<std::uint64_t>());
        if (seen.test(slot)) return validation_failure("SSSの材質番号が重複しています");
        seen.set(slot);
        if (!lookup(entry, "enabled").is_boolean()) {
            return validation_failure("SSSの有効設定にはON/OFFを指定してください");
        }
        if (!is_hex_color(lookup(entry, "color"))) return validation_failure("SSSの色には#rrggbb形式を指定してください");
        if (!detail::is_number_within(lookup(entry, "strength"), 0, 1) ||
            !detail::is_number_within(lookup(entry, "thickness"), 0, 1)) {
            return validation_failure("SSSの強さと厚みは0から1の数値にしてください");
        }
    }
    return validation_ok();
}

// Takes the whole components object rather than just the fog, because the last step needs the
// siblings. Errors in the fog's own fields are therefore reported before a conflict with another
// component.
ValidationResult check_fog(const Json& components) {
    constexpr std::array<std::string_view, 5> kFogMembers = {"enabled", "size", "color", "density", "anisotropy"};
    const Json& fog = lookup(components, "volumetric_fog");
    if (!has_exactly_members(fog, kFogMembers)) return settings_failure("ボリューム霧");
    if (!lookup(fog, "enabled").is_boolean()) {
        return validation_failure("ボリューム霧の有効設定にはON/OFFを指定してください");
    }
    if (auto r = check_volume_size(fog, "ボリューム霧"); !r) return r;
    if (!is_hex_color(lookup(fog, "color"))) return validation_failure("ボリューム霧の色には#rrggbb形式を指定してください");
    if (!detail::is_number_within(lookup(fog, "density"), 0, 2)) {
        return validation_failure("ボリューム霧の密度は0から2の数値にしてください");
    }
    if (!detail::is_number_within(lookup(fog, "anisotropy"), -0.9, 0.9)) {
        return validation_failure("ボリューム霧の散乱方向は-0.9から0.9の数値にしてください");
    }
    return check_volume_component_exclusive(components, "ボリューム霧");
}

ValidationResult check_rain(const Json& components) {
    constexpr std::array<std::string_view, 2> kRainMembers = {"intensity", "size"};
    const Json& rain = lookup(components, "rain");
    if (!has_exactly_members(rain, kRainMembers)) return settings_failure("雨");
    if (auto r = check_volume_size(rain, "雨"); !r) return r;
    if (!detail::is_number_within(lookup(rain, "intensity"), 0, 1)) {
        return validation_failure("雨の強さは0から1の数値にしてください");
    }
    // The pair is refused on the rain side alone. That is enough because validate_scattering runs
    // this check whenever rain is present, and the shared exclusivity check covers neither fog nor
    // rain.
    if (is_present(components, "volumetric_fog")) {
        return validation_failure("雨とボリューム霧は別のオブジェクトに設定してください");
    }
    return check_volume_component_exclusive(components, "雨");
}

}  // namespace

// Geometry, model, light, soundproof and effect conflict by being non-null, whatever they contain.
// Collision and physics conflict by value: a collision that is not enabled, or a body_type other
// than dynamic, may stay beside the volume. The label names the component the caller is checking,
// so one message serves both.
ValidationResult check_volume_component_exclusive(const Json& components, std::string_view label) {
    const bool conflict = is_non_null(components, "geometry") || is_non_null(components, "model") ||
                          is_non_null(components, "light") || is_non_null(components, "soundproof") ||
                          is_non_null(components, "effect") ||
                          detail::is_true(lookup(lookup(components, "collision"), "enabled")) ||
                          detail::is_text(lookup(lookup(components, "physics"), "body_type"), "dynamic");
    if (conflict) {
        return validation_failure(std::string(label) + "は形状・光源・遮音・エフェクト・衝突・物理運動と併用できません");
    }
    return validation_ok();
}

ValidationResult validate_scattering(const Json& components) {
    // Components that are not an object are accepted here, so this function does not vouch for
    // their shape.
    if (!components.is_object() || components.empty()) return validation_ok();
    if (is_present(components, "subsurface")) {
        if (auto r = check_subsurface(lookup(components, "subsurface")); !r) return r;
    }
    // With both fog and rain present, a valid fog passes here and the combination is then refused
    // by check_rain.
    if (is_present(components, "volumetric_fog")) {
        if (auto r = check_fog(components); !r) return r;
    }
    if (is_present(components, "rain")) {
        if (auto r = check_rain(components); !r) return r;
    }
    return validation_ok();
}

ValidationResult validate_rendering_component_kinds(const Json& kind, const Json& components) {
    if (!components.is_object() || components.empty()) return validation_ok();
    // Subsurface is accepted on any one of three grounds: kind mesh, a non-null model or a
    // non-null geometry. An object of kind volume with a geometry passes this test, while the same
    // object with geometry set to null fails.
    if (is_present(components, "subsurface") && !detail::is_text(kind, "mesh") &&
        !is_non_null(components, "model") && !is_non_null(components, "geometry")) {
        return validation_failure("SSSはメッシュまたはモデルに設定してください");
    }
    if (is_present(components, "volumetric_fog") && !detail::is_text(kind, "volume")) {
        return validation_failure("ボリューム霧にはvolumeオブジェクトを使用してください");
    }
    if (is_present(components, "rain") && !detail::is_text(kind, "volume")) {
        return validation_failure("雨にはvolumeオブジェクトを使用してください");
    }
    return validation_ok();
}

}  // namespace corvalen::validation
