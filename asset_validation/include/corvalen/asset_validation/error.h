#pragma once
// The failure value of every asset check.

#include <string>
#include <utility>

namespace corvalen::asset_validation {

// `code` is a snake_case text ("invalid_request", "invalid_archive",
// "export_forbidden" or "io_error"); `message` is the fixed Japanese text
// shown to the author. Callers pass both on unchanged.
struct AssetError {
    std::string code;
    std::string message;

    friend bool operator==(const AssetError&, const AssetError&) = default;
};

inline AssetError asset_error(std::string code, std::string message) {
    return AssetError{std::move(code), std::move(message)};
}

// The usual refusal of content or kind.
inline AssetError invalid_request(std::string message) {
    return asset_error("invalid_request", std::move(message));
}

}  // namespace corvalen::asset_validation
