// libFuzzer entry: the structure walk and the whole import of a world ZIP.
// No input may crash, leak or read out of bounds; an accepted walk must give
// an entry count within the limits, and an import must either succeed with
// the target filled or fail leaving no target and no working file behind.
//
// Everything runs on a file system held in memory, the one the import's
// own tests show behaves as the disk: the input is put there once, the walk
// and the import read it, and the import's private copy, staging folder and
// target live there too. A refused input thus costs no system call; on
// tmpfs the opens, stats, writes and removals of every input took some 40 %
// of the time. The import's tests keep the real file path covered.

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/world_archive.h"
#include "memory_file_system.h"

namespace la = corvalen::local_authoring;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static la::testing::MemoryFileSystem fs;
    const std::string zip = "/fuzz/in.zip";
    const std::string target = "/fuzz/target";
    fs.put_file(zip, std::string_view(reinterpret_cast<const char*>(data), size));

    auto fd = fs.open_at(AT_FDCWD, zip, O_RDONLY, 0);
    if (!fd) std::abort();
    auto walked = la::check_zip_structure(*fd, fs);
    fs.close(*fd);
    if (walked && (*walked < la::kMinZipEntries || *walked > la::kMaxZipEntries)) std::abort();

    auto imported = la::import_world_zip(zip, target, fs);
    if (imported.has_value() != fs.exists(target + "/world.json")) std::abort();
    if (!imported && fs.exists(target)) std::abort();
    if (imported && !walked) std::abort();  // the import never trusts what the walk refused
    fs.remove_all(target);
    for (const auto& name : fs.names_in("/fuzz")) {
        if (name != "in.zip") std::abort();  // a working file or folder left behind
    }
    if (fs.open_descriptors() != 0) std::abort();
    return 0;
}
