// libFuzzer entry: the structure walk and the whole import of a world ZIP.
// No input may crash, leak or read out of bounds; an accepted walk must give
// an entry count within the limits, and an import must either succeed with
// the target filled or fail leaving no target and no working file behind.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvalen/local_authoring/world_archive.h"

namespace la = corvalen::local_authoring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path base = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return std::filesystem::path(pattern);
    }();
    const auto zip = base / "in.zip";
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    auto walked = la::check_zip_structure(fd);
    ::close(fd);
    if (walked && (*walked < la::kMinZipEntries || *walked > la::kMaxZipEntries)) std::abort();

    const auto target = base / "target";
    auto imported = la::import_world_zip(zip, target);
    if (imported.has_value() != std::filesystem::exists(target / "world.json")) std::abort();
    if (!imported && std::filesystem::exists(target)) std::abort();
    if (imported && !walked) std::abort();  // the import never trusts what the walk refused
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(base)) {
        if (entry.path().filename().string().starts_with(".tmp")) std::abort();
    }
    return 0;
}
