#pragma once
// A file system held wholly in memory, for the world ZIP fuzz target and
// the tests that show the import runs on it as on the disk.
//
// Folders and regular files only, reached by absolute path (AT_FDCWD) or
// relative to a folder it opened; descriptors are its own numbers, far
// above any the system hands out, and never reach the system. Nothing here
// makes a system call, so a refused input costs only the work of the code
// under test. One mutex serialises the calls: the import's pool threads
// call it at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/local_authoring/file_system.h"

namespace corvalen::local_authoring::testing {

class MemoryFileSystem final : public FileSystem {
public:
    struct Node;

    MemoryFileSystem();
    ~MemoryFileSystem() override;

    // Puts `bytes` at the absolute `path` (its folders made as needed),
    // replacing what was there, with a newer modification time.
    void put_file(const std::string& path, std::string_view bytes);
    // Whether something stands at the absolute `path`.
    bool exists(const std::string& path);
    // The names in the folder at the absolute `path`; none when it is no folder.
    std::vector<std::string> names_in(const std::string& path);
    // Removes what stands at the absolute `path`, folders with their content.
    void remove_all(const std::string& path);
    // Descriptors open now.
    std::size_t open_descriptors();

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override;
    void close(int fd) override;
    std::expected<std::size_t, std::error_code> write(int fd, const void* data, std::size_t size) override;
    std::expected<void, std::error_code> sync(int fd) override;
    std::expected<void, std::error_code> set_mode(int fd, unsigned mode) override;
    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override;
    std::expected<void, std::error_code> remove_at(int dir_fd, const std::string& name, RemoveKind kind) override;
    std::expected<FileStat, std::error_code> stat_at(int dir_fd, const std::string& name,
                                                     FollowLinks follow) override;
    std::expected<FileStat, std::error_code> stat_fd(int fd) override;
    std::expected<std::size_t, std::error_code> read(int fd, void* buffer, std::size_t size) override;
    std::expected<std::size_t, std::error_code> read_at(int fd, void* buffer, std::size_t size,
                                                        std::uint64_t offset) override;
    std::expected<void, std::error_code> rename_no_replace_at(int from_dir, const std::string& from, int to_dir,
                                                              const std::string& to) override;
    std::expected<void, std::error_code> make_directory_at(int dir_fd, const std::string& name,
                                                           unsigned mode) override;
    std::expected<void, std::error_code> lock_exclusive(int fd) override;
    std::expected<void, std::error_code> lock_shared(int fd) override;
    std::expected<bool, std::error_code> names_open_file(int dir_fd, const std::string& name, int fd) override;
    std::expected<void, std::error_code> link_at(int from_dir, const std::string& from, int to_dir,
                                                 const std::string& to) override;
    std::expected<std::vector<DirectoryEntry>, std::error_code> list_directory(int dir_fd) override;
    std::expected<bool, std::error_code> directory_is_empty(int dir_fd) override;
    std::expected<std::string, std::error_code> canonical_path(const std::string& path) override;
    std::expected<void, std::error_code> set_blocking(int fd) override;
    // ".tmp" and a count in six letters: unique here, and no system call.
    std::string temp_name(std::string_view prefix) override;

private:
    struct Open {
        std::shared_ptr<Node> node;
        std::uint64_t position = 0;
    };
    // Where a name leads: its folder and its last part ("." for the folder
    // itself), a view into the name.
    struct Place {
        Node* folder;
        std::string_view leaf;
    };

    std::expected<Place, std::error_code> place(int dir_fd, std::string_view name);
    std::expected<std::shared_ptr<Node>, std::error_code> find(int dir_fd, std::string_view name);
    std::expected<Open*, std::error_code> open_file(int fd);
    std::shared_ptr<Node> make_node(bool folder);
    FileStat stat_of(const Node& node) const;
    std::expected<void, std::error_code> move(int from_dir, const std::string& from, int to_dir,
                                              const std::string& to, bool replace, bool keep_source);

    std::mutex mutex_;
    std::shared_ptr<Node> root_;
    std::map<int, Open> open_;
    int next_fd_ = 1 << 28;
    std::uint64_t next_inode_ = 1;
    std::int64_t clock_ = 1;
    std::uint64_t names_ = 0;
};

}  // namespace corvalen::local_authoring::testing
