#pragma once
// Reading of effect package archives (the package itself and the Effekseer
// package inside a world effect), with the limits that make an untrusted
// upload safe to expand, and the two helpers every effect check shares.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/asset_validation/error.h"

namespace corvalen::asset_validation::effect {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Entry name to decompressed bytes, file entries only, in byte order of the
// name.
using EffectArchive = std::map<std::string, Bytes>;

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// An end-of-central-directory record without comment is 22 bytes; nothing
// shorter can be a ZIP. The upper bound keeps the whole upload in memory
// cheap.
inline constexpr std::size_t kMinEffectZipBytes = 22;
inline constexpr std::size_t kMaxEffectZipBytes = 64 * kMiB;
// An effect needs a manifest, a licence and a handful of files; 128 entries
// bound the per-entry work of both passes.
inline constexpr std::uint32_t kMaxEffectZipEntries = 128;
// 128 headers with long names fit easily; the bound keeps the walk small.
inline constexpr std::uint32_t kMaxCentralDirectoryBytes = 131072;
// No single file of an effect needs more; bounds the memory of one entry.
inline constexpr std::uint64_t kMaxEffectEntryBytes = 16 * kMiB;
// What the package and its nested Effekseer package may expand to together.
inline constexpr std::uint64_t kEffectExpansionBudget = 64 * kMiB;
// Reference and entry names: long enough for nested folders, short enough to
// show in the editor.
inline constexpr std::size_t kMaxPackagePathBytes = 240;

inline constexpr std::string_view kEffectErrorPrefix = "エフェクト素材: ";
inline constexpr std::string_view kArchiveRuleText =
    "安全な相対パスの通常ファイルだけを同梱してください（128件・各16MiB・展開合計64MiBまで）。";

// "invalid_request" with "エフェクト素材: " in front of `text`.
AssetError effect_package_error(std::string_view text);

// A relative '/'-separated path of 1 to 240 bytes: no leading "/", no empty,
// "." or ".." part, no control characters (C0, DEL, C1) and none of
// # % : ? \. Text that is not UTF-8 is never safe.
bool is_safe_package_path(std::string_view text);

// Walks the central directory (bounding counts, sizes, names and the total
// expansion, which is taken from `budget`) before a ZIP reader inflates
// anything, then extracts and compares the reader's view with the walk.
std::expected<EffectArchive, AssetError> read_effect_zip(ByteView bytes, std::uint64_t& budget);

// The bytes of an entry as text, for the checks that read entries as UTF-8.
inline std::string_view as_text(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace corvalen::asset_validation::effect
