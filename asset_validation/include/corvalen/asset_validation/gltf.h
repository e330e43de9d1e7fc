#pragma once
// glTF container rules: how a GLB or glTF JSON file is opened, how embedded
// data URIs are read, and which file names a glTF dependency may have.
// A model must be self-contained, so nothing here ever opens another file or
// address: buffers and images come from the GLB binary chunk or from base64
// "data:" URIs.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

struct GltfContainer {
    Json json;
    // The GLB binary chunk, when there is one. It points into the bytes given
    // to parse_gltf_container, which must outlive it.
    std::optional<std::span<const std::uint8_t>> binary_chunk;
};

// A file of at least 4 bytes beginning with "glTF" is read as a GLB (header,
// JSON chunk, optional binary chunk); anything else as glTF JSON text. Only
// the container and the JSON syntax are checked here.
std::expected<GltfContainer, AssetError> parse_gltf_container(std::span<const std::uint8_t> bytes);

// The base64 text of a "data:...;base64," URI of at most `max_chars` bytes.
std::expected<std::string_view, AssetError> data_uri_payload(std::string_view uri, std::uint64_t max_chars);

// data_uri_payload, then strict base64 decoding.
std::expected<std::vector<std::uint8_t>, AssetError> decode_data_uri(std::string_view uri,
                                                                     std::uint64_t max_chars);

// A dependency file name must be relative: 1 to 1024 bytes, not beginning
// with "/" or "\", and free of ":", "?", "#" and the zero byte.
inline constexpr std::size_t kMaxDependencyFileNameBytes = 1024;
std::expected<void, AssetError> check_dependency_file_name(std::string_view name);

}  // namespace corvalen::asset_validation
