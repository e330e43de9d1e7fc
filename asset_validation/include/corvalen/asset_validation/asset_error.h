#pragma once
// The failure value of every asset check.

#include <string>
#include <string_view>

namespace corvalen::asset_validation {

// `code` is one of "invalid_request", "invalid_archive", "export_forbidden"
// or "io_error"; `message` is the Japanese text shown to the author. Callers
// pass both on unchanged.
struct AssetError {
    std::string code;
    std::string message;

    bool operator==(const AssetError&) const = default;
};

AssetError asset_error(std::string_view code, std::string_view message);

// The code "invalid_request" with the given message.
AssetError invalid_asset_request(std::string_view message);

}  // namespace corvalen::asset_validation
