#pragma once
// Asset images in Markdown texts (handout bodies and every member named
// `body`). An asset image's destination is an asset URL: "asset://"
// followed by the percent-encoded asset id.
//
// Markdown is read as CommonMark with every extension off. None of these
// operations fails: malformed Markdown and destinations that are not asset
// URLs simply contribute nothing.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvalen::validation {

// Longest asset id carried by an asset URL, in UTF-8 bytes after decoding.
inline constexpr std::size_t kMaxImageAssetIdBytes = 200;

// Asset ids, each once, in ascending byte order.
using AssetIdSet = std::set<std::string, std::less<>>;
// Old asset id to new asset id, matched byte for byte.
using AssetIdMapping = std::map<std::string, std::string, std::less<>>;

// The asset id an image destination (escapes and entities already resolved)
// names, or nothing when it is not an asset URL with a valid id.
std::optional<std::string> asset_id_from_url(std::string_view destination);

// Unreserved bytes (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes %XX.
std::string percent_encode(std::string_view asset_id);

// The asset ids that the text shows as top-level images.
AssetIdSet collect_markdown_image_urls(std::string_view markdown);

// Rewrites every top-level asset image whose id the mapping holds into an
// inline image pointing at the new id; every other byte is kept as it is.
std::string process_handout_markdown(std::string_view markdown, const AssetIdMapping& mapping);

}  // namespace corvalen::validation
