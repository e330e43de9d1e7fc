#pragma once
// The asset validation entry, and the check of whether an asset file on disk
// may travel inside a world ZIP.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::asset_validation {

// The largest asset of any kind; the whole content is held in memory.
inline constexpr std::uint64_t kMaxAssetBytes = 100'663'296;  // 96 MiB
// Motion files are loaded whole by every participant's client.
inline constexpr std::uint64_t kMaxMotionBytes = 16'777'216;  // 16 MiB
inline constexpr std::uint64_t kMaxMotionDurationMs = 300'000;  // five minutes

// Validates `bytes` against the record's `kind` ("image", "texture",
// "character_image", "audio", "effect", "model", "avatar_model",
// "avatar_motion" or "gltf_dependency") and returns the metadata of the
// content. Pure and thread-safe.
std::expected<Json, AssetError> validate_asset(const Json& asset, std::span<const std::uint8_t> bytes);

// Whether a world ZIP may carry the file at `path`: exactly `expected_size`
// bytes that did not change while read, a self-contained glTF for model
// kinds, content accepted by validate_asset, a declared kind and MIME type
// that fit each other and the content, and a licence that allows
// redistribution and matches the record. A symbolic link at `path` is
// refused rather than followed, and a FIFO or device is never waited on.
// Returns the metadata of validate_asset.
std::expected<Json, AssetError> check_portable_asset(const std::filesystem::path& path, const Json& asset,
                                                     std::uint64_t expected_size);

// The same for `relative_path` ('/'-separated normal components) inside
// `assets_root`: every component is opened without following symbolic
// links, so the file read always lies inside that folder.
std::expected<Json, AssetError> check_portable_asset_in(const std::filesystem::path& assets_root,
                                                        std::string_view relative_path, const Json& asset,
                                                        std::uint64_t expected_size);

// The same for a file the caller has read whole from the open file
// `read_fd`, so that an export reads each asset once: `bytes` are its
// content, and the file at `relative_path` (opened as above) must be that
// same file, of that size.
std::expected<Json, AssetError> check_portable_asset_read(const std::filesystem::path& assets_root,
                                                          std::string_view relative_path, const Json& asset,
                                                          int read_fd, std::span<const std::uint8_t> bytes);

// The same checks on content the caller holds whole, for a file it read
// itself (the world ZIP import's staged assets, read through its own file
// system): everything but the look at the file on disk.
std::expected<Json, AssetError> check_portable_content(const Json& asset, std::span<const std::uint8_t> bytes);

// The MIME aliases folded before declared and detected types are compared
// ("audio/mp3" -> "audio/mpeg", "application/json" -> "model/gltf+json",
// ...); any other text is returned unchanged.
std::string_view canonical_mime_type(std::string_view mime_type);

}  // namespace corvalen::asset_validation
