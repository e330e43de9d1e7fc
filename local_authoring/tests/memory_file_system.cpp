/*
 * Keeps a whole file system in memory as a tree of nodes, with descriptors as numbers in the open_
 * map, and reports failures as errno codes. Operations on names go through place, which walks to
 * the parent folder and leaves the last part unresolved, so the same walk serves lookup, creation,
 * renaming and removal. Operations on descriptors go through open_file. The public operations take
 * mutex_, and the helpers place, find, open_file and stat_of rely on it being held already. Names
 * and descriptors share ownership of a node, so an open file outlives the removal of its name.
 */
#include "memory_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvalen::local_authoring::testing {

// A folder uses children, a file uses bytes. The shared_from_this base lets place work with raw
// pointers while find and open_at can still turn the folder it returns into an owner.
struct MemoryFileSystem::Node : std::enable_shared_from_this<Node> {
    bool folder = false;
    std::uint64_t inode = 0;
    // A value of the clock_ counter, not a time of day. Writing or putting bytes moves it on; a
    // folder keeps the value it was made with, even when its children change.
    std::int64_t mtime = 0;
    std::string bytes;
    // Sorted by name, which gives listings a stable order; std::less<> allows lookup by
    // string_view without building a string. Two names may hold the same node after link_at.
    std::map<std::string, std::shared_ptr<Node>, std::less<>> children;
};

namespace {

// The generic category keeps the plain errno number in value(), which names_open_file compares
// with ENOENT.
std::error_code failure(int error) { return std::error_code(error, std::generic_category()); }

// The parts of a '/'-separated name, "." dropped.
std::vector<std::string> parts_of(std::string_view name) {
    // "/a//./b" gives a and b. A ".." is kept as a part, and the callers decide what to make of
    // it.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // At the last part slash equals the size and start becomes size + 1, which ends the loop. An
    // empty name passes once and yields nothing.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = slash + 1;
    }
    return parts;
}

}  // namespace

// make_node reads next_inode_ and clock_, so both must be initialized before root_.
MemoryFileSystem::MemoryFileSystem() : root_(make_node(true)) {}
MemoryFileSystem::~MemoryFileSystem() = default;

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::make_node(bool folder) {
    auto node = std::make_shared<Node>();
    node->folder = folder;
    // Inode numbers are handed out once and not reused, so with the constant device number they
    // identify a node across renames and links.
    node->inode = next_inode_++;
    node->mtime = clock_++;
    return node;
}

FileStat MemoryFileSystem::stat_of(const Node& node) const {
    FileStat stat;
    stat.kind = node.folder ? FileKind::Directory : FileKind::Regular;
    stat.size = node.folder ? 0 : node.bytes.size();
    stat.device = 1;
    stat.inode = node.inode;
    stat.mtime_sec = node.mtime;
    stat.ctime_sec = node.mtime;
    stat.mode = node.folder ? 0700 : 0600;
    return stat;
}

// The folder a name starts from and the folders on its way; ".." goes back
// along the way taken. No allocation but the way's few pointers: the fuzz
// target resolves several names per input.
std::expected<MemoryFileSystem::Place, std::error_code> MemoryFileSystem::place(int dir_fd, std::string_view name) {
    // Holds the starting folder and the folders entered, so ".." is a step back in this array and
    // nodes need no parent pointer. With 64 slots at most 63 folders can be entered below the
    // start; one more gives ENAMETOOLONG.
    Node* way[64];
    std::size_t depth = 0;
    if (dir_fd == AT_FDCWD) {
        // There is no current folder, so a name without a descriptor must be absolute. A relative
        // or empty one is answered with ENOENT.
        if (!name.starts_with('/')) return std::unexpected(failure(ENOENT));
        way[depth++] = root_.get();
    } else {
        auto it = open_.find(dir_fd);
        if (it == open_.end()) return std::unexpected(failure(EBADF));
        if (!it->second.node->folder) return std::unexpected(failure(ENOTDIR));
        way[depth++] = it->second.node.get();
    }
    // Runs one part behind the loop, so that the last part is never looked up and may name
    // something that does not exist yet. For "/a/../b/c" the walk enters a, steps back to the
    // root, enters b and returns b with leaf "c". A leaf still "." at the end means the folder
    // itself.
    std::string_view leaf = ".";
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // The part before this one was a folder on the way.
        if (leaf != ".") {
            if (leaf == "..") {
                // At the starting folder ".." stays where it is, so a name cannot climb above the
                // root or above the folder behind dir_fd.
                if (depth > 1) --depth;
            } else {
                const auto child = way[depth - 1]->children.find(leaf);
                if (child == way[depth - 1]->children.end()) return std::unexpected(failure(ENOENT));
                if (!child->second->folder) return std::unexpected(failure(ENOTDIR));
                if (depth == std::size(way)) return std::unexpected(failure(ENAMETOOLONG));
                way[depth++] = child->second.get();
            }
        }
        leaf = part;
    }
    // A name ending in ".." is resolved here to the folder it means, so callers have only "." to
    // treat specially.
    if (leaf == "..") {
        if (depth > 1) --depth;
        leaf = ".";
    }
    return Place{way[depth - 1], leaf};
}

std::expected<std::shared_ptr<MemoryFileSystem::Node>, std::error_code> MemoryFileSystem::find(int dir_fd,
                                                                                               std::string_view name) {
    auto at = place(dir_fd, name);
    if (!at) return std::unexpected(at.error());
    // For "/" or "/a/.." the folder itself is the answer, and there is no entry to look up under
    // that name.
    if (at->leaf == ".") return at->folder->shared_from_this();
    const auto child = at->folder->children.find(at->leaf);
    if (child == at->folder->children.end()) return std::unexpected(failure(ENOENT));
    return child->second;
}

// The pointer leads into open_, so it may be used only under the lock and before that descriptor
// is closed.
std::expected<MemoryFileSystem::Open*, std::error_code> MemoryFileSystem::open_file(int fd) {
    auto it = open_.find(fd);
    if (it == open_.end()) return std::unexpected(failure(EBADF));
    return &it->second;
}

// Sets up a file directly, without descriptors, and makes missing folders on the way. The path
// must have at least one part, since back() needs one, and ".." is not resolved here.
void MemoryFileSystem::put_file(const std::string& path, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Node> folder = root_;
    std::vector<std::string> parts = parts_of(path);
    const std::string leaf = parts.back();
    parts.pop_back();
    for (const auto& part : parts) {
        auto& child = folder->children[part];
        if (!child) child = make_node(true);
        folder = child;
    }
    auto& file = folder->children[leaf];
    // An existing file keeps its node, so its inode stays and descriptors already open on it see
    // the new bytes. A folder standing under this name is replaced together with what it holds.
    if (!file || file->folder) file = make_node(false);
    file->bytes.assign(bytes);
    file->mtime = clock_++;
}

bool MemoryFileSystem::exists(const std::string& path) {
    std::lock_guard lock(mutex_);
    return find(AT_FDCWD, path).has_value();
}

std::vector<std::string> MemoryFileSystem::names_in(const std::string& path) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    auto node = find(AT_FDCWD, path);
    // A missing path and a file both give an empty list, the same as an empty folder.
    if (!node || !(*node)->folder) return names;
    for (const auto& [name, child] : (*node)->children) names.push_back(name);
    return names;
}

void MemoryFileSystem::remove_all(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto at = place(AT_FDCWD, path);
    // Nothing happens for a path that cannot be resolved, nor for one that means the folder
    // itself, so the root stays.
    if (!at || at->leaf == ".") return;
    if (const auto child = at->folder->children.find(at->leaf); child != at->folder->children.end()) {
        at->folder->children.erase(child);
    }
}

std::size_t MemoryFileSystem::open_descriptors() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

std::expected<int, std::error_code> MemoryFileSystem::open_at(int dir_fd, const std::string& name, int flags,
                                                              unsigned) {
    std::lock_guard lock(mutex_);
    auto at = place(dir_fd, name);
    if (!at) return std::unexpected(at.error());
    std::shared_ptr<Node> node;
    if (at->leaf == ".") {
        node = at->folder->shared_from_this();
    } else if (const auto child = at->folder->children.find(at->leaf); child != at->folder->children.end()) {
        // An exclusive create must be the one that makes the name, so an entry already there is
        // refused, whether file or folder.
        if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return std::unexpected(failure(EEXIST));
        node = child->second;
    } else {
        if ((flags & O_CREAT) == 0) return std::unexpected(failure(ENOENT));
        node = make_node(false);
        at->folder->children.emplace(std::string(at->leaf), node);
    }
    if ((flags & O_DIRECTORY) != 0 && !node->folder) return std::unexpected(failure(ENOTDIR));
    // Folders can be opened for reading only; the descriptor then serves as dir_fd or for
    // list_directory.
    if (node->folder && (flags & O_ACCMODE) != O_RDONLY) return std::unexpected(failure(EISDIR));
    // Truncation comes after the checks, so a refused open leaves the bytes alone.
    if ((flags & O_TRUNC) != 0 && !node->folder) node->bytes.clear();
    // Numbers only go up and are not handed out again, so a descriptor used after close gives
    // EBADF instead of reaching a file opened later.
    const int fd = next_fd_++;
    open_.emplace(fd, Open{std::move(node), 0});
    return fd;
}

void MemoryFileSystem::close(int fd) {
    std::lock_guard lock(mutex_);
    // An unknown number is ignored. If the file's names are already gone and no other descriptor
    // holds it, its node is freed here.
    open_.erase(fd);
}

std::expected<std::size_t, std::error_code> MemoryFileSystem::write(int fd, const void* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    auto file = open_file(fd);
    if (!file) return std::unexpected(file.error());
    Node& node = *(*file)->node;
    if (node.folder) return std::unexpected(failure(EISDIR));
    const std::uint64_t at = (*file)->position;
    // Grows the file only as far as needed: 4 bytes written at position 8 of a 10-byte file make
    // it 12. If the file was truncated behind this descriptor, resize fills the gap with zeros.
    // There are no short writes.
    if (node.bytes.size() < at + size) node.bytes.resize(at + size);
    std::memcpy(node.bytes.data() + at, data, size);
    (*file)->position += size;
    node.mtime = clock_++;
    return size;
}

// Nothing has to be flushed, so this only checks that the descriptor is open. The mode, lock and
// blocking calls below reuse it for the same check.
std::expected<void, std::error_code> MemoryFileSystem::sync(int fd) {
    std::lock_guard lock(mutex_);
    if (auto file = open_file(fd); !file) return std::unexpected(file.error());
    return {};
}

std::expected<void, std::error_code> MemoryFileSystem::set_mode(int fd, unsigned) { return sync(fd); }

// The FollowLinks argument has no effect, since the tree holds only folders and regular files.
std::expected<FileStat, std::error_code> MemoryFileSystem::stat_at(int dir_fd, const std::string& name, FollowLinks) {
    std::lock_guard lock(mutex_);
    auto node = find(dir_fd, name);
    if (!node) return std::unexpected(node.error());
    return stat_of(**node);
}

std::expected<FileStat, std::error_code> MemoryFileSystem::stat_fd(int fd) {
    std::lock_guard lock(mutex_);
    auto file = open_file(fd);
    if (!file) return std::unexpected(file.error());
    return stat_of(*(*file)->node);
}

std::expected<std::size_t, std::error_code> MemoryFileSystem::read(int fd, void* buffer, std::size_t size) {
    std::lock_guard lock(mutex_);
    auto file = open_file(fd);
    if (!file) return std::unexpected(file.error());
    const Node& node = *(*file)->node;
    if (node.folder) return std::unexpected(failure(EISDIR));
    // The file may have become shorter since the last read, so the position is cut to its size
    // first; otherwise the subtraction below would wrap. At the end n is 0, which callers see as
    // end of file.
    const std::uint64_t at = std::min<std::uint64_t>((*file)->position, node.bytes.size());
    const std::size_t n = std::min<std::size_t>(size, node.bytes.size() - at);
    std::memcpy(buffer, node.bytes.data() + at, n);
    (*file)->position = at + n;
    return n;
}

// Leaves the descriptor's position alone, so it can be mixed with read.
std::expected<std::size_t, std::error_code> MemoryFileSystem::read_at(int fd, void* buffer, std::size_t size,
                                                                      std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    auto file = open_file(fd);
    if (!file) return std::unexpected(file.error());
    const Node& node = *(*file)->node;
    if (node.folder) return std::unexpected(failure(EISDIR));
    // Guards the subtraction below against wrapping. At offset 8 of a 10-byte file a request for 4
    // bytes gives 2.
    if (offset >= node.bytes.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, node.bytes.size() - offset);
    std::memcpy(buffer, node.bytes.data() + offset, n);
    return n;
}

// The common body of both renames and of link_at: replace allows an existing target, keep_source
// leaves the old name in place. The checks come before the first change, so a refused move leaves
// the tree as it was.
std::expected<void, std::error_code> MemoryFileSystem::move(int from_dir, const std::string& from, int to_dir,
                                                            const std::string& to, bool replace, bool keep_source) {
    std::lock_guard lock(mutex_);
    auto source = place(from_dir, from);
    if (!source) return std::unexpected(source.error());
    // A source that resolves to "." has no entry under that name and ends here as ENOENT, so the
    // root cannot be moved.
    const auto moved = source->folder->children.find(source->leaf);
    if (moved == source->folder->children.end()) return std::unexpected(failure(ENOENT));
    if (keep_source && moved->second->folder) return std::unexpected(failure(EPERM));
    auto target = place(to_dir, to);
    if (!target) return std::unexpected(target.error());
    if (target->leaf == ".") return std::unexpected(failure(EEXIST));
    const auto standing = target->folder->children.find(target->leaf);
    if (standing != target->folder->children.end()) {
        if (!replace) return std::unexpected(failure(EEXIST));
        // Both names already lead to the same node, as after link_at or when renaming to itself.
        // That is a success with nothing changed, and both names stay, as POSIX rename does it.
        if (standing->second == moved->second) return {};
        if (standing->second->folder && !standing->second->children.empty()) {
            return std::unexpected(failure(ENOTEMPTY));
        }
    }
    // Takes a share of the node before the erase, which may drop its last other owner and makes
    // the iterator moved invalid.
    std::shared_ptr<Node> node = moved->second;
    if (!keep_source) source->folder->children.erase(moved);
    // Looks the name up again and overwrites a standing entry. A replaced file lives on for
    // descriptors that still hold it, and the moved node keeps its inode and mtime.
    target->folder->children[std::string(target->leaf)] = std::move(node);
    return {};
}

std::expected<void, std::error_code> MemoryFileSystem::rename_at(int from_dir, const std::string& from, int to_dir,
                                                                 const std::string& to) {
    return move(from_dir, from, to_dir, to, true, false);
}

std::expected<void, std::error_code> MemoryFileSystem::rename_no_replace_at(int from_dir, const std::string& from,
                                                                            int to_dir, const std::string& to) {
    return move(from_dir, from, to_dir, to, false, false);
}

// Adds a second name for the same node, so bytes written through one are seen through the other.
std::expected<void, std::error_code> MemoryFileSystem::link_at(int from_dir, const std::string& from, int to_dir,
                                                               const std::string& to) {
    return move(from_dir, from, to_dir, to, false, true);
}

std::expected<void, std::error_code> MemoryFileSystem::remove_at(int dir_fd, const std::string& name,
                                                                 RemoveKind kind) {
    std::lock_guard lock(mutex_);
    auto at = place(dir_fd, name);
    if (!at) return std::unexpected(at.error());
    // Only the entry is dropped: the node stays while another name or a descriptor holds it. A
    // name resolving to "." has no entry and gives ENOENT.
    const auto child = at->folder->children.find(at->leaf);
    if (child == at->folder->children.end()) return std::unexpected(failure(ENOENT));
    if (kind == RemoveKind::File && child->second->folder) return std::unexpected(failure(EISDIR));
    // A folder must be empty to be removed, unlike with remove_all, which takes the whole subtree.
    if (kind == RemoveKind::Directory) {
        if (!child->second->folder) return std::unexpected(failure(ENOTDIR));
        if (!child->second->children.empty()) return std::unexpected(failure(ENOTEMPTY));
    }
    at->folder->children.erase(child);
    return {};
}

std::expected<void, std::error_code> MemoryFileSystem::make_directory_at(int dir_fd, const std::string& name,
                                                                         unsigned) {
    std::lock_guard lock(mutex_);
    auto at = place(dir_fd, name);
    if (!at) return std::unexpected(at.error());
    // Parents are not created, so a missing one has already failed in place with ENOENT. An
    // existing file under the name is refused just like a folder.
    if (at->leaf == "." || at->folder->children.contains(at->leaf)) return std::unexpected(failure(EEXIST));
    at->folder->children.emplace(std::string(at->leaf), make_node(true));
    return {};
}

// Granted at once for an open descriptor, even if another one holds the lock, so waiting and
// contention do not occur with this file system.
std::expected<void, std::error_code> MemoryFileSystem::lock_exclusive(int fd) { return sync(fd); }
std::expected<void, std::error_code> MemoryFileSystem::lock_shared(int fd) { return sync(fd); }

std::expected<bool, std::error_code> MemoryFileSystem::names_open_file(int dir_fd, const std::string& name, int fd) {
    std::lock_guard lock(mutex_);
    auto open = open_file(fd);
    if (!open) return std::unexpected(open.error());
    auto named = find(dir_fd, name);
    if (!named) {
        // A name that is gone simply no longer names the file, so that is an answer and not an
        // error. Other failures, such as a file in the middle of the path, are passed on.
        if (named.error().value() == ENOENT) return false;
        return std::unexpected(named.error());
    }
    // Compares nodes, not names or contents: true through a second link, false once another file
    // was renamed over the name.
    return named->get() == (*open)->node.get();
}

std::expected<std::vector<DirectoryEntry>, std::error_code> MemoryFileSystem::list_directory(int dir_fd) {
    std::lock_guard lock(mutex_);
    auto file = open_file(dir_fd);
    if (!file) return std::unexpected(file.error());
    const Node& node = *(*file)->node;
    if (!node.folder) return std::unexpected(failure(ENOTDIR));
    std::vector<DirectoryEntry> entries;
    for (const auto& [name, child] : node.children) {
        entries.push_back({name, child->folder ? FileKind::Directory : FileKind::Regular});
    }
    return entries;
}

std::expected<bool, std::error_code> MemoryFileSystem::directory_is_empty(int dir_fd) {
    // Takes no lock itself, because list_directory does.
    auto entries = list_directory(dir_fd);
    if (!entries) return std::unexpected(entries.error());
    return entries->empty();
}

std::expected<std::string, std::error_code> MemoryFileSystem::canonical_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The path must exist, and must be absolute as find demands. After that the textual handling
    // of ".." below is exact, since no symbolic link can lead elsewhere.
    if (auto node = find(AT_FDCWD, path); !node) return std::unexpected(node.error());
    std::vector<std::string> way;
    for (const auto& part : parts_of(path)) {
        // "/a/b/../c" gives "/a/c", and a ".." at the root is dropped. With no parts left the
        // answer is "/".
        if (part != "..") way.push_back(part);
        else if (!way.empty()) way.pop_back();
    }
    std::string out;
    for (const auto& part : way) out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

std::expected<void, std::error_code> MemoryFileSystem::set_blocking(int fd) { return sync(fd); }

// Counts instead of drawing random letters, so a run gives the same names each time.
std::string MemoryFileSystem::temp_name(std::string_view prefix) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard lock(mutex_);
    std::string name(prefix);
    std::uint64_t count = names_++;
    // Writes the counter in base 62, lowest digit first: 0 gives AAAAAA, 1 gives BAAAAA and 62
    // gives ABAAAA. Names repeat for a prefix only after 62 to the power of 6 calls.
    for (int i = 0; i < 6; ++i, count /= 62) name.push_back(kAlphabet[count % 62]);
    return name;
}

}  // namespace corvalen::local_authoring::testing
