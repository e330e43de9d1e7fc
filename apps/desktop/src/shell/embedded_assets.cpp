/*
 * Serves files compiled into the program, by path. The entries are a generated table of Brotli
 * data; a lookup binary-searches it and unpacks the match into a fresh buffer, so nothing is
 * cached between calls. Independently of the table, the content type is worked out from the path's
 * extension alone, without looking at the bytes.
 */
#include "corvalen/desktop/shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace corvalen::desktop::shell {

namespace generated {
// Must be sorted by path in string_view order, because find searches it by halves; an entry out of
// order could be missed.
extern const EmbeddedAsset kBuiltinAssetEntries[];
extern const std::size_t kBuiltinAssetCount;
}  // namespace generated

const EmbeddedAsset* EmbeddedAssetSet::find(std::string_view path) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                     [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    // lower_bound gives the first path not less than the one asked for, so a miss can land on a
    // neighbour: with "a.css" and "index.html", "b.js" lands on "index.html" and is turned down
    // here.
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSet::get(std::string_view path) const {
    const EmbeddedAsset* entry = find(path);
    if (entry == nullptr) return std::nullopt;
    std::vector<std::uint8_t> out(entry->size);
    // Goes in as the room in the buffer and comes back as the bytes written. Data longer than the
    // declared size makes the decoder fail, and shorter data is caught by the comparison, so a
    // caller gets the whole asset or nullopt, the same as for an unknown path.
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(entry->compressed.size(), entry->compressed.data(), &size, out.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != entry->size) {
        return std::nullopt;
    }
    return out;
}

const EmbeddedAssetSet& builtin_assets() {
    static const EmbeddedAssetSet set(
        std::span<const EmbeddedAsset>(generated::kBuiltinAssetEntries, generated::kBuiltinAssetCount));
    return set;
}

std::string_view content_type_for_path(std::string_view path) {
    // Keys are lower case and keep their dot, to match the extension as prepared below.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
        {".glb", "model/gltf-binary"},
        {".vrm", "model/gltf-binary"},
        {".vrma", "model/gltf-binary"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
    }};
    // Only the last path segment counts, so the dot in "v1.2/readme" is not taken for an
    // extension.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Runs from the last dot, dot included: "app.min.JS" gives ".JS", lowered to ".js". The lambda
    // takes unsigned char because tolower is undefined for negative values.
    std::string ext(name.substr(dot));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace corvalen::desktop::shell
