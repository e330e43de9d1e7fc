#pragma once
// The embedded-data rules of the model check over the typed document:
// loading buffers, and the range rules of buffer views and accessors.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "corvalen/asset_validation/error.h"
#include "gltf_document.h"

namespace corvalen::asset_validation {

std::expected<gltf::LoadedBuffers, AssetError> load_buffers(
    const gltf::Document& doc, std::optional<std::span<const std::uint8_t>> binary_chunk,
    std::uint64_t max_buffer_bytes, std::uint64_t max_data_uri_chars);

std::expected<void, AssetError> check_buffer_views(const gltf::Document& doc, const gltf::LoadedBuffers& buffers);

// The range and sparse rules of one accessor (not its element-count limit).
std::expected<void, AssetError> check_accessor_data(const gltf::Document& doc, const gltf::LoadedBuffers& buffers,
                                                    const gltf::Accessor& accessor);

}  // namespace corvalen::asset_validation
