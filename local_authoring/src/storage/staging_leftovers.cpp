// Removal of what crashed writers left staged: files and folders under the
// store's temporary names that no live writer holds. A writer claims each
// entry it stages with an exclusive flock for as long as it lives
// (files::claim_new_entry); the kernel drops the lock with the process, so
// an entry that can be locked here belongs to nobody.

#include <fcntl.h>

#include <cerrno>

#include "corvalen/files/replace_file.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

// A staged folder holds at most a few levels (an export's staging folder,
// the snapshot folder in it, an unpacked archive's assets/). Deeper than
// this, the rest is left: nothing the store stages goes there.
constexpr int kMaxStagedDepth = 8;

bool has_staging_name(std::string_view name, std::span<const std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (files::is_temp_name(name, prefix)) return true;
    }
    return false;
}

// Empties the folder open as `dir_fd`, never following a link.
void remove_contents(FileSystem& fs, int dir_fd, int depth) {
    auto entries = fs.list_directory(dir_fd);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (fs.remove_at(dir_fd, entry.name, RemoveKind::File)) continue;
        if (depth >= kMaxStagedDepth) continue;
        auto sub = fs.open_at(dir_fd, entry.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (!sub) continue;
        {
            const Fd inner(fs, *sub);
            remove_contents(fs, inner.get(), depth + 1);
        }
        (void)fs.remove_at(dir_fd, entry.name, RemoveKind::Directory);
    }
}

bool remove_if_unclaimed(FileSystem& fs, int dir_fd, const DirectoryEntry& entry) {
    std::optional<FileKind> kind = entry.kind;
    if (!kind) {
        const auto st = fs.stat_at(dir_fd, entry.name, FollowLinks::No);
        if (!st) return false;
        kind = st->kind;
    }
    // The store stages only files and folders; a link or anything else
    // under such a name is someone else's.
    if (*kind != FileKind::Regular && *kind != FileKind::Directory) return false;
    const bool folder = *kind == FileKind::Directory;
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    auto opened = fs.open_at(dir_fd, entry.name, flags, 0);
    if (!opened) return false;
    const Fd fd(fs, *opened);
    // Held: its writer is alive. Any other failure (a file system without
    // locks) says nothing about the writer, so the entry stays too.
    if (!fs.lock_exclusive(fd.get())) return false;
    // The lock is on what was opened; the name must still lead there.
    const auto same = fs.names_open_file(dir_fd, entry.name, fd.get());
    if (!same || !*same) return false;
    if (folder) {
        remove_contents(fs, fd.get(), 1);
        return fs.remove_at(dir_fd, entry.name, RemoveKind::Directory).has_value();
    }
    return fs.remove_at(dir_fd, entry.name, RemoveKind::File).has_value();
}

}  // namespace

int remove_staging_leftovers(int dir_fd, std::span<const std::string_view> prefixes, FileSystem& fs,
                             const std::function<bool(const std::string&)>& kept) {
    auto entries = fs.list_directory(dir_fd);
    if (!entries) return 0;
    int removed = 0;
    for (const auto& entry : *entries) {
        if (!has_staging_name(entry.name, prefixes)) continue;
        if (kept && kept(entry.name)) continue;
        if (remove_if_unclaimed(fs, dir_fd, entry)) ++removed;
    }
    return removed;
}

int remove_staging_leftovers_in(const std::filesystem::path& root, std::span<const StagingFolder> folders,
                                FileSystem& fs, const std::set<std::string, std::less<>>& kept) {
    auto root_fd = open_directory(root, fs);
    if (!root_fd) return 0;
    int removed = 0;
    for (const StagingFolder& folder : folders) {
        const auto is_kept = [&](const std::string& name) {
            return !kept.empty() && kept.contains(folder.name.empty() ? name : std::string(folder.name) + "/" + name);
        };
        if (folder.name.empty()) {
            removed += remove_staging_leftovers(root_fd->get(), folder.prefixes, fs, is_kept);
            continue;
        }
        // Only a real folder: a link there leads outside what is swept.
        auto sub = fs.open_at(root_fd->get(), std::string(folder.name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (!sub) continue;
        const Fd dir(fs, *sub);
        removed += remove_staging_leftovers(dir.get(), folder.prefixes, fs, is_kept);
    }
    return removed;
}

}  // namespace corvalen::local_authoring
