/*
 * Validates the geometry and material parameters of a plane shown with depth, returning the
 * message of the first rule that fails. Members are read through chained lookups that yield null
 * for a missing key or a non-object parent, so an absent required value fails its type or range
 * test without a separate check. Optional material members are tested only when their key exists.
 */
#include "corvalen/validation/interior_mapping.h"

#include "corvalen/validation/transform_audience.h"
#include "json_access.h"

namespace corvalen::validation {
namespace {

using detail::is_non_null;
using detail::is_present;
using detail::lookup;

constexpr double kMinDepthMetres = 0.001;
constexpr double kMaxDepthMetres = 1000;

}  // namespace

bool is_depth_background_size(const Json& size) {
    if (!size.is_array() || size.size() != 3) return false;
    // The third entry must equal 1 exactly: [2, 3, 1] and [2, 3, 1.0] pass, [2, 3, 0.5] fails.
    // is_number() has to come before number_of(), which converts without testing the type.
    return detail::is_number_within(size[0], kMinDepthMetres, kMaxDepthMetres) &&
           detail::is_number_within(size[1], kMinDepthMetres, kMaxDepthMetres) && size[2].is_number() &&
           detail::number_of(size[2]) == 1.0;
}

ValidationResult validate_interior_mapping(const Json& components) {
    const Json& geometry = lookup(components, "geometry");
    // An explicit null for a model or asset member counts as not given; any other value is
    // refused.
    if (!detail::is_text(lookup(geometry, "primitive"), "plane") || is_non_null(components, "model") ||
        is_non_null(geometry, "asset_id") || is_non_null(geometry, "asset_ref") || is_non_null(geometry, "asset")) {
        return validation_failure("奥行き背景にはモデル素材を指定せず、平面の形状を使用してください");
    }
    if (!is_depth_background_size(lookup(geometry, "size"))) {
        return validation_failure(
            "奥行き背景のsizeは[幅, 高さ, 1]です。幅と高さは0.001〜1000mで指定してください");
    }
    const Json& parameters = lookup(lookup(components, "material"), "parameters");
    const Json& layout = lookup(parameters, "layout");
    if (!detail::is_text(layout, "back_wall") && !detail::is_text(layout, "atlas_3x2")) {
        return validation_failure("奥行き背景の画像の配置にはback_wallかatlas_3x2を指定してください");
    }
    if (!detail::is_number_within(lookup(parameters, "depth_m"), kMinDepthMetres, kMaxDepthMetres)) {
        return validation_failure("奥行き背景の奥行きは0.001〜1000mで指定してください");
    }
    if (is_present(parameters, "base_color") && !is_hex_color(lookup(parameters, "base_color"))) {
        return validation_failure("奥行き背景の色は#rrggbb形式で指定してください");
    }
    // Unlike the model members above, a null here counts as present and fails the text test, so
    // the key must be left out when there is no image.
    if (is_present(parameters, "texture_asset_id") && !detail::is_asset_id_text(lookup(parameters, "texture_asset_id"))) {
        return validation_failure("奥行き背景の画像には有効な素材IDを指定してください");
    }
    return validation_ok();
}

}  // namespace corvalen::validation
