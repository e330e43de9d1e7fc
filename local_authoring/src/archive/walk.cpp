// The walk of a world ZIP's raw structure: end record, every central header
// and its local header, names, sizes, extra fields and byte ranges. It runs
// before any ZIP reader sees the file, so the reader only ever meets the
// plain subset a world ZIP may use.

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <vector>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/files/error_text.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/protocol/utf8.h"
#include "corvalen/protocol/zip_records.h"
#include "corvalen/validation/asset_kinds.h"
#include "zip_reader_text.h"

namespace corvalen::local_authoring {
namespace {

using archive_detail::archive_error;
using archive_detail::zip_read_failure;

// Readers of a newer ZIP version may meet features this walk does not know.
constexpr std::uint16_t kHighestVersionNeeded = 44;
// Every Unix file type but the regular file sets one of these bits; an
// entry without a type (not made on Unix) passes.
constexpr std::uint16_t kNonRegularTypeBits = 0070000;
// Tested beside the Unix type bits, because an entry that carries no Unix mode can still mark
// itself as a directory here.
constexpr std::uint32_t kDosDirectoryAttribute = 0x10;

// Exactly `size` bytes at `offset`; a short read is a failure of its own.
std::expected<void, LocalApiError> read_exact(FileSystem& fs, int fd, std::uint64_t offset, void* buffer,
                                              std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // One read may return fewer bytes than asked, so both the buffer and the file offset advance
    // by what has arrived. A size of 0 succeeds without reading, as happens for an empty extra
    // field.
    while (done < size) {
        const auto n = fs.read_at(fd, bytes + done, size - done, offset + done);
        if (!n) {
            // An interrupted read has moved nothing: `done` is unchanged and the same piece is
            // asked for again.
            if (n.error().value() == EINTR) continue;
            return std::unexpected(zip_read_failure(files::os_error_text(n.error().value())));
        }
        if (*n == 0) return std::unexpected(zip_read_failure(archive_detail::zip_reader_text(ZIP_ER_EOF, 0, "")));
        done += *n;
    }
    return {};
}

// Half-open span of one entry, from its local header up to the end of its compressed data. The
// defaulted comparison orders by start and then by end, which the overlap check needs.
struct Range {
    std::uint64_t start;
    std::uint64_t end;
    auto operator<=>(const Range&) const = default;
};

}  // namespace

// Used for the extra bytes of both central and local headers. The loop relies on read_extra_field
// to move `at` past each field, since nothing else here does; empty input passes.
std::expected<void, LocalApiError> check_extra_fields(std::string_view bytes) {
    const zip::ByteView extra(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::size_t at = 0;
    while (at < extra.size()) {
        auto field = zip::read_extra_field(extra, at);
        if (!field && field.error() == zip::ExtraFieldFault::truncated_header) {
            return std::unexpected(archive_error("ZIP拡張情報が不正です。"));
        }
        // Faults other than a truncated header share this error with the refused field IDs.
        // `!field` must stay first, because the later tests read the field's value.
        if (!field || field->id == zip::kZip64ExtraId || field->id == zip::kStrongEncryptionExtraId ||
            field->id == zip::kAesExtraId) {
            return std::unexpected(archive_error("ZIP64や暗号化されたZIPには対応していません。"));
        }
    }
    return {};
}

// Compares declarations only: no entry is decompressed and no CRC is computed over data. On
// success it returns the number of entries.
std::expected<std::uint32_t, LocalApiError> check_zip_structure(int fd, FileSystem& fs) {
    const auto info = fs.stat_fd(fd);
    if (!info) return std::unexpected(io_error_to_api_error(info.error()));
    const std::uint64_t size = info->size;
    if (size < kMinZipBytes || size > kMaxZipBytes) return std::unexpected(archive_error("ZIPの容量が不正です。"));

    // Taking the smaller value keeps tail_start from going below zero; a file shorter than the
    // window is read whole.
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordWindow);
    const std::uint64_t tail_start = size - tail_size;
    std::vector<std::uint8_t> tail(tail_size);
    if (auto read = read_exact(fs, fd, tail_start, tail.data(), tail.size()); !read) return std::unexpected(read.error());

    const std::optional<zip::FoundEndRecord> found = zip::find_end_record(tail);
    if (!found) return std::unexpected(archive_error("ZIP終端が不正です。"));
    const zip::EndRecord& end = found->record;
    // `found->at` counts from the start of the tail, not of the file: with a tail starting at 1000
    // and a record at 50, the end record lies at 1050.
    const std::uint64_t end_offset = tail_start + found->at;
    // The directory must stop exactly where the end record starts, so offset 800 and size 250 fit
    // an end record at 1050 and nothing else. The sum is widened to 64 bits so that it cannot
    // wrap.
    if (end.this_disk != 0 || end.directory_disk != 0 || end.total_entries < kMinZipEntries ||
        end.total_entries != end.entries_on_disk || end.total_entries > kMaxZipEntries ||
        end.directory_size > kMaxCentralDirectoryBytes ||
        std::uint64_t{end.directory_offset} + end.directory_size != end_offset) {
        return std::unexpected(archive_error("分割ZIP、ZIP64、または容量上限を超えたZIPです。"));
    }
    const std::uint64_t central = end.directory_offset;

    std::set<std::string, std::less<>> names;
    std::vector<Range> ranges;
    ranges.reserve(end.total_entries);
    std::uint64_t json_total = 0;
    std::uint64_t asset_total = 0;
    std::uint64_t position = central;
    std::string name;
    std::string extra;
    // `position` walks the central directory while `at` further down follows the local header of
    // the same entry.
    for (std::uint32_t i = 0; i < end.total_entries; ++i) {
        std::array<std::uint8_t, zip::kCentralHeaderBytes> fixed;
        if (auto read = read_exact(fs, fd, position, fixed.data(), fixed.size()); !read) return std::unexpected(read.error());
        const zip::CentralHeader header = zip::read_central_header(fixed);
        // The mask works on the octal mode: a regular file 0100644 leaves 0, while a directory
        // 0040755 leaves 0040000 and a symbolic link 0120777 leaves 0020000, so both are refused.
        if (header.signature != zip::kCentralHeaderSignature || (header.flags & zip::kFlagEncrypted) != 0 ||
            (header.flags & zip::kFlagStrongEncryption) != 0 || header.version_needed > kHighestVersionNeeded ||
            (header.method != zip::kMethodStored && header.method != zip::kMethodDeflate) ||
            header.name_length < 1 || header.name_length > kMaxEntryNameBytes || header.disk_start != 0 ||
            header.compressed_size == zip::kZip64Marker || header.local_offset == zip::kZip64Marker ||
            (header.unix_mode() & kNonRegularTypeBits) != 0 ||
            (header.external_attributes & kDosDirectoryAttribute) != 0) {
            return std::unexpected(archive_error("未対応のZIPエントリーです。"));
        }
        position += zip::kCentralHeaderBytes;
        name.resize(header.name_length);
        if (auto read = read_exact(fs, fd, position, name.data(), name.size()); !read) return std::unexpected(read.error());
        position += header.name_length;
        if (!is_valid_utf8(name)) return std::unexpected(zip_read_failure("ZIP内のファイル名がUTF-8ではありません。"));
        if (!validation::is_allowed_archive_entry(name) || names.contains(name)) {
            return std::unexpected(archive_error("ZIPに不正または重複したパスがあります。"));
        }
        names.insert(name);
        extra.resize(header.extra_length);
        if (auto read = read_exact(fs, fd, position, extra.data(), extra.size()); !read) {
            return std::unexpected(read.error());
        }
        position += header.extra_length;
        if (auto checked = check_extra_fields(extra); !checked) return std::unexpected(checked.error());
        // The entry comment is skipped unread; its length still counts towards the position
        // compared after the loop.
        position += header.comment_length;
        const std::uint64_t next_header = position;

        // Both JSON entries draw on one shared limit, checked as each size is added.
        if (name == "world.json" || name == "manifest.json") {
            json_total += header.uncompressed_size;
            if (json_total > kMaxJsonEntryBytes) {
                return std::unexpected(archive_error(
                    detail::format("world.json と manifest.json の展開後の合計は{}MiBまでです。", 64)));
            }
        } else {
            asset_total += header.uncompressed_size;
            if (header.uncompressed_size > kMaxAssetEntryBytes || asset_total > kMaxAssetTotalBytes) {
                return std::unexpected(archive_error("素材の展開後容量が上限を超えています。"));
            }
        }
        // The fixed local header must fit wholly before the directory. With 30 header bytes and a
        // directory at 800, offset 770 passes and 771 does not.
        if (std::uint64_t{header.local_offset} + zip::kLocalHeaderBytes > central) {
            return std::unexpected(archive_error("ZIPのローカルヘッダー位置が不正です。"));
        }
        std::array<std::uint8_t, zip::kLocalHeaderBytes> local_fixed;
        if (auto read = read_exact(fs, fd, header.local_offset, local_fixed.data(), local_fixed.size()); !read) {
            return std::unexpected(read.error());
        }
        const zip::LocalHeader local = zip::read_local_header(local_fixed);
        // Equal flags and method extend the checks made on the central header to the local one.
        if (local.signature != zip::kLocalHeaderSignature || local.version_needed > kHighestVersionNeeded ||
            local.flags != header.flags || local.method != header.method || local.name_length != header.name_length) {
            return std::unexpected(archive_error("ZIPのローカルヘッダーが一致しません。"));
        }
        // With the data descriptor flag, the CRC and sizes follow the data and the local fields
        // need not hold them, so only the central values are used.
        if ((header.flags & zip::kFlagDataDescriptor) == 0 &&
            (local.crc32 != header.crc32 || local.compressed_size != header.compressed_size ||
             local.uncompressed_size != header.uncompressed_size)) {
            return std::unexpected(archive_error("ZIPのサイズまたはCRC宣言が一致しません。"));
        }
        std::uint64_t at = std::uint64_t{header.local_offset} + zip::kLocalHeaderBytes;
        std::string local_name(local.name_length, '\0');
        if (auto read = read_exact(fs, fd, at, local_name.data(), local_name.size()); !read) {
            return std::unexpected(read.error());
        }
        if (local_name != name) return std::unexpected(archive_error("ZIPのローカルパスが一致しません。"));
        at += local.name_length;
        // The local extra field may differ in length from the central one, so it is checked
        // separately and its own length decides where the data starts.
        extra.resize(local.extra_length);
        if (auto read = read_exact(fs, fd, at, extra.data(), extra.size()); !read) return std::unexpected(read.error());
        if (auto checked = check_extra_fields(extra); !checked) return std::unexpected(checked.error());
        at += local.extra_length;
        // For world.json at offset 0 with no extra field and 500 compressed bytes, this is 30 + 10
        // + 500 = 540. A data descriptor after the data is not counted in the range.
        const std::uint64_t data_end = at + header.compressed_size;
        if (data_end > central) return std::unexpected(archive_error("ZIPデータ範囲が不正です。"));
        ranges.push_back({header.local_offset, data_end});
        position = next_header;
    }
    const auto mismatch = [] { return std::unexpected(archive_error("ZIP索引とファイル構造が一致しません。")); };
    // Ending exactly at the directory's end shows that the counted headers fill it, with no bytes
    // left over.
    if (position != central + end.directory_size || !names.contains("world.json") || !names.contains("manifest.json")) {
        return mismatch();
    }
    // Directory order need not be file order, so the ranges are sorted first. The earliest must
    // start at 0, which leaves no room for data in front of the first entry.
    std::sort(ranges.begin(), ranges.end());
    if (ranges.empty() || ranges.front().start != 0) return mismatch();
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // After sorting, comparing neighbours is enough. Behind a range ending at 540, a start of
        // 539 is refused and 540 passes; a gap passes too, which leaves room for data descriptors.
        if (ranges[i].start < ranges[i - 1].end) return mismatch();
    }
    return end.total_entries;
}

}  // namespace corvalen::local_authoring
