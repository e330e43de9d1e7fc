#pragma once
// The one atomic replacement of a file.
//
// Replacing a file is always: create a new temporary sibling (exclusively,
// never through a symbolic link, mode 600), write it, give it its final mode
// with fchmod (exact, whatever the umask), sync it, rename it over the
// target, sync the folder. On any failure before the rename the temporary
// file is removed and the target keeps its content. Once the rename has
// happened the new content is in place; a failed folder sync afterwards is
// reported or ignored as the caller chooses.
//
// Each module maps ReplaceError to its own error at its boundary.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "corvalen/files/file_io.h"
#include "corvalen/files/unique_fd.h"

namespace corvalen::files {

// The step of a replacement that failed.
enum class ReplaceStep { Create, Write, Sync, Recheck, Rename, FolderSync };

struct ReplaceError {
    ReplaceStep step = ReplaceStep::Create;
    std::error_code error;  // empty for a refused recheck or a name that could not be drawn
    std::string temp_name;  // the temporary file's name, once one was created
};

// `prefix` and six random letters and digits (A-Z a-z 0-9) from the
// system's random source.
std::string temp_name(std::string_view prefix);

// Whether `name` is one that temp_name(prefix) draws: `prefix` and exactly
// six of A-Z a-z 0-9. An author's "notes.tmp" or ".tmpfile" is not.
bool is_temp_name(std::string_view name, std::string_view prefix);

// Staged entries are marked as in use while their writer lives: the writer
// holds an exclusive flock on a descriptor of the new file or folder, which
// the kernel drops when the writer's process dies. A clean-up of crash
// leftovers takes the same lock without waiting and removes only what it
// could lock, so it never takes a live writer's entry.
//
// claim_new_entry takes that lock on `fd`, just opened on the entry that
// the caller created as `name` in the folder open as `dir_fd` (AT_FDCWD and
// a path do as well). A clean-up may have seen the entry unlocked in the
// moment between its creation and the lock: then it holds the entry or has
// removed it, and the claim is Lost; the caller closes `fd`, leaves the
// name alone and creates another. Where the file system keeps no locks the
// entry counts as claimed; no clean-up can lock it there either, so nothing
// is removed.
enum class Claim { Held, Lost };
Claim claim_new_entry(FileIo& io, int dir_fd, const std::string& name, int fd);

// Draws a fresh temporary name; nullopt when none can be drawn.
using NameSource = std::function<std::optional<std::string>()>;

// Exclusive creation is retried with a new name this often when a name is
// taken; with 62^6 names a collision at all is already rare.
inline constexpr int kTempNameAttempts = 64;

// A temporary file in an open folder that has not replaced anything yet.
// Dropping it (or any failed step) removes and closes it. It is claimed
// (claim_new_entry) while its descriptor is open, which is until it is
// renamed or dropped unless the caller closes it sooner. `dir_fd` and the
// FileIo must outlive it.
class TempFile {
public:
    // A new file in the folder open as `dir_fd`, named by `name`.
    static std::expected<TempFile, ReplaceError> create(FileIo& io, int dir_fd, const NameSource& name);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // The open descriptor (-1 once closed) and the name in the folder.
    int fd() const { return file_.get(); }
    const std::string& name() const { return name_; }

    // All of `bytes`, continuing after short writes.
    std::expected<void, ReplaceError> write_all(std::string_view bytes);
    // Sets `mode` (when it is not 600) and syncs the content.
    std::expected<void, ReplaceError> seal(unsigned mode = 0600);
    // Renames the file over `leaf` of the same folder; afterwards there is
    // nothing left to remove.
    std::expected<void, ReplaceError> rename_over(const std::string& leaf);

    // Closes the descriptor; the file stays until renamed or dropped.
    void close();
    // The caller moved the file away itself: nothing is removed any more.
    void release();
    // Closes and removes the file now, whatever the removal gives.
    void discard();
    // Closes and removes the file now; when the removal fails the file is
    // still pending, so dropping the object tries once more.
    std::expected<void, std::error_code> remove();

private:
    TempFile(FileIo& io, int dir_fd, UniqueFd file, std::string name);
    std::unexpected<ReplaceError> abandon(ReplaceStep step, std::error_code error);

    FileIo* io_ = nullptr;
    int dir_fd_ = -1;
    UniqueFd file_;
    std::string name_;
    bool pending_ = false;
};

// What a failed folder sync after the rename means to the caller.
enum class FolderSyncFailure { Fails, Ignored };

struct ReplaceOptions {
    // The temporary name: `temp_prefix` and six random characters, unless
    // `temp_name` is given.
    std::string_view temp_prefix = ".tmp";
    NameSource temp_name;
    unsigned mode = 0600;
    FolderSyncFailure folder_sync_failure = FolderSyncFailure::Fails;
    // Runs once the new content is synced, just before the rename; false
    // abandons the replacement (ReplaceStep::Recheck).
    std::function<bool()> recheck;
};

// Replaces `leaf` of the folder open as `dir_fd` (which is also synced).
std::expected<void, ReplaceError> replace_file_at(FileIo& io, int dir_fd, const std::string& leaf,
                                                  std::string_view bytes, const ReplaceOptions& options = {});

// Replaces the file at `target`; its folder is taken as the path names it
// (a linked folder is followed).
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                               const ReplaceOptions& options = {});

// The folder sync of replace_file, replaceable so a test can make it fail;
// nullptr restores fsync.
using FolderSyncCall = int (*)(int fd);
void set_folder_sync_for_testing(FolderSyncCall sync);

}  // namespace corvalen::files
