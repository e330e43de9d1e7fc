#pragma once
// The writer of world ZIPs: stored entries only, dated 1980-01-01 00:00,
// Unix mode 0600, no comments, no extra fields, no ZIP64. Each entry is
// written whole from bytes at hand, its CRC and sizes in its local header,
// so no data descriptor is needed.
//
// A world ZIP puts its two JSON entries first, and they can only be built
// once every asset has been read. So the assets go to a writer of their own
// on a working file, whose entries are then moved behind the JSON entries
// of the archive's writer in one copy made by the kernel.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/api_error.h"

namespace corvalen::local_authoring::archive_detail {

// The CRC-32 a stored entry of `bytes` records. Safe to call from any thread.
std::uint32_t entry_crc32(std::string_view bytes);

class StoredZipWriter {
public:
    // Writes from the current end of `fd`, which is empty.
    explicit StoredZipWriter(int fd) : fd_(fd) {}

    std::expected<void, LocalApiError> add_bytes(std::string_view name, std::string_view bytes);
    // The same with the CRC-32 of `bytes` (entry_crc32) worked out already,
    // elsewhere.
    std::expected<void, LocalApiError> add_bytes(std::string_view name, std::string_view bytes, std::uint32_t crc);
    // Appends all entries written so far by `part` (a writer on another
    // file, not finished) in their order.
    std::expected<void, LocalApiError> add_entries_of(const StoredZipWriter& part);
    // Central directory and end record.
    std::expected<void, LocalApiError> finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    std::expected<void, LocalApiError> write(const void* data, std::size_t size);
    std::expected<void, LocalApiError> copy_from(int source_fd, std::uint64_t size);

    int fd_;
    std::uint64_t position_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace corvalen::local_authoring::archive_detail
