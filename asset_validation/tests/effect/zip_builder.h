/*
 * Writes ZIP archives in memory, well formed by default and wrong only where a test asks for it.
 * build_zip makes one pass over the entries, appending local headers and data to the output while
 * collecting the central directory in a second buffer, then adds the directory, the optional ZIP64
 * records and the end record. Unset optional fields are computed from the real data; set ones are
 * written as given, without adjusting anything else.
 */
#pragma once
// A small ZIP writer for tests: every field the archive reader looks at can
// be set, so each test damages exactly one thing.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::asset_validation::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// data holds the uncompressed content even when deflate is set. disk_start, unix_mode and
// signature reach only the central directory; flags, method, crc and declared_size go into both
// headers.
struct ZipEntry {
    std::string name;
    Bytes data;
    bool deflate = false;
    std::optional<std::uint32_t> declared_size;  // uncompressed size written in both headers
    std::optional<std::uint32_t> crc;
    std::uint16_t flags = 0;
    // Changes the label only: the bytes are compressed or not according to deflate.
    std::optional<std::uint16_t> method;
    std::optional<std::uint16_t> unix_mode;  // default 0100644, or 040755 for names ending in "/"
    std::uint16_t disk_start = 0;
    std::uint32_t signature = 0x02014B50;
};

struct ZipSpec {
    std::vector<ZipEntry> entries;
    std::string comment;
    // Replaces the written length, while the comment itself is still written in full.
    std::optional<std::uint16_t> comment_length;
    std::optional<std::uint16_t> entries_here;
    std::optional<std::uint16_t> total_entries;
    std::uint16_t this_disk = 0;
    bool zip64_end_records = false;
    Bytes trailing;  // bytes after the end record
};

// Little-endian, low 16 bits only; higher bits are dropped silently.
inline void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(Bytes& out, std::uint32_t v) {
    // Low half first: 0x04034B50 becomes the bytes 50 4B 03 04.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(Bytes& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}
inline void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

inline Bytes raw_deflate(const Bytes& data) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream without the zlib header and checksum, as ZIP
    // method 8 requires.
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so one deflate call with Z_FINISH can complete the
    // stream.
    Bytes out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

inline std::uint32_t crc_of(const Bytes& data) {
    return static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

inline Bytes build_zip(const ZipSpec& spec) {
    Bytes out;
    Bytes directory;
    for (const ZipEntry& e : spec.entries) {
        const Bytes stored = e.deflate ? raw_deflate(e.data) : e.data;
        const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
        // ZIP defines the checksum over the uncompressed data, so it comes from e.data, not
        // stored.
        const std::uint32_t crc = e.crc.value_or(crc_of(e.data));
        const std::uint32_t size = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        const std::uint16_t mode = e.unix_mode.value_or(e.name.ends_with('/') ? 040755 : 0100644);
        // Taken before the local header is written, because the directory entry must point at that
        // header.
        const auto offset = static_cast<std::uint32_t>(out.size());

        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, method);
        put16(out, 0);
        // A DOS date with month 1 and day 1; an all-zero date would have neither.
        put16(out, 0x21);
        put32(out, crc);
        // The compressed size is always the real one; only the uncompressed size can be
        // overridden.
        put32(out, static_cast<std::uint32_t>(stored.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        append(out, e.name);
        out.insert(out.end(), stored.begin(), stored.end());

        put32(directory, e.signature);
        put16(directory, (3 << 8) | 20);  // made on Unix
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(stored.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, e.disk_start);
        put16(directory, 0);
        // The Unix mode sits in the upper half of the external attributes, so 0100644 becomes
        // 0x81A40000.
        put32(directory, static_cast<std::uint32_t>(mode) << 16);
        put32(directory, offset);
        append(directory, e.name);
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    const auto count = static_cast<std::uint16_t>(spec.entries.size());
    if (spec.zip64_end_records) {
        // Saved for the locator below, which must point back at the start of this record.
        const auto zip64_at = out.size();
        put32(out, 0x06064B50);
        // Counts the bytes after this field: 4 for versions, 8 for disk numbers and 32 for the
        // four 64-bit values.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directory.size());
        put64(out, directory_offset);
        put32(out, 0x07064B50);
        put32(out, 0);
        put64(out, zip64_at);
        put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, spec.this_disk);
    put16(out, 0);
    put16(out, spec.entries_here.value_or(count));
    put16(out, spec.total_entries.value_or(count));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, spec.comment_length.value_or(static_cast<std::uint16_t>(spec.comment.size())));
    append(out, spec.comment);
    // Not included in the comment length, so the archive no longer ends where its end record says.
    out.insert(out.end(), spec.trailing.begin(), spec.trailing.end());
    return out;
}

inline ZipEntry file_entry(std::string name, std::string_view content, bool deflate = false) {
    ZipEntry e;
    e.name = std::move(name);
    e.data = to_bytes(content);
    e.deflate = deflate;
    return e;
}

inline Bytes zip_of(std::vector<ZipEntry> entries) {
    ZipSpec spec;
    spec.entries = std::move(entries);
    return build_zip(spec);
}

}  // namespace corvalen::asset_validation::testing
