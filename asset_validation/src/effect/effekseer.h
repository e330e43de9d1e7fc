#pragma once
// Effekseer packages (.efkpkg) of world effects: a nested ZIP whose
// metafile.json declares one effect and every resource it uses, and whose
// effect binary may reference nothing outside the package.

#include <cstdint>
#include <expected>

#include "corvalen/asset_validation/error.h"
#include "corvalen/protocol/json.h"
#include "effect/archive.h"
#include "effect/textures.h"

namespace corvalen::asset_validation::effect {

inline constexpr std::size_t kMaxMetafileBytes = 65536;
// The package archive holds at most 128 entries, one of them the metafile.
inline constexpr std::size_t kMaxEffekseerFiles = 127;
inline constexpr std::size_t kMaxEffekseerDependencies = 127;
// The newest binary version the front end's runtime (1.80.8) plays.
inline constexpr std::uint32_t kMaxEffekseerBinaryVersion = 1808;
inline constexpr std::uint32_t kMaxEffekseerPathsPerTable = 128;
// UTF-16 code units of one path, terminating zero included.
inline constexpr std::uint32_t kMaxEffekseerPathUnits = 1024;

// Reads the package under the caller's expansion budget and checks the
// metafile, each declared resource and the effect binary's references.
// Image failures pass through unchanged; everything else carries the effect
// prefix.
std::expected<void, AssetError> validate_effekseer_package(ByteView bytes, std::uint64_t& budget,
                                                           std::uint64_t& decoded_total, ImageCheck check_image);

// Scans the "Effect" resource (an "EFKE" container or a bare "SKFE" binary)
// for its path tables; each path must name a declared file of the package.
std::expected<void, AssetError> parse_effekseer_binary(ByteView bytes, const Json& files,
                                                       const EffectArchive& archive);

}  // namespace corvalen::asset_validation::effect
