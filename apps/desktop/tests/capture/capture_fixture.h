#pragma once
// What the capture tests share: PNG images made at run time, and a fake
// capture child (a shell script) that copies prepared result files into
// its job folder, exits with a chosen status or hangs.

#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvalen::desktop::capture::testing {

// An RGB image of one colour, compressed by libpng's simplified writer.
inline std::vector<std::uint8_t> make_png(std::uint32_t width, std::uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3, 0x50);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fake child reads its orders from the folder named by
// CORVALEN_FAKE_CAPTURE: `result.json` and `scene.png` to hand back,
// `status` to exit with, `signal` to die of SIGKILL, `hang` to never end, `link-result` to
// leave result.json as a symbolic link.
// It records its pid, arguments and the job file it was given.
inline std::filesystem::path write_fake_child(const std::filesystem::path& folder) {
    const auto script = folder / "fake-capture";
    write_file(script,
               "#!/bin/sh\n"
               "orders=\"$CORVALEN_FAKE_CAPTURE\"\n"
               "echo $$ > \"$orders/pid\"\n"
               "echo \"$1 $2\" > \"$orders/args\"\n"
               "cp \"$2\" \"$orders/job.json\"\n"
               "dir=$(dirname \"$2\")\n"
               "ls -ld \"$dir\" > \"$orders/folder-mode\"\n"
               "echo 'renderer says hello' >&2\n"
               "[ -f \"$orders/hang\" ] && exec sleep 1000\n"
               "[ -f \"$orders/link-result\" ] && ln -s \"$orders/result.json\" \"$dir/result.json\"\n"
               "[ -f \"$orders/result.json\" ] && cp -n \"$orders/result.json\" \"$dir/result.json\"\n"
               "[ -f \"$orders/scene.png\" ] && cp \"$orders/scene.png\" \"$dir/scene.png\"\n"
               "[ -f \"$orders/signal\" ] && kill -9 $$\n"
               "[ -f \"$orders/status\" ] && exit $(cat \"$orders/status\")\n"
               "exit 0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace corvalen::desktop::capture::testing
