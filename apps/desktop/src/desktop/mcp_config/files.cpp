// The configuration files of other applications: check, read and replace.
// Every open below the checked folders goes through descriptors with
// O_NOFOLLOW, so a folder or file swapped for a symbolic link after a check
// can't redirect a read or a write.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "corvalen/desktop/mcp_config.h"
#include "corvalen/files/replace_file.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/protocol/utf8.h"
#include "desktop/mcp_config/paths.h"

namespace corvalen::desktop::mcp_config {
namespace {

using detail::path_components;
using detail::real_path;
using detail::same_path;

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

using corvalen::files::UniqueFd;

// The target split into its folder and its file name.
struct TargetParts {
    std::string parent;
    std::string name;
};

std::optional<TargetParts> split_target(const std::string& target) {
    const auto components = path_components(target);
    if (components.empty() || components.back() == "..") return std::nullopt;
    std::string parent = "/";
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (i > 0) parent.push_back('/');
        parent.append(components[i]);
    }
    return TargetParts{std::move(parent), std::string(components.back())};
}

PathFacts facts_of(const struct stat& st) {
    PathFacts facts;
    facts.kind = S_ISDIR(st.st_mode) ? PathFacts::Kind::Folder
                 : S_ISREG(st.st_mode) ? PathFacts::Kind::Regular
                                       : PathFacts::Kind::Other;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.mode = static_cast<unsigned>(st.st_mode & 07777);
    return facts;
}

// Whether `candidate` names the folder `parent`, literally or once resolved.
bool names_folder(const std::string& candidate, const std::string& parent) {
    if (same_path(candidate, parent)) return true;
    const auto resolved = real_path(candidate);
    return resolved && same_path(*resolved, parent);
}

// The user's Codex home: home/.codex, and $CODEX_HOME as it is.
bool is_codex_home(const std::string& parent, const UserFolders& folders) {
    if (folders.home && names_folder(detail::join_path(*folders.home, ".codex"), parent)) return true;
    return folders.codex_home && names_folder(*folders.codex_home, parent);
}

// Reads a whole opened file of at most kMaxConfigFileBytes as UTF-8 text.
std::expected<std::string, std::string> read_text(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(kFileIoMessage);
    if (!S_ISREG(st.st_mode)) return fail(kWrongKindMessage);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigFileBytes) return fail(kTooLargeMessage);
    std::string text;
    text.resize(kMaxConfigFileBytes + 1);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(kFileIoMessage);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The file grew after it was looked at.
    if (done > kMaxConfigFileBytes) return fail(kTooLargeMessage);
    text.resize(done);
    if (!is_valid_utf8(text)) return fail(kFileIoMessage);
    return text;
}

// A folder opened component by component from `base` (an absolute folder
// opened as it is), never following a symbolic link.
std::expected<UniqueFd, std::string> open_folder_below(const std::string& base,
                                                       const std::vector<std::string_view>& components) {
    UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(errno == ELOOP || errno == ENOTDIR ? kWrongKindMessage : kFileIoMessage);
    for (const auto component : components) {
        if (component == "..") return fail(kWrongKindMessage);
        UniqueFd next(::openat(fd.get(), std::string(component).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return fail(errno == ELOOP || errno == ENOTDIR ? kWrongKindMessage : kFileIoMessage);
        fd = std::move(next);
    }
    return fd;
}

// The target's folder: from the project folder for a project-level file,
// from "/" for a user-level one.
std::expected<UniqueFd, std::string> open_parent_folder(const std::optional<std::string>& project_folder,
                                                        const std::string& parent) {
    const auto components = path_components(parent);
    if (!project_folder) return open_folder_below("/", components);
    const std::size_t skip = path_components(*project_folder).size();
    return open_folder_below(*project_folder,
                             std::vector<std::string_view>(components.begin() + static_cast<std::ptrdiff_t>(skip),
                                                           components.end()));
}

// The temporary file in the target's folder, ".tmp" and six random
// characters, mode exactly 600 whatever the umask; removed again unless it
// was renamed into place. Made, written, synced and moved through `fs`.
std::expected<corvalen::files::TempFile, std::string> create_temporary(local_authoring::FileSystem& fs,
                                                                       int folder_fd) {
    auto file = corvalen::files::TempFile::create(
        fs, folder_fd, [] { return std::optional<std::string>(corvalen::files::temp_name(".tmp")); });
    if (!file) return fail(kFileIoMessage);
    if (!fs.set_mode(file->fd(), 0600)) return fail(kFileIoMessage);
    return std::move(*file);
}

// The target as it is now, read through the folder's descriptor.
struct CurrentTarget {
    UniqueFd fd;
    std::optional<std::string> text;
};

std::expected<CurrentTarget, std::string> read_current_target(int folder_fd, const std::string& name) {
    UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return CurrentTarget{};
        return fail(errno == ELOOP ? kWrongKindMessage : kFileIoMessage);
    }
    auto text = read_text(fd.get());
    if (!text) return std::unexpected(std::move(text.error()));
    return CurrentTarget{std::move(fd), std::move(*text)};
}

}  // namespace

std::expected<std::optional<PathFacts>, std::string> inspect_mcp_config_path(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return fail(kFileIoMessage);
    }
    if (S_ISLNK(st.st_mode)) return fail(kWrongKindMessage);
    return facts_of(st);
}

std::expected<void, std::string> check_mcp_config_target(McpClient client,
                                                         const std::optional<std::string>& project_folder,
                                                         const std::string& target, const UserFolders& folders) {
    if (target.empty() || target.front() != '/') return fail(kWrongKindMessage);
    const auto parts = split_target(target);
    if (!parts) return fail(kWrongKindMessage);
    if (project_folder) {
        const auto project = path_components(*project_folder);
        const auto inside = path_components(target);
        if (!project_folder->starts_with('/') || inside.size() <= project.size() ||
            !std::equal(project.begin(), project.end(), inside.begin())) {
            return fail(kProjectChangedMessage);
        }
        const auto resolved = real_path(*project_folder);
        if (!resolved || !same_path(*resolved, *project_folder)) return fail(kProjectChangedMessage);
        if (client == McpClient::Codex && is_codex_home(parts->parent, folders)) return fail(kCodexHomeMessage);
    } else {
        // Every folder above a user-level file must be a real folder.
        std::string folder = parts->parent;
        while (true) {
            auto facts = inspect_mcp_config_path(folder);
            if (!facts) return std::unexpected(std::move(facts.error()));
            if (*facts && (*facts)->kind != PathFacts::Kind::Folder) return fail(kWrongKindMessage);
            if (folder == "/") break;
            const std::size_t slash = folder.rfind('/');
            folder = slash == 0 ? "/" : folder.substr(0, slash);
        }
    }
    auto parent = inspect_mcp_config_path(parts->parent);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!*parent) {
        if (client == McpClient::ClaudeDesktop) return fail(kClaudeDesktopMessage);
        return {};
    }
    if ((*parent)->kind != PathFacts::Kind::Folder) return fail(kWrongKindMessage);
    return {};
}

std::expected<std::optional<std::string>, std::string> read_mcp_config_file(
    McpClient client, const std::optional<std::string>& project_folder, const std::string& target,
    const UserFolders& folders) {
    if (auto checked = check_mcp_config_target(client, project_folder, target, folders); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto facts = inspect_mcp_config_path(target);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (!*facts) return std::nullopt;
    if ((*facts)->kind != PathFacts::Kind::Regular) return fail(kWrongKindMessage);
    if ((*facts)->size > kMaxConfigFileBytes) return fail(kTooLargeMessage);
    // Non-blocking, so a file swapped for a pipe can't hang the read.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fail(errno == ELOOP ? kWrongKindMessage : kFileIoMessage);
    auto text = read_text(fd.get());
    if (!text) return std::unexpected(std::move(text.error()));
    return std::move(*text);
}

std::expected<void, std::string> write_mcp_config_file(McpClient client,
                                                       const std::optional<std::string>& project_folder,
                                                       const std::string& target,
                                                       const std::optional<std::string>& expected,
                                                       std::string_view new_text, const UserFolders& folders,
                                                       local_authoring::FileSystem& fs) {
    if (new_text.size() > kMaxConfigFileBytes) return fail(kTooLargeMessage);
    if (auto checked = check_mcp_config_target(client, project_folder, target, folders); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    const auto parts = split_target(target);
    if (!parts) return fail(kWrongKindMessage);
    auto parent = inspect_mcp_config_path(parts->parent);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!*parent) {
        std::error_code ec;
        std::filesystem::create_directories(parts->parent, ec);
        if (ec) return fail(kFileIoMessage);
        if (auto checked = check_mcp_config_target(client, project_folder, target, folders); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }
    auto folder = open_parent_folder(project_folder, parts->parent);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto temporary = create_temporary(fs, folder->get());
    if (!temporary) return std::unexpected(std::move(temporary.error()));
    if (!temporary->write_all(new_text) || !temporary->seal()) return fail(kFileIoMessage);

    // Right before the rename: the target must still hold what was read.
    if (auto checked = check_mcp_config_target(client, project_folder, target, folders); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto current = read_current_target(folder->get(), parts->name);
    if (!current) return std::unexpected(std::move(current.error()));
    if (current->text != expected) return fail(kChangedMessage);
    if (!current->text) {
        if (!fs.rename_no_replace_at(folder->get(), temporary->name(), folder->get(), parts->name)) {
            return fail(kFileIoMessage);
        }
    } else {
        struct stat st {};
        if (::fstat(current->fd.get(), &st) != 0) return fail(kFileIoMessage);
        // A file nobody may write is never replaced, whatever its text.
        if ((st.st_mode & 0222) == 0) return fail(kFileIoMessage);
        // The replacement keeps the file's own permission bits.
        if (::fchmod(temporary->fd(), st.st_mode & 0777) != 0) return fail(kFileIoMessage);
        struct stat now {};
        if (::fstatat(folder->get(), parts->name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            return fail(kChangedMessage);
        }
        if (!fs.rename_at(folder->get(), temporary->name(), folder->get(), parts->name)) return fail(kFileIoMessage);
    }
    temporary->release();
    // The new text is in place; a failed folder sync can't undo that.
    (void)fs.sync(folder->get());
    return {};
}

}  // namespace corvalen::desktop::mcp_config
