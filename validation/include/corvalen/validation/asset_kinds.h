#pragma once
// Which MIME types each asset kind accepts, the file extension an asset gets,
// and which entry names a world ZIP archive may hold.

#include <cstddef>
#include <string_view>

namespace corvalen::validation {

inline constexpr std::string_view kEffectPackageMime = "application/vnd.corvalen.effect+zip";
inline constexpr std::string_view kEffectPackageExtension = "cveffect";

// Longest file name below "assets/" in a world ZIP, in bytes.
inline constexpr std::size_t kMaxAssetFileNameBytes = 200;

// MIME types are compared whole, exactly and case-sensitively (no parameters
// are stripped). An unknown kind accepts nothing.
bool asset_kind_accepts_mime(std::string_view kind, std::string_view mime);

// The extension, without a dot, for an asset of that kind and MIME type;
// "bin" for any type without its own.
std::string_view asset_file_extension(std::string_view kind, std::string_view mime);

// "assets/" followed by a file name of 1 to 200 bytes made of ASCII letters,
// digits, "-", "." and "_", other than "." and "..". No subfolders.
bool is_asset_entry_path(std::string_view entry_name);

// "manifest.json", "world.json", or an asset entry path.
bool is_allowed_archive_entry(std::string_view entry_name);

}  // namespace corvalen::validation
