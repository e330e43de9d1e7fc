#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../files/replace_file.h"
#include "corvalen/desktop/diagnostics.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::desktop::diagnostics {
namespace {

// Keeps, walking from the newest entry back, as many of each level as its
// allowance admits; the kept ones stay in list order.
std::vector<const Entry*> retained(const std::vector<Entry>& entries) {
    std::size_t info = kKeptInfoEntries;
    std::size_t error = kKeptErrorEntries;
    std::vector<const Entry*> kept;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        std::size_t& allowance = it->entry.level == Level::Info ? info : error;
        if (allowance == 0) continue;
        --allowance;
        kept.push_back(&*it);
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool written_by_this_build(const Entry& entry) {
    return entry.os == "linux" && entry.arch == "x86_64" && is_dotted_version(entry.app_version) &&
           (!entry.webview_version || is_dotted_version(*entry.webview_version));
}

}  // namespace

std::optional<std::filesystem::path> log_folder() {
    auto folder = local_authoring::application_folder();
    if (!folder) return std::nullopt;
    return *folder / "logs";
}

std::expected<std::vector<Entry>, std::string> read_diagnostics_log(const std::filesystem::path& path) {
    std::vector<Entry> entries;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return entries;
        return std::unexpected(file_error_text(errno, path));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kInvalidInput));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxLogBytes) return entries;
    // O_NOFOLLOW: a link put in place since the look is refused too.
    const corvalen::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) return std::unexpected(std::string(kInvalidInput));
        return std::unexpected(file_error_text(errno, path));
    }
    std::string bytes(kMaxLogBytes, '\0');
    std::size_t size = 0;
    while (size < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(file_error_text(errno, path));
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    bytes.resize(size);
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const auto lf = bytes.find('\n', start);
        const std::string_view line =
            std::string_view(bytes).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
        if (auto entry = read_diagnostic_entry(line); entry && written_by_this_build(*entry)) {
            entries.push_back(std::move(*entry));
        }
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    return entries;
}

std::expected<void, std::string> write_diagnostics_log(const std::filesystem::path& path,
                                                       const std::vector<Entry>& entries) {
    std::string buffer;
    for (const Entry* entry : retained(entries)) {
        buffer += write_diagnostic_entry(*entry);
        buffer += '\n';
    }
    if (!path.has_parent_path() || !path.has_filename()) return std::unexpected(std::string(kInvalidInput));
    return files::replace_file(path, ".tmp", buffer);
}

std::expected<void, std::string> append_diagnostic(const std::filesystem::path& folder, const Entry& entry) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(file_error_text(ec, folder));
    // The lock file is never followed through a link, and is not handed to
    // a program this process starts.
    const auto lock_path = folder / kLogLockFileName;
    const corvalen::files::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (lock.get() < 0) return std::unexpected(file_error_text(errno, lock_path));
    int rc;
    do {
        rc = ::flock(lock.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(file_error_text(errno, lock_path));
    const auto log_path = folder / kLogFileName;
    auto entries = read_diagnostics_log(log_path);
    if (!entries) return std::unexpected(entries.error());
    entries->push_back(entry);
    return write_diagnostics_log(log_path, *entries);
}

}  // namespace corvalen::desktop::diagnostics
