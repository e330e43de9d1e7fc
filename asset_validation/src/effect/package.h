#pragma once
// The package check with its image check passed in, so that tests can run
// the manifest rules with a stand-in decoder.

#include <expected>
#include <optional>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "effect/archive.h"
#include "effect/definition.h"
#include "effect/textures.h"

namespace corvalen::asset_validation::effect {

inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::size_t kMaxLicenseBytes = 65536;
inline constexpr std::size_t kMaxEffectNameBytes = 200;
inline constexpr std::uint64_t kMaxDefaultDurationMs = 86'400'000;  // 24 hours
inline constexpr std::size_t kMaxEffectTextures = 8;

struct ResolvedEntry {
    std::string_view name;
    const Bytes& bytes;
};

// A manifest reference (none when the member is missing) resolved to the
// archive entry of exactly that name, which is then counted as referenced.
std::expected<ResolvedEntry, AssetError> resolve_effect_reference(const Json* reference,
                                                                  const EffectArchive& archive,
                                                                  NameSet& referenced_files);

std::expected<Json, AssetError> validate_effect_package_with(ByteView bytes, ImageCheck check_image);

}  // namespace corvalen::asset_validation::effect
