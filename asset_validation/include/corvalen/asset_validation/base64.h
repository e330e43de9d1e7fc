#pragma once
// Strict Base64, for data that must have exactly one spelling: the data
// URIs of glTF files and the images the capture page hands back.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalen::asset_validation {

// Standard base64 (RFC 4648 alphabet) with the canonical "=" padding
// required, no whitespace and no non-zero trailing bits.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace corvalen::asset_validation
