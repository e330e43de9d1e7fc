// The walk of a world ZIP's raw structure: end record, every central header
// and its local header, names, sizes, extra fields and byte ranges. It runs
// before any ZIP reader sees the file, so the reader only ever meets the
// plain subset a world ZIP may use.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "../text_format.h"
#include "archive_internal.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/protocol/utf8.h"
#include "corvalen/validation/asset_kinds.h"

namespace corvalen::local_authoring {
namespace {

using archive_detail::archive_error;
using archive_detail::errno_error;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::uint16_t kHighestVersionNeeded = 44;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

LocalApiError read_failure(std::string_view text) { return archive_error("ZIPを読み書きできません: " + std::string(text)); }

// Exactly `size` bytes at `offset`; a short read is a failure of its own.
std::expected<void, LocalApiError> read_exact(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(read_failure(std::strerror(errno)));
        }
        if (n == 0) return std::unexpected(read_failure("unexpected end of file"));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

struct Range {
    std::uint64_t start;
    std::uint64_t end;
    auto operator<=>(const Range&) const = default;
};

}  // namespace

std::expected<void, LocalApiError> check_extra_fields(std::string_view bytes) {
    std::size_t at = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return std::unexpected(archive_error("ZIP拡張情報が不正です。"));
        const std::uint16_t id = u16(p + at);
        const std::uint16_t length = u16(p + at + 2);
        if (id == 0x0001 || id == 0x0017 || id == 0x9901 || length > bytes.size() - at - 4) {
            return std::unexpected(archive_error("ZIP64や暗号化されたZIPには対応していません。"));
        }
        at += 4 + std::size_t{length};
    }
    return {};
}

std::expected<std::uint32_t, LocalApiError> check_zip_structure(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errno_error(errno));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < kMinZipBytes || size > kMaxZipBytes) return std::unexpected(archive_error("ZIPの容量が不正です。"));

    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecordWindow);
    const std::uint64_t tail_start = size - tail_size;
    std::vector<unsigned char> tail(tail_size);
    if (auto read = read_exact(fd, tail_start, tail.data(), tail.size()); !read) return std::unexpected(read.error());

    std::optional<std::uint64_t> end_at;
    for (std::uint64_t p = tail_size - 22 + 1; p-- > 0;) {
        if (u32(&tail[p]) == kEndSignature && u16(&tail[p + 20]) == tail_size - 22 - p) {
            end_at = p;
            break;
        }
    }
    if (!end_at) return std::unexpected(archive_error("ZIP終端が不正です。"));
    const unsigned char* end = &tail[*end_at];
    const std::uint16_t this_disk = u16(end + 4);
    const std::uint16_t cd_disk = u16(end + 6);
    const std::uint16_t disk_entries = u16(end + 8);
    const std::uint16_t total_entries = u16(end + 10);
    const std::uint32_t cd_size = u32(end + 12);
    const std::uint32_t cd_offset = u32(end + 16);
    const std::uint64_t end_offset = tail_start + *end_at;
    if (this_disk != 0 || cd_disk != 0 || total_entries < kMinZipEntries || total_entries != disk_entries ||
        total_entries > kMaxZipEntries || cd_size > kMaxCentralDirectoryBytes ||
        std::uint64_t{cd_offset} + cd_size != end_offset) {
        return std::unexpected(archive_error("分割ZIP、ZIP64、または容量上限を超えたZIPです。"));
    }
    const std::uint64_t central = cd_offset;

    std::set<std::string, std::less<>> names;
    std::vector<Range> ranges;
    ranges.reserve(total_entries);
    std::uint64_t json_total = 0;
    std::uint64_t asset_total = 0;
    std::uint64_t position = central;
    std::string name;
    std::string extra;
    for (std::uint32_t i = 0; i < total_entries; ++i) {
        unsigned char header[kCentralHeaderBytes];
        if (auto read = read_exact(fd, position, header, sizeof header); !read) return std::unexpected(read.error());
        const std::uint16_t version = u16(header + 6);
        const std::uint16_t flags = u16(header + 8);
        const std::uint16_t method = u16(header + 10);
        const std::uint32_t crc = u32(header + 16);
        const std::uint32_t compressed = u32(header + 20);
        const std::uint32_t uncompressed = u32(header + 24);
        const std::uint16_t name_length = u16(header + 28);
        const std::uint16_t extra_length = u16(header + 30);
        const std::uint16_t comment_length = u16(header + 32);
        const std::uint16_t disk_start = u16(header + 34);
        const std::uint32_t external = u32(header + 38);
        const std::uint32_t local_offset = u32(header + 42);
        const std::uint32_t unix_mode = external >> 16;
        if (u32(header) != kCentralSignature || (flags & 0x0001) != 0 || (flags & 0x0040) != 0 ||
            version > kHighestVersionNeeded || (method != 0 && method != 8) || name_length < 1 ||
            name_length > kMaxEntryNameBytes || disk_start != 0 || compressed == 0xFFFFFFFF ||
            local_offset == 0xFFFFFFFF || (unix_mode & 0070000) != 0 || (external & 0x10) != 0) {
            return std::unexpected(archive_error("未対応のZIPエントリーです。"));
        }
        position += kCentralHeaderBytes;
        name.resize(name_length);
        if (auto read = read_exact(fd, position, name.data(), name.size()); !read) return std::unexpected(read.error());
        position += name_length;
        if (!is_valid_utf8(name)) return std::unexpected(read_failure("invalid utf-8 sequence in entry name"));
        if (!validation::is_allowed_archive_entry(name) || names.contains(name)) {
            return std::unexpected(archive_error("ZIPに不正または重複したパスがあります。"));
        }
        names.insert(name);
        extra.resize(extra_length);
        if (auto read = read_exact(fd, position, extra.data(), extra.size()); !read) {
            return std::unexpected(read.error());
        }
        position += extra_length;
        if (auto checked = check_extra_fields(extra); !checked) return std::unexpected(checked.error());
        position += comment_length;
        const std::uint64_t next_header = position;

        if (name == "world.json" || name == "manifest.json") {
            json_total += uncompressed;
            if (json_total > kMaxJsonEntryBytes) {
                return std::unexpected(archive_error(
                    detail::format("world.json と manifest.json の展開後の合計は{}MiBまでです。", 64)));
            }
        } else {
            asset_total += uncompressed;
            if (uncompressed > kMaxAssetEntryBytes || asset_total > kMaxAssetTotalBytes) {
                return std::unexpected(archive_error("素材の展開後容量が上限を超えています。"));
            }
        }
        if (std::uint64_t{local_offset} + kLocalHeaderBytes > central) {
            return std::unexpected(archive_error("ZIPのローカルヘッダー位置が不正です。"));
        }
        unsigned char local[kLocalHeaderBytes];
        if (auto read = read_exact(fd, local_offset, local, sizeof local); !read) return std::unexpected(read.error());
        const std::uint16_t local_name_length = u16(local + 26);
        const std::uint16_t local_extra_length = u16(local + 28);
        if (u32(local) != kLocalSignature || u16(local + 4) > kHighestVersionNeeded || u16(local + 6) != flags ||
            u16(local + 8) != method || local_name_length != name_length) {
            return std::unexpected(archive_error("ZIPのローカルヘッダーが一致しません。"));
        }
        if ((flags & 0x0008) == 0 &&
            (u32(local + 14) != crc || u32(local + 18) != compressed || u32(local + 22) != uncompressed)) {
            return std::unexpected(archive_error("ZIPのサイズまたはCRC宣言が一致しません。"));
        }
        std::uint64_t at = std::uint64_t{local_offset} + kLocalHeaderBytes;
        std::string local_name(local_name_length, '\0');
        if (auto read = read_exact(fd, at, local_name.data(), local_name.size()); !read) {
            return std::unexpected(read.error());
        }
        if (local_name != name) return std::unexpected(archive_error("ZIPのローカルパスが一致しません。"));
        at += local_name_length;
        extra.resize(local_extra_length);
        if (auto read = read_exact(fd, at, extra.data(), extra.size()); !read) return std::unexpected(read.error());
        if (auto checked = check_extra_fields(extra); !checked) return std::unexpected(checked.error());
        at += local_extra_length;
        const std::uint64_t data_end = at + compressed;
        if (data_end > central) return std::unexpected(archive_error("ZIPデータ範囲が不正です。"));
        ranges.push_back({local_offset, data_end});
        position = next_header;
    }
    const auto mismatch = [] { return std::unexpected(archive_error("ZIP索引とファイル構造が一致しません。")); };
    if (position != central + cd_size || !names.contains("world.json") || !names.contains("manifest.json")) {
        return mismatch();
    }
    std::sort(ranges.begin(), ranges.end());
    if (ranges.empty() || ranges.front().start != 0) return mismatch();
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].start < ranges[i - 1].end) return mismatch();
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(errno_error(errno));
    return total_entries;
}

}  // namespace corvalen::local_authoring
