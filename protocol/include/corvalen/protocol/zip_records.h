#pragma once
// The raw records of a ZIP file, decoded field by field and judged by
// nobody: the end record, central and local headers, extra fields and the
// ZIP64 markers. The walkers of world ZIPs and effect packages read the
// structure through these before any ZIP library sees the file, and each
// applies its own limits and messages to what they return.
//
// Every reader takes the bytes it decodes and never reads past them; one
// that is given too few bytes returns nothing instead of guessing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace corvalen::zip {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndRecordSignature = 0x06054b50;

// Sizes of the fixed parts; the name, extra field and comment follow.
inline constexpr std::size_t kLocalHeaderBytes = 30;
inline constexpr std::size_t kCentralHeaderBytes = 46;
inline constexpr std::size_t kEndRecordBytes = 22;
// The end record's comment length is a u16, so the record begins within the
// last 22 + 65,535 bytes of the file.
inline constexpr std::size_t kMaxCommentBytes = 65535;
inline constexpr std::size_t kEndRecordWindow = kEndRecordBytes + kMaxCommentBytes;

// General purpose flag bits.
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// A 32-bit size or offset of all ones says the real value lives in a ZIP64
// extra field.
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
// Extra field header ids of ZIP64 sizes and of the two encryption schemes.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kStrongEncryptionExtraId = 0x0017;
inline constexpr std::uint16_t kAesExtraId = 0x9901;

// Little-endian fields at `at`; the caller has checked that they lie inside
// `bytes`.
std::uint16_t read_u16(ByteView bytes, std::size_t at);
std::uint32_t read_u32(ByteView bytes, std::size_t at);

struct EndRecord {
    std::uint16_t this_disk = 0;
    std::uint16_t directory_disk = 0;
    std::uint16_t entries_on_disk = 0;
    std::uint16_t total_entries = 0;
    std::uint32_t directory_size = 0;
    std::uint32_t directory_offset = 0;
    std::uint16_t comment_length = 0;
};

struct CentralHeader {
    std::uint32_t signature = 0;
    std::uint16_t version_made_by = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
    std::uint16_t comment_length = 0;
    std::uint16_t disk_start = 0;
    std::uint32_t external_attributes = 0;
    std::uint32_t local_offset = 0;

    // The Unix mode a Unix-made entry keeps in the high half of its
    // external attributes.
    std::uint16_t unix_mode() const { return static_cast<std::uint16_t>(external_attributes >> 16); }
    // The whole header with its name, extra field and comment.
    std::size_t record_bytes() const {
        return kCentralHeaderBytes + std::size_t{name_length} + extra_length + comment_length;
    }
};

struct LocalHeader {
    std::uint32_t signature = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint16_t name_length = 0;
    std::uint16_t extra_length = 0;
};

// The end record of an archive and where it begins.
struct FoundEndRecord {
    std::size_t at = 0;
    EndRecord record;
};
// The end record of `tail` (the last bytes of a file, or all of it): the last
// signature within the end-record window whose comment runs exactly to the
// end of `tail`. Nothing when there is none.
std::optional<FoundEndRecord> find_end_record(ByteView tail);

// The fixed part of a header. The signature is returned, not checked, so
// that each walker decides where a wrong one is reported.
CentralHeader read_central_header(std::span<const std::uint8_t, kCentralHeaderBytes> fixed);
LocalHeader read_local_header(std::span<const std::uint8_t, kLocalHeaderBytes> fixed);
// The same at `at` of `bytes`; nothing when `bytes` ends before the fixed
// part does.
std::optional<CentralHeader> read_central_header(ByteView bytes, std::size_t at);

// One field of an extra field block: header id and its data.
struct ExtraField {
    std::uint16_t id = 0;
    ByteView data;
};
enum class ExtraFieldFault {
    truncated_header,  // fewer than the 4 bytes of a field header are left
    overlong_data,     // the declared length runs past the block
};
// The field at `at` of the block `extra`, moving `at` past it. Call it while
// `at` is below the block's size.
std::expected<ExtraField, ExtraFieldFault> read_extra_field(ByteView extra, std::size_t& at);

}  // namespace corvalen::zip
