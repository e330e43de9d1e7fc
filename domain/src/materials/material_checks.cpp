/*
 * Checks that the asset ids used for panorama backgrounds and material textures name images,
 * judged by a table of asset sources. The panorama check has three outcomes: a message on failure,
 * an empty optional where no panorama is set, or the accepted id. The texture check answers with a
 * message or, when nothing is wrong, with none. Without a table the kind checks let ids through,
 * while the panorama's shape and range rules still hold.
 */
#include "corvalen/domain/material_checks.h"

#include <cmath>

#include "corvalen/domain/lookup.h"
#include "corvalen/validation/asset_refs.h"

namespace corvalen::domain {

namespace {

// The checks hand these out as views, which stay valid because they point at literals.
constexpr std::string_view kPanoramaNeedsImage = "パノラマ背景の向きや明るさを指定するには画像が必要です";
constexpr std::string_view kPanoramaInvalidId = "パノラマ背景には有効な画像素材IDを指定してください";
constexpr std::string_view kPanoramaNotImage = "パノラマ背景には画像素材を選択してください";
constexpr std::string_view kPanoramaRotation = "パノラマ背景の向きは-360〜360度で指定してください";
constexpr std::string_view kPanoramaIntensity = "パノラマ背景の明るさは0以上10以下で指定してください";
constexpr std::string_view kDepthBackgroundNotImage = "奥行き背景には画像素材を選択してください。";
constexpr std::string_view kPbrTextureNotImage = "PBRテクスチャには画像素材を選択してください。";

// Integers and floats both convert; a number written as text does not count.
std::optional<double> as_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

}  // namespace

bool is_non_image_asset(const Json* sources, const Json& value) {
    // A value that is not text is no finding here; the panorama check refuses it by its own id
    // rule.
    if (sources == nullptr || !value.is_string()) return false;
    return validation::asset_kind_not_image(find_member(*sources, value.get_ref<const std::string&>()));
}

std::expected<std::optional<std::string>, std::string_view> check_panorama_background_with_sources(
    const Json& environment, const Json* sources) {
    if (!environment.is_object()) return std::optional<std::string>{};
    const Json* rotation = find_member(environment, "panorama_rotation_deg");
    const Json* intensity = find_member(environment, "panorama_intensity");
    const Json* asset = find_member(environment, "panorama_asset_id");
    if (asset == nullptr) {
        // Rotation or intensity has nothing to act on without an image, so either one alone is an
        // error, not an unset panorama.
        if (rotation != nullptr || intensity != nullptr) return std::unexpected(kPanoramaNeedsImage);
        return std::optional<std::string>{};
    }
    const auto id = as_text(*asset);
    // The length is counted in bytes, so a UTF-8 kana uses up three.
    if (!id || id->empty() || id->size() > kMaxPanoramaAssetIdBytes) return std::unexpected(kPanoramaInvalidId);
    if (is_non_image_asset(sources, *asset)) return std::unexpected(kPanoramaNotImage);
    if (rotation != nullptr) {
        const auto degrees = as_number(*rotation);
        // Written as a negated comparison so that NaN, which fails every ordering, is refused too.
        // The limit itself passes in both directions.
        if (!degrees || !(std::fabs(*degrees) <= kMaxPanoramaRotationDeg)) return std::unexpected(kPanoramaRotation);
    }
    if (intensity != nullptr) {
        const auto value = as_number(*intensity);
        if (!value || !(*value >= 0.0 && *value <= kMaxPanoramaIntensity)) return std::unexpected(kPanoramaIntensity);
    }
    return std::optional<std::string>(std::string(*id));
}

std::expected<std::optional<std::string>, std::string_view> check_panorama_background(const Json& environment,
                                                                                      const Json& state) {
    const Json* sources = find_member(state, "_asset_use_sources");
    if (sources != nullptr && !sources->is_object()) sources = nullptr;
    return check_panorama_background_with_sources(environment, sources);
}

bool any_non_image_texture(const Json& parameters, const Json* sources) {
    for (std::string_view key : kPbrTextureKeys) {
        const Json* value = find_member(parameters, key);
        if (value != nullptr && is_non_image_asset(sources, *value)) return true;
    }
    return false;
}

std::optional<std::string_view> check_material_textures(const Json& material, const Json* sources) {
    const Json* parameters = find_member(material, "parameters");
    if (parameters == nullptr || !parameters->is_object()) return std::nullopt;
    // Tested ahead of the PBR keys, so a material failing both gets the depth background's
    // message.
    if (as_text(member_or_null(material, "preset")) == "interior_mapping" &&
        is_non_image_asset(sources, member_or_null(*parameters, "texture_asset_id")))
        return kDepthBackgroundNotImage;
    if (any_non_image_texture(*parameters, sources)) return kPbrTextureNotImage;
    return std::nullopt;
}

}  // namespace corvalen::domain
