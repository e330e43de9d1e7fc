#include "zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <limits>

#include "archive_internal.h"

namespace corvalen::local_authoring::archive_detail {
namespace {

constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint32_t kExternalAttributes = std::uint32_t{0100600} << 16;
constexpr std::size_t kCopyChunk = 8'192;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

LocalApiError writer_error(std::string_view text) {
    return archive_error("ZIPを読み書きできません: " + std::string(text));
}

}  // namespace

std::expected<void, LocalApiError> StoredZipWriter::write(const void* data, std::size_t size) {
    if (auto wrote = write_all_fd(fd_, data, size); !wrote) return wrote;
    position_ += size;
    return {};
}

std::expected<std::size_t, LocalApiError> StoredZipWriter::begin_entry(std::string_view name) {
    if (name.empty() || name.size() > 0xFFFF || position_ > std::numeric_limits<std::uint32_t>::max() ||
        entries_.size() >= 0xFFFF) {
        return std::unexpected(writer_error("entry does not fit a ZIP32 archive"));
    }
    entries_.push_back({std::string(name), 0, 0, static_cast<std::uint32_t>(position_)});
    std::string header;
    put32(header, 0x04034b50);
    put16(header, kVersionNeeded);
    put16(header, 0);  // flags
    put16(header, 0);  // stored
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, 0);  // CRC-32, patched
    put32(header, 0);  // compressed size, patched
    put32(header, 0);  // uncompressed size, patched
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, 0);
    header += name;
    if (auto wrote = write(header.data(), header.size()); !wrote) return std::unexpected(wrote.error());
    return entries_.size() - 1;
}

std::expected<void, LocalApiError> StoredZipWriter::end_entry(std::size_t index) {
    Entry& entry = entries_[index];
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, entry.size);
    put32(fields, entry.size);
    const off_t at = static_cast<off_t>(entry.offset) + 14;
    std::size_t done = 0;
    while (done < fields.size()) {
        const ssize_t n = ::pwrite(fd_, fields.data() + done, fields.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(errno_error(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, LocalApiError> StoredZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
    auto index = begin_entry(name);
    if (!index) return std::unexpected(index.error());
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(writer_error("entry too large"));
    if (auto wrote = write(bytes.data(), bytes.size()); !wrote) return wrote;
    Entry& entry = entries_[*index];
    entry.size = static_cast<std::uint32_t>(bytes.size());
    entry.crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    return end_entry(*index);
}

std::expected<void, LocalApiError> StoredZipWriter::add_file(std::string_view name, int source_fd) {
    auto index = begin_entry(name);
    if (!index) return std::unexpected(index.error());
    std::vector<unsigned char> buffer(kCopyChunk);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    for (;;) {
        auto n = read_some(source_fd, buffer.data(), buffer.size());
        if (!n) return std::unexpected(errno_error(errno != 0 ? errno : EIO));
        if (*n == 0) break;
        if (auto wrote = write(buffer.data(), *n); !wrote) return wrote;
        crc = crc32_z(crc, buffer.data(), *n);
        total += *n;
        if (total > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(writer_error("entry too large"));
    }
    Entry& entry = entries_[*index];
    entry.size = static_cast<std::uint32_t>(total);
    entry.crc = static_cast<std::uint32_t>(crc);
    return end_entry(*index);
}

std::expected<void, LocalApiError> StoredZipWriter::finish() {
    if (position_ > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(writer_error("archive does not fit ZIP32"));
    }
    const std::uint64_t central_start = position_;
    std::string central;
    for (const Entry& entry : entries_) {
        put32(central, 0x02014b50);
        put16(central, kVersionMadeBy);
        put16(central, kVersionNeeded);
        put16(central, 0);
        put16(central, 0);
        put16(central, kDosTime);
        put16(central, kDosDate);
        put32(central, entry.crc);
        put32(central, entry.size);
        put32(central, entry.size);
        put16(central, static_cast<std::uint16_t>(entry.name.size()));
        put16(central, 0);  // extra
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, kExternalAttributes);
        put32(central, entry.offset);
        central += entry.name;
    }
    if (central_start + central.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(writer_error("archive does not fit ZIP32"));
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(central_start));
    put16(end, 0);
    central += end;
    return write(central.data(), central.size());
}

}  // namespace corvalen::local_authoring::archive_detail
