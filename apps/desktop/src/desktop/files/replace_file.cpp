#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace corvalen::desktop::files {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kNameAttempts = 16;

}  // namespace

std::string os_text(int error_number) { return std::generic_category().message(error_number); }

std::string random_suffix() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string out;
    for (int i = 0; i < 6; ++i) out.push_back(alphabet[pick(device)]);
    return out;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view temp_prefix,
                                              std::span<const char> bytes, mode_t mode) {
    const auto folder = target.parent_path();
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temp = folder / (std::string(temp_prefix) + random_suffix());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected(os_text(errno));
    }
    if (fd < 0) return std::unexpected(os_text(EEXIST));
    auto abandon = [&](int error_number) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(os_text(error_number));
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (n == 0) return abandon(EIO);
        done += static_cast<std::size_t>(n);
    }
    if (mode != 0600 && ::fchmod(fd, mode) != 0) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return abandon(errno);
    }
    fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace corvalen::desktop::files
