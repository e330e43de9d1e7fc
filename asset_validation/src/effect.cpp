/*
 * Checks an effect package by handing its bytes, with an image check to call, to the checker in
 * the effect namespace.
 */
#include "corvalen/asset_validation/effect.h"

#include "corvalen/asset_validation/image.h"
#include "effect/package.h"

namespace corvalen::asset_validation {
namespace {

// Gives the span overload of validate_image a single address.
std::expected<Json, AssetError> check_image(std::span<const std::uint8_t> bytes) { return validate_image(bytes); }

}  // namespace

std::expected<Json, AssetError> validate_effect_package(std::span<const std::uint8_t> bytes) {
    return effect::validate_effect_package_with(bytes, &check_image);
}

}  // namespace corvalen::asset_validation
