// libFuzzer entry: the structure walk and the whole import of a world ZIP.
// No input may crash, leak or read out of bounds; an accepted walk must give
// an entry count within the limits, and an import must either succeed with
// the target filled or fail leaving no target and no working file behind.
//
// Everything stays in memory: the walk reads the input from a memfd, and the
// import works in a folder on a tmpfs (/dev/shm where it is one), where
// creating, syncing and removing files costs no disk round trip. On disk the
// import's syncs made this target some twenty times slower than the others.

#include <fcntl.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvalen/local_authoring/world_archive.h"

namespace la = corvalen::local_authoring;

namespace {

bool on_tmpfs(const std::filesystem::path& folder) {
    struct statfs info {};
    return ::statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

std::filesystem::path make_base() {
    const std::filesystem::path memory = "/dev/shm";
    const auto parent = on_tmpfs(memory) ? memory : std::filesystem::temp_directory_path();
    std::string pattern = (parent / "corvalen-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void write_whole(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path base = make_base();
    static const int walk_fd = [] {
        const int fd = ::memfd_create("world-zip", MFD_CLOEXEC);
        if (fd < 0) std::abort();
        return fd;
    }();
    write_whole(walk_fd, data, size);
    auto walked = la::check_zip_structure(walk_fd);
    if (walked && (*walked < la::kMinZipEntries || *walked > la::kMaxZipEntries)) std::abort();

    // The import opens its ZIP by name.
    const auto zip = base / "in.zip";
    const int fd = ::open(zip.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    write_whole(fd, data, size);
    ::close(fd);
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
