#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "../files/replace_file.h"
#include "corvalen/desktop/diagnostics.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/local_authoring/mcp_connection.h"

namespace corvalen::desktop::diagnostics {
namespace {

// One line of a log as written: its entry's level and its length with the
// line feed.
struct LogLine {
    Level level = Level::Info;
    std::size_t size = 0;
};

// The bytes of a log as this process wrote it, line by line.
struct LogText {
    std::string bytes;
    std::vector<LogLine> lines;

    std::size_t count(Level level) const {
        return static_cast<std::size_t>(std::ranges::count(lines, level, &LogLine::level));
    }
    void push_back(Level level, std::string_view line) {
        bytes += line;
        bytes += '\n';
        lines.push_back({level, line.size() + 1});
    }
    // Drops the oldest line of `level`.
    void drop_oldest(Level level) {
        std::size_t offset = 0;
        for (auto it = lines.begin(); it != lines.end(); offset += it->size, ++it) {
            if (it->level != level) continue;
            bytes.erase(offset, it->size);
            lines.erase(it);
            return;
        }
    }
};

std::size_t allowance_of(Level level) { return level == Level::Info ? kKeptInfoEntries : kKeptErrorEntries; }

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

LogText retained_text(const std::vector<Entry>& entries) {
    LogText text;
    for (const Entry* entry : retained(entries)) text.push_back(entry->entry.level, write_diagnostic_entry(*entry));
    return text;
}

bool written_by_this_build(const Entry& entry) {
    return entry.os == "linux" && entry.arch == "x86_64" && is_dotted_version(entry.app_version) &&
           (!entry.webview_version || is_dotted_version(*entry.webview_version));
}

// Whether the next read of the log keeps `entry` as it stands: a line it
// writes that reads back as itself, of this build.
bool survives_a_read(const Entry& entry, std::string_view line) {
    auto back = read_diagnostic_entry(line);
    return back && written_by_this_build(*back) && *back == entry;
}

// One version of the log file: any write to it, a rename over it or a
// change of its attributes gives another.
struct LogStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
    bool operator==(const LogStamp&) const = default;
};

LogStamp stamp_of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

// The log as this process last left it, with the file's stamp just after.
// While the file keeps that stamp, nothing else has written it, and an
// append works from these bytes instead of reading and parsing the log
// again: a record then costs its own line, not the log's. A log another
// process or program wrote is read as ever. Every append of every process
// still holds the lock file's lock, so the stamp is taken and compared
// with no cooperating writer in between.
struct KnownLog {
    std::filesystem::path path;
    LogStamp stamp;
    LogText text;
};

std::mutex known_log_mutex;
std::optional<KnownLog> known_log;

// Takes the log at `path` as `text` now stands in it; forgotten when the
// next read would not give the same lines back (a log over the bound reads
// as empty).
void remember_log(const std::filesystem::path& path, LogText text) {
    known_log.reset();
    struct stat st{};
    if (text.bytes.size() > kMaxLogBytes || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) != text.bytes.size()) {
        return;
    }
    known_log = KnownLog{path, stamp_of(st), std::move(text)};
}

// Replaces the log at `path` with `text`, kept as the known log when the
// next read would give its lines back (`lasting`).
std::expected<void, std::string> replace_log(const std::filesystem::path& path, LogText text, bool lasting) {
    known_log.reset();
    if (auto replaced = files::replace_file(path, ".tmp", text.bytes); !replaced) return replaced;
    if (lasting) remember_log(path, std::move(text));
    return {};
}

// The log known to stand at `path` unchanged since this process wrote it.
KnownLog* unchanged_log(const std::filesystem::path& path) {
    if (!known_log || known_log->path != path) return nullptr;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || stamp_of(st) != known_log->stamp) return nullptr;
    return &*known_log;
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
    const LogText text = retained_text(entries);
    if (!path.has_parent_path() || !path.has_filename()) return std::unexpected(std::string(kInvalidInput));
    return files::replace_file(path, ".tmp", text.bytes);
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
    const Level level = entry.entry.level;
    const std::string line = write_diagnostic_entry(entry);
    const bool lasting = survives_a_read(entry, line);

    const std::lock_guard guard(known_log_mutex);
    if (KnownLog* known = unchanged_log(log_path)) {
        // The log holds the retained lines already: the new one is added to
        // what this process holds of it, trimmed to its level's bound, and
        // the log replaced from that, with nothing read.
        LogText text = std::move(known->text);
        if (text.count(level) >= allowance_of(level)) text.drop_oldest(level);
        text.push_back(level, line);
        return replace_log(log_path, std::move(text), lasting);
    }
    auto entries = read_diagnostics_log(log_path);
    if (!entries) return std::unexpected(entries.error());
    entries->push_back(entry);
    return replace_log(log_path, retained_text(*entries), lasting);
}

}  // namespace corvalen::desktop::diagnostics
