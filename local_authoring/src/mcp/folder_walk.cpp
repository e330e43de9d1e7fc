/*
 * Checks folder paths one component at a time, using open descriptors instead of trusting the path
 * text. Both public functions cut their text with split_components, then move a descriptor
 * downwards through open_child_directory, which stats a name, opens it and confirms with same_file
 * that both steps met the same directory. walk_launch_folder starts at the root and ends with a
 * canonical path; join_inside_folder starts at a given base and tolerates a tail that does not
 * exist yet. Failures come back as LocalApiError values, with errno turned into an error right
 * after the failing call.
 */
#include "mcp/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvalen/files/unique_fd.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring::mcp_detail {
namespace {

constexpr std::string_view kPlainFolder = "通常のフォルダを指定してください。";
constexpr std::string_view kNoLinks = "シンボリックリンクは使用できません。";

LocalApiError not_plain_folder() { return api_error("unsafe_path", kPlainFolder); }

// Both numbers are needed: an inode number is unique only within one file system, so two mounted
// volumes can hold different files with the same st_ino.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the directory `name` inside `parent` after examining it without
// following a link. `not_directory` is the error for anything else.
std::expected<files::UniqueFd, LocalApiError> open_child_directory(int parent, const std::string& name,
                                                      const LocalApiError& not_directory) {
    // `name` must be a single component, because O_NOFOLLOW and AT_SYMLINK_NOFOLLOW act on the
    // last component only; a name with a slash could pass through a link on the way.
    struct stat seen{};
    if (fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(io_error_from_errno(errno));
    }
    if (!S_ISDIR(seen.st_mode)) return std::unexpected(not_directory);
    files::UniqueFd child(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.get() < 0) {
        // The entry was a directory a moment ago, so these codes mean it was replaced before
        // openat; a link reports ELOOP or ENOTDIR depending on the system.
        if (errno == ELOOP || errno == ENOTDIR) return std::unexpected(not_directory);
        return std::unexpected(io_error_from_errno(errno));
    }
    struct stat opened{};
    if (fstat(child.get(), &opened) != 0) return std::unexpected(io_error_from_errno(errno));
    // Catches a directory exchanged for another real directory, which openat accepts without
    // complaint.
    if (!same_file(seen, opened)) return std::unexpected(not_directory);
    return child;
}

// Empty pieces are dropped: "a//b/" gives "a" and "b", and both "/" and "" give an empty list. "."
// and ".." are kept for the caller to judge.
std::vector<std::string> split_components(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // `<=` lets pos reach text.size() after a trailing slash; find then returns npos and the loop
    // ends.
    while (pos <= text.size()) {
        const std::size_t slash = text.find('/', pos);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > pos) parts.emplace_back(text.substr(pos, end - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return parts;
}

}  // namespace

std::expected<std::filesystem::path, LocalApiError> walk_launch_folder(std::string_view folder) {
    // c_str() would end at an embedded NUL, so the system calls would see a shorter path than the
    // one given.
    if (folder.find('\0') != std::string_view::npos) return std::unexpected(io_error_from_errno(EINVAL));
    // The walk starts at the root even for a relative text, while realpath below starts at the
    // working directory. With "tmp/a" the two normally disagree and the call fails.
    files::UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(io_error_from_errno(errno));
    for (const auto& part : split_components(folder)) {
        if (part == ".") continue;  // dropped like a doubled separator
        if (part == "..") return std::unexpected(not_plain_folder());
        auto child = open_child_directory(current.get(), part, not_plain_folder());
        if (!child) return std::unexpected(child.error());
        current = std::move(*child);
    }

    const std::string text(folder);
    char resolved[PATH_MAX];
    // The links were refused above, so this mainly removes "." and doubled slashes. An empty text
    // fails here with ENOENT, although the walk stayed at the root.
    if (realpath(text.c_str(), resolved) == nullptr) return std::unexpected(io_error_from_errno(errno));
    // The canonical path must name the folder that was walked.
    struct stat walked{};
    struct stat canonical{};
    if (fstat(current.get(), &walked) != 0) return std::unexpected(io_error_from_errno(errno));
    if (lstat(resolved, &canonical) != 0) return std::unexpected(io_error_from_errno(errno));
    if (!S_ISDIR(canonical.st_mode) || !same_file(walked, canonical)) return std::unexpected(not_plain_folder());
    return std::filesystem::path(resolved);
}

std::expected<std::filesystem::path, LocalApiError> join_inside_folder(const std::filesystem::path& base,
                                                                       std::string_view relative) {
    // Same stat, open and compare sequence as in open_child_directory, applied to the whole base
    // path.
    struct stat base_seen{};
    if (lstat(base.c_str(), &base_seen) != 0) return std::unexpected(io_error_from_errno(errno));
    if (!S_ISDIR(base_seen.st_mode)) return std::unexpected(not_plain_folder());
    files::UniqueFd current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(io_error_from_errno(errno));
    struct stat base_opened{};
    if (fstat(current.get(), &base_opened) != 0) return std::unexpected(io_error_from_errno(errno));
    if (!same_file(base_seen, base_opened)) return std::unexpected(not_plain_folder());

    const auto parts = split_components(relative);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        struct stat seen{};
        if (fstatat(current.get(), parts[i].c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) break;  // still to be created, and so is the rest
            return std::unexpected(io_error_from_errno(errno));
        }
        if (S_ISLNK(seen.st_mode)) return std::unexpected(api_error("unsafe_path", kNoLinks));
        // The last component may be a file or a directory, since it is neither opened nor entered;
        // only a link is refused there.
        if (i + 1 == parts.size()) break;
        if (!S_ISDIR(seen.st_mode)) return std::unexpected(io_error_from_errno(ENOTDIR));
        auto child = open_child_directory(current.get(), parts[i], api_error("unsafe_path", kNoLinks));
        if (!child) return std::unexpected(child.error());
        current = std::move(*child);
    }
    // The text is joined as given, without canonicalizing. An empty `relative` adds a trailing
    // slash, and an absolute one would replace `base`, so callers must pass relative text.
    return base / std::string(relative);
}

}  // namespace corvalen::local_authoring::mcp_detail
