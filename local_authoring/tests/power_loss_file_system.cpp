/*
 * Passes file calls on to the real file system while tracking, for each file and folder below a
 * root, what has been synced and what merely stands now. Calls that create or change something go
 * through `step`, which can cut the power before one of them; from then on calls other than
 * `close` fail. At the cut, `survive` draws from the seeded generator which unsynced changes last,
 * and `restore` rewrites the root with the outcome. `run_power_loss_rounds` repeats a test round
 * over consecutive seeds and reports those that fail.
 */
#include "power_loss_file_system.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <set>
#include <vector>

namespace corvalen::local_authoring::testing {
namespace {

// Trees deeper than this are not made by the stores under test.
constexpr int kMaxDepth = 64;

// EIO looks to the store like an ordinary device error, so its normal error paths run after the
// cut.
std::unexpected<std::error_code> dead_error() { return std::unexpected(std::error_code(EIO, std::generic_category())); }

// End of file and errors other than EINTR both end the loop, so a failed read gives the bytes read
// up to then.
std::string read_whole(int fd) {
    std::string out;
    char buffer[8192];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return out;
}

// A name that cannot be opened gives an empty string, just like an empty file. Links are followed,
// which `sync` needs to reopen a descriptor through /proc. O_NONBLOCK keeps the open from waiting
// on a FIFO.
std::string read_named(int dir_fd, const std::string& name) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string out = read_whole(fd);
    ::close(fd);
    return out;
}

// Aborts on failure, since a partly written tree would give the next check a state no cut had
// produced. The umask still applies to `mode`.
void write_named(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// One node stands for one inode, whatever its names. It is shared because hard links give it
// several names, and because a folder's durable entries may still refer to it after its current
// name is gone.
struct PowerLossFileSystem::Node {
    bool dir = false;
    unsigned mode = 0600;
    // Stays empty for a file created through this class until it is synced.
    std::string durable_data;
    // Replaced as a whole when the folder itself is synced; syncing a file in it does not make the
    // file's name durable.
    std::map<std::string, std::shared_ptr<Node>> durable_entries;
    // What stands now: filled in at the cut for linked nodes, and when a
    // node loses its last name, for that node.
    std::string current_data;
    std::map<std::string, std::shared_ptr<Node>> current_entries;
};

// The tree as it is after the cut, held by value. Two names of one node become two separate files
// with the same bytes.
struct PowerLossFileSystem::Survivor {
    bool dir = false;
    unsigned mode = 0600;
    std::string data;
    std::map<std::string, Survivor> entries;
};

// The root has to exist already, because `settle` aborts if it cannot open it. The same seed and
// the same sequence of calls lead to the same draws.
PowerLossFileSystem::PowerLossFileSystem(std::filesystem::path root, std::uint64_t seed)
    : real_(posix_file_system()), root_(std::move(root)), random_(seed) {
    settle();
}

PowerLossFileSystem::~PowerLossFileSystem() = default;

// Starts the tracking afresh and takes the whole tree under the root as durable. The old inode
// table must go first, since its numbers may by now belong to other files.
void PowerLossFileSystem::settle() {
    linked_.clear();
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) std::abort();
    struct stat st {};
    ::fstat(fd, &st);
    root_node_ = std::make_shared<Node>();
    root_node_->dir = true;
    root_node_->mode = st.st_mode & 07777;
    // The root is entered as well, so that a sync of the root folder finds its node.
    linked_[{st.st_dev, st.st_ino}] = root_node_;
    scan(fd, *root_node_, true, true);
    ::close(fd);
}

// Lists the real folder open as `dir_fd`, recording what stands now and,
// when `durable`, taking it as durable too; with `recurse` also what the
// files and folders in it hold. Nodes met for the first time
// were made outside this file system and count as durable as they are.
void PowerLossFileSystem::scan(int dir_fd, Node& dir, bool durable, bool recurse) {
    // Opening "." gives a descriptor with its own read position, so the caller's is not moved. It
    // is also the one that closedir closes, which leaves `dir_fd` open.
    const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    dir.current_entries.clear();
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links and special files are not tracked, so they are absent after `restore`.
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        // An inode seen for the first time gets an empty pointer here, which is how `fresh` is
        // found.
        auto& node = linked_[{st.st_dev, st.st_ino}];
        const bool fresh = !node;
        if (fresh) {
            node = std::make_shared<Node>();
            node->dir = S_ISDIR(st.st_mode);
            node->mode = st.st_mode & 07777;
        }
        dir.current_entries[name] = node;
        // When a folder is synced, nodes already known are noted by name alone. Reading them here
        // would make their contents durable without a sync of their own or cost needless reads.
        if (!recurse && !fresh) continue;
        if (node->dir) {
            const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                scan(child, *node, durable || fresh, true);
                ::close(child);
            }
        } else {
            node->current_data = read_named(dir_fd, name);
            if (durable || fresh) node->durable_data = node->current_data;
        }
    }
    // Set after the loop and as a whole, so names that have gone drop out of the durable set too.
    if (durable) dir.durable_entries = dir.current_entries;
}

// Returns false when the caller must not carry out its change. With `steps_` at 0 and `cut_at_` at
// 2, steps 0 and 1 run, and the third call is recorded by name, triggers the cut and has no
// effect. A `cut_at_` of -1 matches no step.
bool PowerLossFileSystem::step(std::string name) {
    if (dead_) return false;
    step_names_.push_back(std::move(name));
    if (steps_++ == cut_at_) {
        cut_now();
        return false;
    }
    return true;
}

void PowerLossFileSystem::cut_now() {
    if (dead_) return;
    dead_ = true;
    // What stands now, for every node still linked; detached ones keep what
    // they held when they lost their name.
    for (auto& [key, node] : linked_) node->current_entries.clear();
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) std::abort();
    // Scans without `durable`, so what was synced stays as it was and the difference to what
    // stands now remains visible.
    scan(fd, *root_node_, false, true);
    ::close(fd);
    std::map<const Node*, Survivor> done;
    // The outcome is drawn once, at the cut, and kept until `restore` or `restart`.
    survivor_ = std::make_unique<Survivor>(survive(root_node_, done));
}

// Works out what is left of one node and, for a folder, of everything below it. `done` remembers
// results, so a node reached under two names is drawn once and has the same bytes in both places.
PowerLossFileSystem::Survivor PowerLossFileSystem::survive(const std::shared_ptr<Node>& node,
                                                           std::map<const Node*, Survivor>& done) {
    if (const auto it = done.find(node.get()); it != done.end()) return it->second;
    if (done.size() > 100000) std::abort();
    Survivor out;
    out.dir = node->dir;
    out.mode = node->mode;
    if (node->dir) {
        // Guards a folder moved below itself across a cut.
        done[node.get()] = out;
        // The set gives names in sorted order, so the draws do not depend on the order of the
        // directory listing. Take an unsynced rename of `tmp` over `doc`: `tmp` is durable but no
        // longer current, and `doc` differs between old and new file. Each name is drawn by
        // itself, so `tmp` may remain or vanish, and `doc` may be either file, four outcomes in
        // all.
        std::set<std::string> names;
        for (const auto& [name, child] : node->durable_entries) names.insert(name);
        for (const auto& [name, child] : node->current_entries) names.insert(name);
        for (const std::string& name : names) {
            const auto d = node->durable_entries.find(name);
            const auto c = node->current_entries.find(name);
            const std::shared_ptr<Node> durable = d == node->durable_entries.end() ? nullptr : d->second;
            const std::shared_ptr<Node> current = c == node->current_entries.end() ? nullptr : c->second;
            // An unsynced change of a name is lost or kept, name by name.
            const std::shared_ptr<Node> kept = durable == current || (random_() & 1) ? current : durable;
            // Null means the name is absent: a new name was lost, or a removal was kept.
            if (kept) out.entries[name] = survive(kept, done);
        }
    } else if (node->durable_data == node->current_data) {
        out.data = node->current_data;
    } else {
        const std::string& synced = node->durable_data;
        const std::string& written = node->current_data;
        // Contents that differ are kept old, kept new or torn, drawn per file and independently of
        // its name.
        switch (random_() % 3) {
            case 0: out.data = synced; break;
            case 1: out.data = written; break;
            default: {
                // Torn: the first part of what was written, then what was
                // synced before beyond it.
                const std::size_t cut = static_cast<std::size_t>(random_() % (written.size() + 1));
                // With "OLDDATA" synced, "NEW" written and a cut of 2, the result is "NE" plus
                // "DDATA". The cut may be anything from 0 to the full written length.
                out.data = written.substr(0, cut);
                // The check is needed because substr throws for a start beyond the end, which
                // happens when more was written than had been synced.
                if (cut < synced.size()) out.data += synced.substr(cut);
            }
        }
    }
    // For a folder this replaces the empty placeholder, so later names of the same node get the
    // finished contents.
    done[node.get()] = out;
    return out;
}

// Brings the file system back without losing anything: the real tree stays, unsynced changes
// included, and counts as durable from here on. `restore` is the counterpart that applies the
// drawn losses.
void PowerLossFileSystem::restart() {
    survivor_.reset();
    dead_ = false;
    cut_at_ = -1;
    settle();
}

// Gives the name the descriptor was opened with, even after a rename, and an empty string for an
// unknown one. It labels the steps.
std::string PowerLossFileSystem::name_of_fd(int fd) const {
    const auto it = fd_names_.find(fd);
    return it == fd_names_.end() ? std::string() : it->second;
}

// Can be called without an earlier cut; the power is then cut at this point.
void PowerLossFileSystem::restore() {
    if (!dead_) cut_now();
    std::error_code ec;
    // Clears what is in the root but keeps the root folder itself, so descriptors open on it stay
    // usable.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) std::filesystem::remove_all(entry.path(), ec);
    // The lambda gets itself as a parameter because it has no name of its own to call for the
    // recursion.
    const auto write_tree = [](auto& self, const std::filesystem::path& at, const Survivor& dir, int depth) -> void {
        if (depth > kMaxDepth) return;
        for (const auto& [name, child] : dir.entries) {
            const auto path = at / name;
            if (child.dir) {
                if (::mkdir(path.c_str(), static_cast<mode_t>(child.mode)) != 0) std::abort();
                self(self, path, child, depth + 1);
            } else {
                write_named(path, child.data, child.mode);
            }
        }
    };
    write_tree(write_tree, root_, *survivor_, 0);
    survivor_.reset();
    dead_ = false;
    cut_at_ = -1;
    // The files just written have new inodes, so the table has to be rebuilt before the next call
    // looks one up.
    settle();
}

// Looks the name up by inode. Null covers both a missing name and something untracked, such as a
// link.
std::shared_ptr<PowerLossFileSystem::Node> PowerLossFileSystem::node_at(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    const auto it = linked_.find({st.st_dev, st.st_ino});
    return it == linked_.end() ? nullptr : it->second;
}

// Also null for an open file whose node `forget` has dropped.
std::shared_ptr<PowerLossFileSystem::Node> PowerLossFileSystem::node_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return nullptr;
    const auto it = linked_.find({st.st_dev, st.st_ino});
    return it == linked_.end() ? nullptr : it->second;
}

// The new node has nothing durable: without a sync, contents or entries can be lost at the cut.
// `scan` treats unknown nodes the opposite way. Assigning also replaces a leftover entry if the
// inode number is reused.
void PowerLossFileSystem::register_new(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    auto node = std::make_shared<Node>();
    node->dir = S_ISDIR(st.st_mode);
    node->mode = st.st_mode & 07777;
    linked_[{st.st_dev, st.st_ino}] = std::move(node);
}

// Removes the node from the inode table alone. A folder whose durable entries still name it keeps
// it alive, so the cut can bring it back.
void PowerLossFileSystem::forget(const std::shared_ptr<Node>& node) {
    // The inode number may be given to a new file from now on.
    for (auto it = linked_.begin(); it != linked_.end(); ++it) {
        if (it->second == node) {
            linked_.erase(it);
            return;
        }
    }
}

std::expected<int, std::error_code> PowerLossFileSystem::open_at(int dir_fd, const std::string& name, int flags,
                                                                 unsigned mode) {
    if (dead_) return dead_error();
    // Without O_CREAT the open is not counted as a step and works until the cut.
    if (!(flags & O_CREAT)) {
        auto fd = real_.open_at(dir_fd, name, flags, mode);
        if (fd) fd_names_[*fd] = name;
        return fd;
    }
    if (!step(name)) return dead_error();
    struct stat st {};
    // Asked before the open, because O_CREAT also opens files that exist. Registering one of those
    // would replace its node with a blank one and lose what was synced.
    const bool existed = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    auto fd = real_.open_at(dir_fd, name, flags, mode);
    if (fd && !existed) register_new(dir_fd, name);
    if (fd) fd_names_[*fd] = name;
    return fd;
}

// Works after the cut too, so the store can release its descriptors. The name goes first because
// the number may soon be given to another file.
void PowerLossFileSystem::close(int fd) {
    fd_names_.erase(fd);
    real_.close(fd);
}

// Calls that merely look, like this one, are not steps, as a cut before them would leave the same
// disk state as one before the next change.
std::expected<FileStat, std::error_code> PowerLossFileSystem::stat_at(int dir_fd, const std::string& name,
                                                                      FollowLinks follow) {
    if (dead_) return dead_error();
    return real_.stat_at(dir_fd, name, follow);
}

std::expected<FileStat, std::error_code> PowerLossFileSystem::stat_fd(int fd) {
    if (dead_) return dead_error();
    return real_.stat_fd(fd);
}

std::expected<std::size_t, std::error_code> PowerLossFileSystem::read(int fd, void* buffer, std::size_t size) {
    if (dead_) return dead_error();
    return real_.read(fd, buffer, size);
}

// Nothing is noted about the bytes. They are read back from the real file at the next sync or at
// the cut, and until a sync they count as unsynced.
std::expected<std::size_t, std::error_code> PowerLossFileSystem::write(int fd, const void* data, std::size_t size) {
    if (!step(name_of_fd(fd))) return dead_error();
    return real_.write(fd, data, size);
}

// No real sync is made; the call copies what stands now into the durable side of the node. A cut
// at this step comes before the copy, so the data is still unsynced.
std::expected<void, std::error_code> PowerLossFileSystem::sync(int fd) {
    if (!step(name_of_fd(fd))) return dead_error();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    const auto node = node_of_fd(fd);
    if (!node) return {};
    if (node->dir) {
        // The names in the folder, not what the files in it hold.
        Node listing;
        // Lists into a temporary node, leaving the folder's own current entries alone.
        scan(fd, listing, false, false);
        node->durable_entries = listing.current_entries;
    } else {
        // The store's descriptors are often open for writing only.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        node->durable_data = read_named(AT_FDCWD, self);
    }
    return {};
}

std::expected<void, std::error_code> PowerLossFileSystem::rename_at(int from_dir, const std::string& from,
                                                                    int to_dir, const std::string& to) {
    if (!step(from + ">" + to)) return dead_error();
    // Both nodes are looked up before the rename, since afterwards `to` leads to the moved file.
    const auto moving = node_at(from_dir, from);
    const auto replaced = node_at(to_dir, to);
    // When both names already belong to one inode, POSIX rename leaves them as they are, so no
    // file loses its name.
    if (replaced && replaced != moving) {
        // Read before the rename: afterwards its bytes are gone.
        const auto data = replaced->dir ? std::string() : read_named(to_dir, to);
        auto r = real_.rename_at(from_dir, from, to_dir, to);
        if (r) {
            // The replaced file can still come back at the cut if its folder was not synced. The
            // scan no longer reaches it, so its last bytes are kept here. Done on success alone,
            // because a failed rename leaves the file in place.
            replaced->current_data = data;
            forget(replaced);
        }
        return r;
    }
    return real_.rename_at(from_dir, from, to_dir, to);
}

// No file is replaced, so no node has to be saved or forgotten. The moved one is found again by
// its inode.
std::expected<void, std::error_code> PowerLossFileSystem::rename_no_replace_at(int from_dir, const std::string& from,
                                                                              int to_dir, const std::string& to) {
    if (!step(from + ">" + to)) return dead_error();
    return real_.rename_no_replace_at(from_dir, from, to_dir, to);
}

std::expected<void, std::error_code> PowerLossFileSystem::remove_at(int dir_fd, const std::string& name,
                                                                    RemoveKind kind) {
    if (!step(name)) return dead_error();
    const auto node = node_at(dir_fd, name);
    // Read before the removal for the same reason as in `rename_at`: an unsynced removal may be
    // undone at the cut.
    const auto data = node && !node->dir ? read_named(dir_fd, name) : std::string();
    auto r = real_.remove_at(dir_fd, name, kind);
    if (r && node) {
        node->current_data = data;
        // A folder has to be empty to be removed, so nothing stands in it now; its durable entries
        // stay and may return with it.
        node->current_entries.clear();
        forget(node);
    }
    return r;
}

std::expected<void, std::error_code> PowerLossFileSystem::make_directory_at(int dir_fd, const std::string& name,
                                                                            unsigned mode) {
    if (!step(name)) return dead_error();
    auto r = real_.make_directory_at(dir_fd, name, mode);
    // The new folder's name needs a sync of the parent, and the names inside it need a sync of the
    // folder itself.
    if (r) register_new(dir_fd, name);
    return r;
}

std::expected<void, std::error_code> PowerLossFileSystem::lock_exclusive(int fd) {
    if (dead_) return dead_error();
    return real_.lock_exclusive(fd);
}

std::expected<void, std::error_code> PowerLossFileSystem::lock_shared(int fd) {
    if (dead_) return dead_error();
    return real_.lock_shared(fd);
}

// The second name leads to an inode that is already in the table, so nothing is registered. The
// name itself is unsynced until `to_dir` is synced.
std::expected<void, std::error_code> PowerLossFileSystem::link_at(int from_dir, const std::string& from, int to_dir,
                                                                  const std::string& to) {
    if (!step(from + ">" + to)) return dead_error();
    return real_.link_at(from_dir, from, to_dir, to);
}

std::expected<std::vector<DirectoryEntry>, std::error_code> PowerLossFileSystem::list_directory(int dir_fd) {
    if (dead_) return dead_error();
    return real_.list_directory(dir_fd);
}

std::expected<bool, std::error_code> PowerLossFileSystem::directory_is_empty(int dir_fd) {
    if (dead_) return dead_error();
    return real_.directory_is_empty(dir_fd);
}

std::expected<std::string, std::error_code> PowerLossFileSystem::canonical_path(const std::string& path) {
    if (dead_) return dead_error();
    return real_.canonical_path(path);
}

// `round` returns an empty string on success and a description otherwise. The result is the number
// of rounds that ran, which is below the number asked for when five failures stop the loop early.
int run_power_loss_rounds(std::string_view store, int default_rounds,
                          const std::function<std::string(std::uint64_t seed)>& round) {
    // An unset or empty variable gives the fallback. Text that is no number is read as 0, which
    // for the round count means that none run.
    const auto env_number = [](const char* name, std::uint64_t fallback) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0') return fallback;
        return static_cast<std::uint64_t>(std::strtoull(text, nullptr, 10));
    };
    const std::uint64_t rounds = env_number("CORVALEN_POWER_ROUNDS", static_cast<std::uint64_t>(default_rounds));
    const std::uint64_t first_seed = env_number("CORVALEN_POWER_SEED", std::random_device{}());
    constexpr int kMaxReported = 5;
    int run = 0;
    int failures = 0;
    for (std::uint64_t r = 0; r < rounds && failures < kMaxReported; ++r) {
        // A first seed of 40 with 3 rounds gives 40, 41 and 42. If 41 fails, starting at 41 for
        // one round repeats it, as the message says.
        const std::uint64_t seed = first_seed + r;
        const std::string failure = round(seed);
        ++run;
        if (failure.empty()) continue;
        ++failures;
        // ADD_FAILURE marks the test as failed but does not leave the function, so further seeds
        // are still tried.
        ADD_FAILURE() << store << ": round seed " << seed << ": " << failure << "; replay it with CORVALEN_POWER_SEED="
                      << seed << " CORVALEN_POWER_ROUNDS=1";
    }
    std::cout << "[ power ] " << store << ": rounds " << run << ", failed " << failures << ", first seed "
              << first_seed << "\n";
    return run;
}

}  // namespace corvalen::local_authoring::testing
