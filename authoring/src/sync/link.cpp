/*
 * Keeps the record that ties a project folder to a web world, as a JSON file in the project's
 * .corvalen folder. open_web_link checks the folder, takes the lock if asked and returns the
 * handle that the read, write and remove functions work through. link_json and read_link_json are
 * the two directions of the same format and must change together. File entries are examined with
 * lstat, so a symbolic link in their place is refused rather than followed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "corvalen/authoring/sync_link.h"
#include "corvalen/protocol/json_writer.h"
#include "files/private_files.h"

namespace corvalen::authoring {
namespace {

constexpr std::string_view kBadPlace = "連携設定の保存先が不正です。";

Error bad_json() { return make_error("invalid_json", "JSONの形式が不正です。"); }

std::optional<std::string> text_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Missing and null both mean absent; any other type is an error.
std::optional<std::optional<std::string>> optional_text_at(const Json& object, const char* key) {
    const auto it = object.find(key);
    // The outer optional reports a type error and the inner one absence: null gives a filled outer
    // with an empty inner, while the number 5 gives an empty outer.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::nullopt;
    return std::optional<std::string>(it->get<std::string>());
}

std::optional<Pair> read_pair(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto local = text_at(value, "local_id");
    auto web = text_at(value, "web_id");
    auto direction = text_at(value, "direction");
    if (!local || !web || !direction) return std::nullopt;
    Pair pair{std::move(*local), std::move(*web), PairDirection::Upload};
    // Two spellings of each direction are read, but link_json writes only "upload" and "download",
    // so a link read with "push" is saved as "upload".
    if (*direction == "upload" || *direction == "push") {
        pair.direction = PairDirection::Upload;
    } else if (*direction == "download" || *direction == "pull") {
        pair.direction = PairDirection::Download;
    } else {
        return std::nullopt;
    }
    return pair;
}

std::optional<Pending> read_pending(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto operation = text_at(value, "operation_id");
    auto local = text_at(value, "local_id");
    auto target = optional_text_at(value, "target");
    auto expected = text_at(value, "expected");
    // Testing target looks at the outer optional only, so a record whose target is null or missing
    // is still valid.
    if (!operation || !local || !target || !expected) return std::nullopt;
    return Pending{std::move(*operation), std::move(*local), std::move(*target), std::move(*expected)};
}

}  // namespace

// The parameter root is already moved from when path_ is built, so path_ reads root_, and root_
// has to be declared first in the class. A lock_fd of -1 means that no lock was taken.
LinkHandle::LinkHandle(std::filesystem::path root, int lock_fd)
    : root_(std::move(root)), path_(root_ / ".corvalen" / "web-link.json"), lock_fd_(lock_fd) {}

Error wrap_io_error() {
    return make_error("io_error", "ファイルの読み書きに失敗しました。パスとアクセス権を確認してください。");
}

Error map_project_error(std::string_view code, std::string_view message) {
    // Only the message of an I/O error is replaced; other codes and their messages pass through
    // unchanged.
    if (code == "io_error") return make_error("io_error", "制作フォルダの読み書きに失敗しました。");
    return make_error(code, message);
}

std::string link_json(const Link& link) {
    // The writer comes in as the result of key(), so the key is already written when the value or
    // null is added.
    auto optional_text = [](JsonWriter& w, const std::optional<std::string>& v) -> JsonWriter& {
        return v ? w.string(*v) : w.null();
    };
    JsonWriter writer;
    writer.begin_object();
    writer.key("project_id").string(link.project_id);
    writer.key("endpoint").string(link.endpoint);
    writer.key("user_id").string(link.user_id);
    optional_text(writer.key("world_id"), link.world_id);
    writer.key("pairs").begin_array();
    for (const auto& pair : link.pairs) {
        writer.begin_object();
        writer.key("local_id").string(pair.local_id);
        writer.key("web_id").string(pair.web_id);
        writer.key("direction").string(pair.direction == PairDirection::Upload ? "upload" : "download");
        writer.end_object();
    }
    writer.end_array();
    // An absent pending record is written as null instead of being left out; the reader accepts
    // both.
    writer.key("pending");
    if (link.pending) {
        writer.begin_object();
        writer.key("operation_id").string(link.pending->operation_id);
        writer.key("local_id").string(link.pending->local_id);
        optional_text(writer.key("target"), link.pending->target);
        writer.key("expected").string(link.pending->expected);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.end_object();
    return writer.take();
}

// Gives nullopt for any malformed part, without saying which one. Unknown keys are ignored and do
// not reach the Link, so they are lost when it is written back.
std::optional<Link> read_link_json(std::string_view text) {
    auto value = parse_json_value(text);
    if (!value || !value->is_object()) return std::nullopt;
    // The parsed value keeps only the last of a repeated key; a link that
    // says two things is refused instead.
    if (files::has_repeated_key(text, 1, kMaxJsonDepth)) return std::nullopt;
    Link link;
    auto project = text_at(*value, "project_id");
    auto endpoint = text_at(*value, "endpoint");
    auto user = text_at(*value, "user_id");
    auto world = optional_text_at(*value, "world_id");
    if (!project || !endpoint || !user || !world) return std::nullopt;
    link.project_id = std::move(*project);
    link.endpoint = std::move(*endpoint);
    link.user_id = std::move(*user);
    link.world_id = std::move(*world);
    const auto pairs = value->find("pairs");
    // Unlike pending, pairs must be present, even if the array is empty.
    if (pairs == value->end() || !pairs->is_array()) return std::nullopt;
    for (const auto& item : *pairs) {
        auto pair = read_pair(item);
        // One unreadable pair rejects the whole link. Skipping it would lose that pair for good at
        // the next write.
        if (!pair) return std::nullopt;
        link.pairs.push_back(std::move(*pair));
    }
    if (const auto pending = value->find("pending"); pending != value->end() && !pending->is_null()) {
        auto record = read_pending(*pending);
        if (!record) return std::nullopt;
        link.pending = std::move(*record);
    }
    return link;
}

// lstat looks at the entry itself, so a symbolic link to a regular file still fails the type test.
// Only ENOENT counts as absent; other failures are errors.
std::expected<LinkEntry, Error> check_link_path(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return LinkEntry::Absent;
        return std::unexpected(make_error("invalid_request", kBadPlace));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(make_error("invalid_request", kBadPlace));
    return LinkEntry::Present;
}

// The checks go from the root inwards, and the lock file is created only after project.json is
// found, so a folder that is not a project gets no stray lock file.
std::expected<LinkHandle, Error> open_web_link(const std::filesystem::path& root, LinkLock lock) {
    for (const auto& folder : {root, root / ".corvalen"}) {
        struct stat st{};
        if (::lstat(folder.c_str(), &st) != 0) {
            return std::unexpected(make_error("invalid_request", "制作ツールのプロジェクトを開いてください。"));
        }
        if (!S_ISDIR(st.st_mode)) return std::unexpected(make_error("invalid_request", "制作フォルダを確認してください。"));
    }
    auto index = check_link_path(root / ".corvalen" / "project.json");
    if (!index) return std::unexpected(index.error());
    if (*index == LinkEntry::Absent) {
        return std::unexpected(make_error("invalid_request", "制作ツールでプロジェクトを開いてください。"));
    }
    if (lock == LinkLock::No) return LinkHandle(root, -1);
    const auto lock_path = root / ".corvalen" / "web-link.lock";
    // Whether the lock file exists does not matter, since open creates it; only an entry of the
    // wrong type stops here.
    if (auto entry = check_link_path(lock_path); !entry) return std::unexpected(entry.error());
    // O_NOFOLLOW also covers a symbolic link that appears after the check. O_CLOEXEC keeps the
    // descriptor out of programs started later, which could otherwise hold the lock after this
    // process lets go.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(wrap_io_error());
    // LOCK_NB makes a second holder fail at once with sync_busy instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::unexpected(make_error("sync_busy", "このプロジェクトはWeb連携の処理中です。"));
    }
    // The lock belongs to the open descriptor, not to the file's existence, so a leftover lock
    // file blocks nobody.
    return LinkHandle(root, fd);
}

// Has three outcomes: an empty optional when there is no file, a link when it reads well, and an
// error otherwise. A damaged file is therefore not mistaken for an unlinked project.
std::expected<std::optional<Link>, Error> read_web_link(const LinkHandle& handle) {
    struct stat checked{};
    if (::lstat(handle.path().c_str(), &checked) != 0) {
        if (errno == ENOENT) return std::optional<Link>{};
        return std::unexpected(make_error("invalid_request", kBadPlace));
    }
    if (!S_ISREG(checked.st_mode)) return std::unexpected(make_error("invalid_request", kBadPlace));
    // Opened without following a link, and it must be the entry just
    // checked: a file swapped in between is not read.
    const int fd = ::open(handle.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP is how open reports a symbolic link under O_NOFOLLOW, so it gets the same error as
        // the type check above.
        if (errno == ELOOP) return std::unexpected(make_error("invalid_request", kBadPlace));
        return std::unexpected(wrap_io_error());
    }
    const corvalen::files::UniqueFd closer(fd);
    struct stat opened{};
    if (::fstat(fd, &opened) != 0) return std::unexpected(wrap_io_error());
    // Device and inode number together identify a file, so both must match the earlier lstat.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
        return std::unexpected(make_error("invalid_request", kBadPlace));
    }
    if (static_cast<std::uint64_t>(opened.st_size) > kMaxLinkFileBytes) {
        return std::unexpected(make_error("invalid_request", "連携設定が大きすぎます。"));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char chunk[65536];
    // Never more than one byte past the limit, whatever the file claims.
    while (bytes.size() <= kMaxLinkFileBytes) {
        // The extra byte tells a file exactly at the limit from a longer one: with the limit
        // already read, want is 1, and a successful read then proves the excess. It also keeps
        // want above zero inside the loop.
        const std::size_t want = std::min<std::size_t>(sizeof chunk, kMaxLinkFileBytes + 1 - bytes.size());
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(bad_json());
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // The file grew past the limit after it was measured.
    if (bytes.size() > kMaxLinkFileBytes) return std::unexpected(make_error("invalid_request", "連携設定が大きすぎます。"));
    auto link = read_link_json(bytes);
    if (!link) return std::unexpected(bad_json());
    return std::optional<Link>(std::move(*link));
}

// The text is built in full before replace_file is called. The entry is checked here and again
// through the callback, so a wrong entry that appears in between is caught as well.
std::expected<void, Error> write_web_link(const LinkHandle& handle, const Link& link) {
    if (auto entry = check_link_path(handle.path()); !entry) return std::unexpected(entry.error());
    const std::string text = link_json(link);
    std::optional<Error> recheck_error;
    auto replaced = corvalen::files::replace_file(
        handle.path(), text,
        files::replace_options(
            []() -> std::optional<std::string> {
                auto suffix = files::random_alnum(6);
                if (!suffix) return std::nullopt;
                return ".tmp" + *suffix;
            },
            [&] {
                auto entry = check_link_path(handle.path());
                // The callback can only answer yes or no, so the detailed error is kept outside
                // for the caller to return.
                if (!entry) recheck_error = entry.error();
                return entry.has_value();
            }));
    if (!replaced) {
        if (replaced.error().step == corvalen::files::ReplaceStep::Recheck && recheck_error) {
            return std::unexpected(*recheck_error);
        }
        return std::unexpected(wrap_io_error());
    }
    return {};
}

std::expected<void, Error> remove_web_link(const LinkHandle& handle) {
    auto entry = check_link_path(handle.path());
    if (!entry) return std::unexpected(entry.error());
    if (*entry == LinkEntry::Absent) return {};
    // ENOENT means the file vanished after the check, which is the state wanted anyway.
    if (::unlink(handle.path().c_str()) != 0 && errno != ENOENT) return std::unexpected(wrap_io_error());
    return {};
}

// Without a world_id the file is removed instead of rewritten, and any pairs in it go too.
std::expected<void, Error> clear_pending_link(const LinkHandle& handle, Link& link) {
    link.pending.reset();
    if (!link.world_id) return remove_web_link(handle);
    return write_web_link(handle, link);
}

}  // namespace corvalen::authoring
