#pragma once
// The front end compiled into the executable: every file of the built web
// folder and the published schema documents, each Brotli-compressed, keyed
// by its path from the front-end root with a leading "/" ("/desktop.html",
// "/schema/world-document.json"). A build step writes the table; the data is
// read-only and an entry is decompressed only when it is asked for, into a
// fresh buffer, so any thread may read it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvalen::desktop::shell {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // decompressed
};

class EmbeddedAssetSet {
public:
    // Entries sorted by path (byte order), as the build step writes them.
    explicit EmbeddedAssetSet(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    std::span<const EmbeddedAsset> entries() const { return entries_; }
    const EmbeddedAsset* find(std::string_view path) const;
    // The decompressed content of an exact key; nothing for an unknown key
    // or an entry whose data does not decompress to its recorded size.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

private:
    std::span<const EmbeddedAsset> entries_;
};

// The set built into this executable.
const EmbeddedAssetSet& builtin_assets();

// The MIME type a page file is served with, from its extension.
std::string_view content_type_for_path(std::string_view path);

}  // namespace corvalen::desktop::shell
