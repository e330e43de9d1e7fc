#pragma once
// The writer of world ZIPs: stored entries only, dated 1980-01-01 00:00,
// Unix mode 0600, no comments, no extra fields, no ZIP64. Each entry's CRC
// and sizes are patched into its local header once its data is written, so
// no data descriptor is needed and every byte is read exactly once.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/api_error.h"

namespace corvalen::local_authoring::archive_detail {

class StoredZipWriter {
public:
    explicit StoredZipWriter(int fd) : fd_(fd) {}

    std::expected<void, LocalApiError> add_bytes(std::string_view name, std::string_view bytes);
    // Streams the whole of the open file `source_fd` into a new entry.
    std::expected<void, LocalApiError> add_file(std::string_view name, int source_fd);
    // Central directory and end record.
    std::expected<void, LocalApiError> finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    std::expected<std::size_t, LocalApiError> begin_entry(std::string_view name);
    std::expected<void, LocalApiError> end_entry(std::size_t index);
    std::expected<void, LocalApiError> write(const void* data, std::size_t size);

    int fd_;
    std::uint64_t position_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace corvalen::local_authoring::archive_detail
