/*
 * Writes a ZIP front to back on a file descriptor, without seeking. Each added entry puts a local
 * header and its raw bytes in the file and a record in entries_; finish() turns those records into
 * the central directory. position_ tracks the bytes written and supplies the offsets, so nothing
 * else may write to the descriptor in between. finish() comes last, once.
 */
#include "zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "archive_internal.h"

namespace corvalen::local_authoring::archive_detail {
namespace {

// The high byte names the system whose attributes the entry carries, the low byte the format
// version: 3 * 256 + 20 = 788.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// The Unix mode sits in the upper 16 bits: octal 0100600, a regular file with mode 0600, is
// 0x8180, giving 0x81800000.
constexpr std::uint32_t kExternalAttributes = std::uint32_t{0100600} << 16;
// The plain copy where the kernel cannot copy between the two files.
constexpr std::size_t kCopyChunk = 1 << 20;

// ZIP numbers are little-endian, so bytes are pushed low first whatever the machine's order:
// 0x0021 becomes 21 00.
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
    // Moves on only after a successful write, so offsets count bytes known to be in the file.
    position_ += size;
    return {};
}

std::uint32_t entry_crc32(std::string_view bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::expected<void, LocalApiError> StoredZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
    return add_bytes(name, bytes, entry_crc32(bytes));
}

std::expected<void, LocalApiError> StoredZipWriter::add_bytes(std::string_view name, std::string_view bytes,
                                                              std::uint32_t crc) {
    // The name length and the entry count have 16-bit fields and the header's offset a 32-bit one.
    // Only the start of the entry is tested here; an entry that ends past the limit is caught by
    // finish().
    if (name.empty() || name.size() > 0xFFFF || position_ > std::numeric_limits<std::uint32_t>::max() ||
        entries_.size() >= 0xFFFF) {
        return std::unexpected(writer_error("ファイルがZIP32の容量上限を超えています。"));
    }
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(writer_error("ファイルがZIP32の容量上限を超えています。"));
    // The offset is taken before the header is written, because the directory must point at the
    // local header and not at the data.
    Entry entry{std::string(name), crc, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(position_)};
    std::string header;
    put32(header, 0x04034b50);
    put16(header, kVersionNeeded);
    put16(header, 0);  // flags
    put16(header, 0);  // stored
    put16(header, kDosTime);
    put16(header, kDosDate);
    put32(header, entry.crc);
    put32(header, entry.size);  // compressed size
    put32(header, entry.size);
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, 0);
    header += name;
    if (auto wrote = write(header.data(), header.size()); !wrote) return wrote;
    if (auto wrote = write(bytes.data(), bytes.size()); !wrote) return wrote;
    // Recorded only after header and data are both written, so the directory never lists an entry
    // whose write failed.
    entries_.push_back(std::move(entry));
    return {};
}

std::expected<void, LocalApiError> StoredZipWriter::copy_from(int source_fd, std::uint64_t size) {
    // In the kernel where it can; the plain loop for file systems (and old
    // kernels) that refuse the copy before it has started.
    loff_t in = 0;
    bool kernel_copy = true;
    while (in < static_cast<loff_t>(size) && kernel_copy) {
        // The source is read at the explicit offset `in`, which the kernel advances, and its own
        // file position stays put. The null target offset makes the copy land at the file position
        // of fd_ and move it.
        const ssize_t n = ::copy_file_range(source_fd, &in, fd_, nullptr, size - static_cast<std::uint64_t>(in), 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        // Falling back is allowed only while nothing has been copied: the plain loop starts at
        // source offset 0 and would otherwise write the first bytes twice.
        if (n < 0 && in == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            kernel_copy = false;
            break;
        }
        // A result of 0 means the source ended before `size` bytes, reported as EIO.
        return std::unexpected(errno_error(n < 0 ? errno : EIO));
    }
    if (kernel_copy) {
        // The kernel copy bypasses write(), so position_ is moved here; the plain loop below
        // leaves that to write().
        position_ += size;
        return {};
    }
    std::vector<unsigned char> buffer(kCopyChunk);
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t n = ::pread(source_fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - done),
                                  static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(errno_error(n < 0 ? errno : EIO));
        if (auto wrote = write(buffer.data(), static_cast<std::size_t>(n)); !wrote) return wrote;
        done += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Copies everything up to the part's position_, local headers included. A finished part would
// bring its central directory along, which is why it must not be finished.
std::expected<void, LocalApiError> StoredZipWriter::add_entries_of(const StoredZipWriter& part) {
    const std::uint64_t base = position_;
    if (base + part.position_ > std::numeric_limits<std::uint32_t>::max() ||
        entries_.size() + part.entries_.size() > 0xFFFF) {
        return std::unexpected(writer_error("ファイルがZIP32の容量上限を超えています。"));
    }
    if (auto copied = copy_from(part.fd_, part.position_); !copied) return copied;
    for (const Entry& entry : part.entries_) {
        // Offsets shift by where the part begins: with base 1000, an entry at 250 is now at 1250.
        // The check above keeps the sum within 32 bits.
        entries_.push_back({entry.name, entry.crc, entry.size, static_cast<std::uint32_t>(base + entry.offset)});
    }
    return {};
}

std::expected<void, LocalApiError> StoredZipWriter::finish() {
    if (position_ > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(writer_error("ZIPがZIP32の容量上限を超えています。"));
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
        // Compressed and uncompressed size are the same, as entries are stored.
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
    // The directory's own size counts towards the limit too, which is known only after it has been
    // built.
    if (central_start + central.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(writer_error("ZIPがZIP32の容量上限を超えています。"));
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The count appears twice: entries on this disk and entries in total, equal for a single-disk
    // archive.
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(central_start));
    put16(end, 0);
    central += end;
    return write(central.data(), central.size());
}

}  // namespace corvalen::local_authoring::archive_detail
