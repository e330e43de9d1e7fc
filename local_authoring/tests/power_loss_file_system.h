#pragma once
// A file system for tests that can lose power.
//
// It passes every call to the real file system under one folder and keeps,
// beside it, what a crash would leave: per file the bytes made durable by
// its last sync, per folder the names made durable by its last sync. At a
// chosen step (every create, write, sync, rename, removal and folder
// creation is one) the power goes: that call and every later one fail with
// EIO, as in a process that no longer runs; a store call that returns after
// the cut, even with success, was never acknowledged (power_is_cut() tells). restore() then rewrites the real
// folder to what survived: unsynced names are undone or, chosen at random
// per name, kept; unsynced data is dropped, kept, or kept in part. The
// choices come from the seed, so a seed replays a cut exactly.
//
// A sync only records: real durability adds nothing to the model and would
// make thousands of rounds slow.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/file_system.h"

namespace corvalen::local_authoring::testing {

class PowerLossFileSystem final : public FileSystem {
public:
    struct Node;

    PowerLossFileSystem(std::filesystem::path root, std::uint64_t seed);
    ~PowerLossFileSystem() override;

    // What is on disk under the root now counts as durable.
    void settle();
    // Mutating steps taken so far.
    int steps() const { return steps_; }
    // The power goes just before step `step` (an absolute step number).
    void cut_before(int step) { cut_at_ = step; }
    // The power goes now, between two calls.
    void cut_now();
    bool power_is_cut() const { return dead_; }
    // Rewrites the folder to what the cut left and turns the power back on;
    // everything on disk is then durable.
    void restore();
    // A kill rather than a power cut: the process that made the calls is
    // gone, the machine is not, so everything written stays, synced or not.
    // Turns the calls back on; everything on disk is then durable.
    void restart();
    // What each step so far touched, by step number: the name it created,
    // wrote, synced or removed (as it was opened), or "from>to" for a
    // rename or a link.
    const std::vector<std::string>& step_names() const { return step_names_; }

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override;
    void close(int fd) override;
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override;
    std::expected<FileStat, std::error_code> stat_fd(int fd) override;
    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override;
    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override;
    std::expected<void, std::error_code> sync(int fd) override;
    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override;
    std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                                              const std::string& to) override;
    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override;
    std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                           unsigned mode) override;
    std::expected<void, std::error_code> lock_exclusive(int fd) override;
    std::expected<void, std::error_code> lock_shared(int fd) override;
    // A new name for an existing file; like the no-replace rename, a step
    // whose name lasts only once its folder is synced by the caller.
    std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                 const std::string& to) override;
    std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) override;
    std::expected<bool, std::error_code> directory_is_empty(int dir_fd) override;
    std::expected<std::string, std::error_code> canonical_path(const std::string& path) override;

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Survivor;

    // Whether the call is allowed: counts the step and cuts the power there.
    bool step(std::string name);
    std::string name_of_fd(int fd) const;
    std::shared_ptr<Node> node_at(int dir_fd, const std::string& name);
    std::shared_ptr<Node> node_of_fd(int fd);
    // A node for what now stands at dir_fd/name, made fresh (nothing durable).
    void register_new(int dir_fd, const std::string& name);
    // The node lost its last name; what it held stays with it.
    void forget(const std::shared_ptr<Node>& node);
    void scan(int dir_fd, Node& dir, bool durable, bool recurse);
    Survivor survive(const std::shared_ptr<Node>& node, std::map<const Node*, Survivor>& done);

    FileSystem& real_;
    std::filesystem::path root_;
    std::mt19937_64 random_;
    std::map<Key, std::shared_ptr<Node>> linked_;
    std::shared_ptr<Node> root_node_;
    std::unique_ptr<Survivor> survivor_;
    int steps_ = 0;
    std::vector<std::string> step_names_;
    std::map<int, std::string> fd_names_;
    int cut_at_ = -1;
    bool dead_ = false;
};

// Rounds of a power-loss test. CORVALEN_POWER_ROUNDS sets how many (a
// short run by default), CORVALEN_POWER_SEED the first round's seed (random
// by default); round r runs with the first seed + r. `round(seed)` gives ""
// or what went wrong; a failing round's seed is reported with the line that
// replays it alone. Gives the number of rounds run.
int run_power_loss_rounds(std::string_view store, int default_rounds,
                          const std::function<std::string(std::uint64_t seed)>& round);

}  // namespace corvalen::local_authoring::testing
