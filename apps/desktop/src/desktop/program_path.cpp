/*
 * Works out the path by which the running program is known: the target of /proc/self/exe, or the
 * AppImage path handed in by the caller when that image is shown to hold the executable. The proof
 * is that both are one file by device and inode, or that the mount holding the executable, looked
 * up in mountinfo text, has the image as its source. Without that proof the executable's own path
 * is the answer.
 */
#include "corvalen/desktop/program_path.h"
#include "corvalen/desktop/error_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace corvalen::desktop {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must still fit after the backslash, otherwise it is copied as it
        // stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool under_mount_point(std::string_view path, std::string_view mount_point) {
    // The root already ends in a slash, so the boundary test below would fail for "/home". That
    // test keeps "/mnt/ab" from counting as under "/mnt/a".
    if (mount_point == "/") return true;
    return path.starts_with(mount_point) && (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// The source of the mount that holds `path`: the last listed mount whose
// mount point is the longest prefix of the path.
std::optional<std::string> mount_source_of(const std::string& path, std::string_view mountinfo) {
    std::optional<std::string> source;
    std::size_t best = 0;
    std::size_t at = 0;
    while (at < mountinfo.size()) {
        const std::size_t lf = mountinfo.find('\n', at);
        const std::size_t end = lf == std::string_view::npos ? mountinfo.size() : lf;
        const auto fields = split_spaces(mountinfo.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        if (fields.size() < 10) continue;
        // Unescaped after the split, since a decoded space would have cut the field in two.
        const std::string mount_point = unescape_mount_field(fields[4]);
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        // An equal length passes, so a later mount stacked on the same point replaces the earlier
        // one.
        if (!under_mount_point(path, mount_point) || mount_point.size() < best) continue;
        best = mount_point.size();
        source = unescape_mount_field(fields[dash + 2]);
    }
    return source;
}

}  // namespace

bool appimage_holds_executable(std::string_view appimage, const std::string& executable, std::string_view mountinfo) {
    if (appimage.empty() || appimage.front() != '/') return false;
    const std::string image(appimage);
    struct stat image_stat {};
    // lstat, so an image path that is itself a link is refused.
    if (::lstat(image.c_str(), &image_stat) != 0 || !S_ISREG(image_stat.st_mode)) return false;
    struct stat executable_stat {};
    if (::stat(executable.c_str(), &executable_stat) == 0 && same_file(image_stat, executable_stat)) return true;
    const auto source = mount_source_of(executable, mountinfo);
    // A mount source can be a mere label such as "tmpfs"; stat would look that up in the working
    // directory.
    if (!source || source->empty() || source->front() != '/') return false;
    struct stat source_stat {};
    return ::stat(source->c_str(), &source_stat) == 0 && same_file(image_stat, source_stat);
}

std::expected<std::string, std::string> running_program_path(const std::optional<std::string>& appimage) {
    std::error_code ec;
    const std::filesystem::path self = "/proc/self/exe";
    const auto executable = std::filesystem::read_symlink(self, ec);
    if (ec) return std::unexpected(file_error_text(ec, self));
    if (appimage) {
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream mountinfo;
        mountinfo << in.rdbuf();
        // If mountinfo can't be read its text is empty, and just the direct file comparison can
        // still succeed.
        if (appimage_holds_executable(*appimage, executable.native(), mountinfo.str())) return *appimage;
    }
    return executable.native();
}

}  // namespace corvalen::desktop
