/*
 * Copies the given code and message views into the strings an AssetError owns, so neither view
 * must outlive the call.
 */
#include "corvalen/asset_validation/asset_error.h"

namespace corvalen::asset_validation {

AssetError asset_error(std::string_view code, std::string_view message) {
    return AssetError{std::string(code), std::string(message)};
}

AssetError invalid_asset_request(std::string_view message) {
    return asset_error("invalid_request", message);
}

}  // namespace corvalen::asset_validation
