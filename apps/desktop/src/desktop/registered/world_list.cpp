/*
 * Keeps the list of known projects in a small JSON file that several processes may change. An
 * update locks, reads the current entries, builds the next list and replaces the file if something
 * changed; the lock has to span the read and the write, or another process's update is lost.
 * Reading and writing take no lock themselves, so direct callers must hold it. Paths are compared
 * by their normalized text, and the disk is asked just once, when an entry is added. The end of
 * the code derives folder names from world names.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "corvalen/desktop/error_text.h"
#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/protocol/json_writer.h"
#include "corvalen/protocol/utf8.h"
#include "../files/replace_file.h"

namespace corvalen::desktop {
namespace {

constexpr std::string_view kNotRegular = "ワールド一覧の設定が通常のファイルではありません。";
constexpr std::string_view kTooLarge = "ワールド一覧の設定ファイルが大きすぎます。";
constexpr std::string_view kNoParent = "設定の保存先が不正です。";
constexpr std::string_view kBadLock = "ワールド一覧の操作ロックが不正です。";
constexpr std::string_view kBadForget = "一覧から外す制作フォルダの指定が不正です。";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// A bare "list.json" has no folder and "/a/" has no file name; both are refused, because the lock
// and the temporary file are placed beside the list.
bool has_parent(const std::filesystem::path& path) {
    return path.has_parent_path() && path.has_filename() && path.parent_path() != path;
}

// Duplicate members are an error in this file although the JSON reader
// keeps the last one: the file's top level and each entry are checked
// again with a handler that only watches keys.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Each object gets its own key set, dropped at its end, so two entries may both have an
        // "id".
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!keys_.back().insert(name).second) {
            duplicate_ = name;
            // Stops the parse, so duplicate_ keeps the first repeated key.
            return false;
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    const std::optional<std::string>& duplicate() const { return duplicate_; }

private:
    // One set per open object, the innermost last. Objects nested in members the list ignores are
    // checked as well.
    std::vector<std::set<std::string>> keys_;
    std::optional<std::string> duplicate_;
};

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + to_compact_json(value) + "`";
        case Json::value_t::number_float: return "floating point `" + to_compact_json(value) + "`";
        case Json::value_t::string: return "string " + to_compact_json(value);
        case Json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::expected<std::vector<RegisteredProject>, std::string> parse_world_list(std::string_view bytes) {
    auto value = parse_json_value(bytes);
    if (!value) return std::unexpected(json_error_text(value.error()));
    DuplicateKeyCheck check;
    // The result is not needed: the syntax was already accepted above, and a repeated key is
    // reported through duplicate().
    Json::sax_parse(bytes, &check);
    if (check.duplicate()) return std::unexpected("duplicate field `" + *check.duplicate() + "`");
    if (!value->is_object()) return std::unexpected("invalid type: " + describe(*value) + ", expected struct Preferences");
    std::vector<RegisteredProject> entries;
    const auto list = value->find("recent_projects");
    // A file without the member is an empty list, while a member that is null or of another type
    // is an error.
    if (list == value->end()) return entries;
    if (!list->is_array()) return std::unexpected("invalid type: " + describe(*list) + ", expected a sequence");
    for (const auto& item : *list) {
        if (!item.is_object()) return std::unexpected("invalid type: " + describe(item) + ", expected struct RegisteredProject");
        RegisteredProject entry;
        // The three members are all required and must be strings; other members of an entry are
        // passed over.
        for (auto [key, slot] : {std::pair{"id", &entry.id}, std::pair{"name", &entry.name}, std::pair{"path", &entry.path}}) {
            const auto it = item.find(key);
            if (it == item.end()) return std::unexpected(std::string("missing field `") + key + "`");
            if (!it->is_string()) return std::unexpected("invalid type: " + describe(*it) + ", expected a string");
            *slot = it->get<std::string>();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Replaces the list file through the store's one atomic write: a temporary
// sibling ".recent-projects-" + 6 random characters (mode 600) written and
// synced, renamed over the target, the folder synced (a failure of that
// last sync is ignored: the list is already in place). The folder is taken
// by its real path, so a linked settings folder keeps working. Failures
// are the operating system's texts.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                              local_authoring::FileSystem& fs) {
    auto folder = fs.canonical_path(target.parent_path().string());
    if (!folder) return std::unexpected(file_error_text(folder.error(), target.parent_path()));
    const local_authoring::AtomicWrite how{.temp_prefix = ".recent-projects-",
                                           .folder_sync_failure = local_authoring::FolderSyncFailure::Ignored};
    auto written = local_authoring::write_file_atomic(*folder, target.filename().string(), bytes, fs, how);
    if (!written) return std::unexpected(written.error().message);
    return {};
}

}  // namespace

// Waits until this process holds the exclusive lock. The lock sits in a sibling file,
// recent-projects.lock for recent-projects.json, because the list file is replaced by rename: a
// lock on the old file would not guard the new one.
std::expected<WorldListLock, std::string> lock_world_list(const std::filesystem::path& list_file) {
    if (!has_parent(list_file)) return fail(kNoParent);
    std::error_code ec;
    std::filesystem::create_directories(list_file.parent_path(), ec);
    if (ec) return std::unexpected(file_error_text(ec, list_file.parent_path()));
    auto lock_path = list_file;
    lock_path.replace_extension("lock");
    struct stat st{};
    // A missing lock file is fine, as open creates it.
    if (lstat(lock_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(kBadLock);
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // With O_NOFOLLOW a link at the final name fails with ELOOP, so a link that appears after the
    // lstat gives the same text as one found by it.
    if (fd < 0) return std::unexpected(errno == ELOOP ? std::string(kBadLock) : file_error_text(errno, lock_path));
    int rc;
    // A signal can interrupt the wait; that is no failure, so the call is repeated.
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first because close may overwrite errno.
        const int error_number = errno;
        ::close(fd);
        return std::unexpected(file_error_text(error_number, lock_path));
    }
    // The flock lasts as long as this open file, whose descriptor goes to the returned object.
    return WorldListLock(fd);
}

std::expected<std::vector<RegisteredProject>, std::string> read_world_list(const std::filesystem::path& list_file) {
    struct stat st{};
    if (lstat(list_file.c_str(), &st) != 0) {
        // No file yet, as on a first start, is an empty list and not an error.
        if (errno == ENOENT) return std::vector<RegisteredProject>{};
        return std::unexpected(file_error_text(errno, list_file));
    }
    if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxWorldListBytes) return fail(kTooLarge);
    const int fd = ::open(list_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno == ELOOP ? std::string(kNotRegular) : file_error_text(errno, list_file));
    struct stat opened{};
    // Makes sure the opened file is the one that was checked. A list replaced between the two
    // calls is refused too, which is one more reason to hold the lock while reading.
    if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
        ::close(fd);
        return fail(kNotRegular);
    }
    std::string bytes;
    char chunk[65536];
    // The size seen by lstat may be out of date, so the limit is applied again while reading. The
    // loop stops at the first chunk that passes it, which bounds the memory used.
    while (bytes.size() <= kMaxWorldListBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            return std::unexpected(file_error_text(error_number, list_file));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (bytes.size() > kMaxWorldListBytes) return fail(kTooLarge);
    auto entries = parse_world_list(bytes);
    if (!entries) return entries;
    std::vector<RegisteredProject> kept;
    for (auto& entry : *entries) {
        // Entries that name one folder in different ways are merged and the first stays. "/w/a/"
        // and "/w/b/../a" both become "/w/a". Updates put the newest entry in front, so the first
        // is the most recent.
        entry.path = normalize_path_lexically(entry.path).native();
        bool seen = false;
        for (const auto& k : kept) seen = seen || same_project_path(k.path, entry.path);
        if (!seen) kept.push_back(std::move(entry));
    }
    return kept;
}

std::expected<void, std::string> write_world_list(const std::filesystem::path& list_file,
                                                  const std::vector<RegisteredProject>& entries,
                                                  local_authoring::FileSystem& fs) {
    JsonWriter writer(JsonStyle::Compact);
    writer.begin_object().key("recent_projects").begin_array();
    for (const auto& entry : entries) {
        // A Linux path may hold arbitrary bytes but JSON text must be UTF-8, so such a path is
        // refused before the file is touched.
        if (!is_valid_utf8(entry.path)) return std::unexpected(std::string("path contains invalid UTF-8 characters"));
        writer.begin_object()
            .member("id", Json(entry.id))
            .member("name", Json(entry.name))
            .member("path", Json(entry.path))
            .end_object();
    }
    writer.end_array().end_object();
    const std::string text = writer.take();
    // The same limit as for reading, so a list that was written can be read back.
    if (text.size() > kMaxWorldListBytes) return fail(kTooLarge);
    if (!has_parent(list_file)) return fail(kNoParent);
    return replace_file(list_file, text, fs);
}

std::expected<std::vector<RegisteredProject>, std::string> upsert_world_list_entry(
    const std::filesystem::path& list_file, RegisteredProject entry, local_authoring::FileSystem& fs) {
    char resolved[PATH_MAX];
    // The folder must exist, and its real path is what gets stored: if /home/w links to /data/w,
    // the entry says /data/w. This happens before the lock is taken, so a bad path fails without
    // waiting.
    if (realpath(entry.path.c_str(), resolved) == nullptr) return std::unexpected(file_error_text(errno, entry.path));
    entry.path = resolved;
    auto lock = lock_world_list(list_file);
    if (!lock) return std::unexpected(lock.error());
    auto current = read_world_list(list_file);
    if (!current) return current;
    // The new entry goes first and an older one for the same folder is dropped: A, B, C with a new
    // B becomes B, A, C.
    std::vector<RegisteredProject> next{entry};
    for (const auto& e : *current) {
        if (!same_project_path(e.path, entry.path)) next.push_back(e);
    }
    // Equal when the entry was already in front with the same contents; the file is then left
    // alone.
    if (next == *current) return next;
    if (auto written = write_world_list(list_file, next, fs); !written) return std::unexpected(written.error());
    return next;
}

std::expected<std::vector<RegisteredProject>, std::string> remove_from_world_list(
    const std::filesystem::path& list_file, std::string_view folder, local_authoring::FileSystem& fs) {
    // The folder is compared as text and not resolved, so an entry can be removed after its folder
    // is gone. A relative path could not match reliably and is refused.
    if (folder.empty() || folder.front() != '/') return fail(kBadForget);
    auto lock = lock_world_list(list_file);
    if (!lock) return std::unexpected(lock.error());
    auto current = read_world_list(list_file);
    if (!current) return current;
    std::vector<RegisteredProject> next;
    for (const auto& e : *current) {
        if (!same_project_path(e.path, std::filesystem::path(folder))) next.push_back(e);
    }
    // Entries were at most left out, so an equal size means nothing matched. That counts as
    // success and saves a write.
    if (next.size() == current->size()) return next;
    if (auto written = write_world_list(list_file, next, fs); !written) return std::unexpected(written.error());
    return next;
}

// Works on the text alone and follows no links. "/a/./b/../c/" becomes "/a/c", "/../a" becomes
// "/a", and "a/.." becomes the empty path.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path) {
    const bool absolute = path.is_absolute();
    std::vector<std::string> parts;
    // Number of ".." kept at the front of a relative path, which a later ".." must not cancel. In
    // "../a/../.." the second ".." removes "a" and the third is kept, giving "../..".
    std::size_t leading_up = 0;
    for (const auto& component : path) {
        const std::string c = component.native();
        if (c.empty() || c == "." || c == "/") continue;
        if (c == "..") {
            if (parts.size() > leading_up) {
                parts.pop_back();
            } else if (!absolute) {
                parts.push_back(c);
                ++leading_up;
            }
            continue;
        }
        parts.push_back(c);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += "/";
        out += parts[i];
    }
    return out;
}

bool same_project_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    // The normal form has no doubled or trailing separators, so comparing
    // the texts compares the components.
    return normalize_path_lexically(a).native() == normalize_path_lexically(b).native();
}

// Turns a world name into one folder name: characters that don't suit file names are dropped, at
// most 48 others are kept, then the ends are trimmed. Counting characters still bounds the bytes:
// 48 of up to four bytes make 192, which with a dash and six letters is 199, below the usual limit
// of 255.
std::string make_folder_name(std::string_view world_name) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < world_name.size() && chars < 48;) {
        std::size_t n = utf8_sequence_length(world_name, pos);
        // A length of zero would keep the loop from advancing, so that byte is handled as one
        // character.
        if (n == 0) n = 1;
        const auto b = static_cast<unsigned char>(world_name[pos]);
        bool drop = false;
        if (n == 1) {
            drop = b < 32 || b == 127 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(b)) != std::string_view::npos;
        } else if (n == 2 && b == 0xC2) {
            const auto b1 = static_cast<unsigned char>(world_name[pos + 1]);
            drop = b1 >= 0x80 && b1 <= 0x9F;  // U+0080..U+009F
        }
        if (!drop) {
            kept.append(world_name.substr(pos, n));
            ++chars;
        }
        pos += n;
    }
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = kept.size();
    // Unicode white space beyond ASCII: the ideographic space.
    auto trim_spaces = [&] {
        // Both kinds of space are tried in turn until neither matches, so a mixed run is trimmed
        // whole. The ideographic space is three bytes in UTF-8, hence the steps of 3.
        while (true) {
            if (begin < end && is_space(kept[begin])) { ++begin; continue; }
            if (end - begin >= 3 && kept.compare(begin, 3, "\u3000") == 0) { begin += 3; continue; }
            break;
        }
        while (true) {
            if (end > begin && is_space(kept[end - 1])) { --end; continue; }
            if (end - begin >= 3 && kept.compare(end - 3, 3, "\u3000") == 0) { end -= 3; continue; }
            break;
        }
    };
    // Spaces go before dots so that dots behind them are reached: " .a. " becomes "a".
    trim_spaces();
    while (begin < end && kept[begin] == '.') ++begin;
    while (end > begin && kept[end - 1] == '.') --end;
    if (begin == end) return "world";
    return kept.substr(begin, end - begin);
}

// Composes a path and creates nothing. "My: World" gives "My World-" and the milliseconds since
// 1970; a clock set earlier counts as 0.
std::filesystem::path make_world_folder_path(const std::filesystem::path& parent, std::string_view world_name) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return parent / (make_folder_name(world_name) + "-" + std::to_string(ms < 0 ? 0 : ms));
}

}  // namespace corvalen::desktop
