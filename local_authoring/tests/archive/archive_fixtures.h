/*
 * Builds ZIP bytes, world packages and asset records for the archive tests and runs shell commands
 * for them. build_raw_zip walks the entries once, writing local records to the output while
 * gathering the matching central records in a second string, then joins the two and closes with
 * the end record. Overrides in RawEntry and RawZipOptions bend single values on the way, so an
 * archive can contradict itself at a chosen spot.
 */
#pragma once
// Fixtures of the world archive tests: a raw ZIP builder whose every header
// field can be bent, a small valid world, and the outside tools (Info-ZIP,
// Python's zipfile) run on files the tests wrote.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include "../test_support.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/world_template.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {
// Lives in the namespace of LocalApiError so that argument-dependent lookup finds it and a failed
// comparison prints code and message.
inline std::ostream& operator<<(std::ostream& out, const LocalApiError& error) {
    return out << error.code << ": " << error.message;
}
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring::testing {

// A 1x1 RGBA PNG.
inline const std::string kPixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
    "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

// One entry to write. The defaults give a consistent stored file; the other values make the local
// and central records disagree or declare something the data is not.
struct RawEntry {
    std::string name;
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint16_t flags = 0;
    // The upper 16 bits hold the Unix mode, here a regular file with permissions 0644.
    std::uint32_t external = std::uint32_t{0100644} << 16;
    std::string central_extra;
    std::string local_extra;
    std::uint16_t version = 20;
    std::string local_name;  // empty: same as name
    // Zeroes the CRC and both sizes in the local header. A data descriptor follows the data when
    // flag bit 3 is set as well; without the bit the zeros stand alone.
    bool zero_local_sizes = false;
    std::int64_t compressed_size_delta = 0;  // added to the central and local compressed size
};

struct RawZipOptions {
    std::string comment;
    // Bytes placed between the last entry and the central directory. The recorded directory offset
    // counts them, so it stays correct.
    std::string gap_before_central;
    // Written after the comment and not counted in the comment length.
    std::string appended;
    std::int32_t entry_count_delta = 0;
};

inline RawEntry raw_entry(std::string name, std::string data, std::uint32_t external = std::uint32_t{0100644} << 16) {
    RawEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.external = external;
    return entry;
}

inline RawZipOptions zip_options(std::string comment, std::string gap) {
    RawZipOptions options;
    options.comment = std::move(comment);
    options.gap_before_central = std::move(gap);
    return options;
}

// ZIP numbers are little-endian. Bits above the low 16 are dropped, so 0x10000 is written as 0.
inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    // Negative window bits select a bare deflate stream without the zlib header and checksum,
    // which is the form ZIP method 8 holds.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole stream, so one deflate call with Z_FINISH can complete
    // it; the string is then cut to the bytes produced.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string build_raw_zip(const std::vector<RawEntry>& entries, const RawZipOptions& options = {}) {
    std::string out;
    std::string central;
    for (const RawEntry& e : entries) {
        // Data is compressed for method 8 alone. Another method number is declared in the headers
        // while the data goes in unchanged.
        const std::string stored = e.method == 8 ? deflate_raw(e.data) : e.data;
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                         static_cast<uInt>(e.data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The sum is signed so that a negative delta works: 70 stored bytes with a delta of -1 are
        // declared as 69, while 70 are still written.
        const auto compressed = static_cast<std::uint32_t>(static_cast<std::int64_t>(stored.size()) + e.compressed_size_delta);
        const std::string& local_name = e.local_name.empty() ? e.name : e.local_name;
        put32(out, 0x04034b50);
        put16(out, e.version);
        put16(out, e.flags);
        put16(out, e.method);
        put16(out, 0);
        // DOS date with day 1, month 1 (1 << 5) and year 0, which is 1 January 1980.
        put16(out, 0x21);
        put32(out, e.zero_local_sizes ? 0 : crc);
        put32(out, e.zero_local_sizes ? 0 : compressed);
        put32(out, e.zero_local_sizes ? 0 : static_cast<std::uint32_t>(e.data.size()));
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        put16(out, static_cast<std::uint32_t>(e.local_extra.size()));
        out += local_name;
        out += e.local_extra;
        out += stored;
        if (e.zero_local_sizes && (e.flags & 8) != 0) {
            put32(out, 0x08074b50);
            put32(out, crc);
            put32(out, compressed);
            put32(out, static_cast<std::uint32_t>(e.data.size()));
        }
        put32(central, 0x02014b50);
        // The high byte 3 names Unix as the creating system, which is what gives the upper half of
        // the external attributes its meaning as a file mode.
        put16(central, (3 << 8) | 20);
        put16(central, e.version);
        put16(central, e.flags);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, compressed);
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(e.central_extra.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.external);
        put32(central, offset);
        central += e.name;
        central += e.central_extra;
    }
    out += options.gap_before_central;
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // Signed again, so two entries with a delta of -1 are announced as one. Both counts of the end
    // record get the same value.
    const auto count = static_cast<std::uint32_t>(static_cast<std::int32_t>(entries.size()) + options.entry_count_delta);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, static_cast<std::uint32_t>(options.comment.size()));
    out += options.comment;
    out += options.appended;
    return out;
}

// The template document, with the floor object using asset "a" when asked.
inline Json world_document_using(const std::vector<std::string>& asset_ids) {
    Json document = default_world_document("empty");
    Json& objects = document["objects"];
    std::size_t i = 0;
    // Hands the ids to the objects other than the root in the order the document iterates them.
    // Ids beyond the number of such objects are dropped without notice.
    for (auto it = objects.begin(); it != objects.end() && i < asset_ids.size(); ++it) {
        if (Json(it.key()) == document["root_object_id"]) continue;
        (*it)["asset_id"] = asset_ids[i++];
    }
    return document;
}

inline Json world_package(const Json& document, std::string_view name = "World") {
    return Json{{"kind", "world"}, {"schema_version", "1.0.0"}, {"name", std::string(name)}, {"document", document}};
}

// Carries no size, hash or metadata; a test that needs a registered size adds it itself.
inline Json png_record(std::string_view id, std::string_view path) {
    return Json{{"id", std::string(id)},  {"name", "Pixel " + std::string(id)}, {"kind", "image"},
                {"mime_type", "image/png"}, {"path", std::string(path)},          {"status", "ready"}};
}

// Runs a shell command; gives its exit status.
inline int run_command(const std::string& command) {
    // std::system returns a wait status, not an exit code. A command ended by a signal gives -1,
    // which fails a comparison with 0.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and shell characters literal; the path itself must hold no single
// quote.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace corvalen::local_authoring::testing
