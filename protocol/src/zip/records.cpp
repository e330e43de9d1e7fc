/*
 * Decodes ZIP end records, central and local headers, and extra fields from raw bytes. Everything
 * rests on read_u16() and read_u32(), which do not check bounds, so their callers first prove the
 * length through fits(), a size test or a fixed-size span. The header readers copy the signature
 * out without comparing it.
 */
#include "corvalen/protocol/zip_records.h"

namespace corvalen::zip {
namespace {

// Testing at first keeps the subtraction from wrapping, and at + size is never formed, so it
// cannot overflow. With 10 bytes, at 8 and size 4, 2 >= 4 fails.
bool fits(ByteView bytes, std::size_t at, std::size_t size) { return at <= bytes.size() && bytes.size() - at >= size; }

}  // namespace

// Little-endian: bytes 34 12 (hex) give 0x1234. The caller must ensure that at + 1 is inside the
// view.
std::uint16_t read_u16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(ByteView bytes, std::size_t at) {
    // Each byte is widened before its shift; as a promoted int, a high byte of 0x80 or more would
    // reach the sign bit at 24.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::optional<FoundEndRecord> find_end_record(ByteView tail) {
    const std::size_t length = tail.size();
    if (length < kEndRecordBytes) return std::nullopt;
    // The loop starts one above the last possible position because p-- lowers p before the body
    // runs. It ends at lowest without p wrapping inside the body.
    const std::size_t lowest = length > kEndRecordWindow ? length - kEndRecordWindow : 0;
    // From the end backwards: a comment may itself hold a signature, and the
    // record whose comment ends the file is the last one.
    for (std::size_t p = length - kEndRecordBytes + 1; p-- > lowest;) {
        // The comment must end exactly at the end of tail: with 100 bytes and a 22-byte record at
        // 73, the stored length has to be 5.
        if (read_u32(tail, p) != kEndRecordSignature || read_u16(tail, p + 20) != length - p - kEndRecordBytes) {
            continue;
        }
        FoundEndRecord found{p, {}};
        EndRecord& r = found.record;
        r.this_disk = read_u16(tail, p + 4);
        r.directory_disk = read_u16(tail, p + 6);
        r.entries_on_disk = read_u16(tail, p + 8);
        r.total_entries = read_u16(tail, p + 10);
        r.directory_size = read_u32(tail, p + 12);
        r.directory_offset = read_u32(tail, p + 16);
        r.comment_length = read_u16(tail, p + 20);
        return found;
    }
    return std::nullopt;
}

CentralHeader read_central_header(std::span<const std::uint8_t, kCentralHeaderBytes> fixed) {
    const ByteView b = fixed;
    CentralHeader h;
    h.signature = read_u32(b, 0);
    h.version_made_by = read_u16(b, 4);
    h.version_needed = read_u16(b, 6);
    h.flags = read_u16(b, 8);
    h.method = read_u16(b, 10);
    // Offsets 12 to 15 hold the modification time and date, which are not read here.
    h.crc32 = read_u32(b, 16);
    h.compressed_size = read_u32(b, 20);
    h.uncompressed_size = read_u32(b, 24);
    h.name_length = read_u16(b, 28);
    h.extra_length = read_u16(b, 30);
    h.comment_length = read_u16(b, 32);
    h.disk_start = read_u16(b, 34);
    h.external_attributes = read_u32(b, 38);
    h.local_offset = read_u32(b, 42);
    return h;
}

std::optional<CentralHeader> read_central_header(ByteView bytes, std::size_t at) {
    if (!fits(bytes, at, kCentralHeaderBytes)) return std::nullopt;
    return read_central_header(bytes.subspan(at).first<kCentralHeaderBytes>());
}

LocalHeader read_local_header(std::span<const std::uint8_t, kLocalHeaderBytes> fixed) {
    const ByteView b = fixed;
    LocalHeader h;
    h.signature = read_u32(b, 0);
    h.version_needed = read_u16(b, 4);
    h.flags = read_u16(b, 6);
    h.method = read_u16(b, 8);
    h.crc32 = read_u32(b, 14);
    h.compressed_size = read_u32(b, 18);
    h.uncompressed_size = read_u32(b, 22);
    h.name_length = read_u16(b, 26);
    h.extra_length = read_u16(b, 28);
    return h;
}

// Moves at past the field only on success, by 4 plus the data length, so 5 data bytes at 0 leave
// it at 9. On a fault it stays put. Calling with at already at the end gives truncated_header, so
// a loop must stop before that. The data is a view into extra.
std::expected<ExtraField, ExtraFieldFault> read_extra_field(ByteView extra, std::size_t& at) {
    if (!fits(extra, at, 4)) return std::unexpected(ExtraFieldFault::truncated_header);
    const std::uint16_t id = read_u16(extra, at);
    const std::uint16_t length = read_u16(extra, at + 2);
    if (!fits(extra, at + 4, length)) return std::unexpected(ExtraFieldFault::overlong_data);
    ExtraField field{id, extra.subspan(at + 4, length)};
    at += 4 + std::size_t{length};
    return field;
}

}  // namespace corvalen::zip
