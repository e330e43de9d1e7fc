#pragma once
// File helpers shared by the login file, its sibling files and the project's
// web link file: random names, the one atomic replacement, and the check for
// repeated keys that the parsed JSON value cannot show.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::authoring::files {

// Random bytes from the system's source; false when it cannot give them.
bool random_bytes(void* out, std::size_t size);

// A random version-4 UUID, 36 lower-case characters with hyphens.
std::optional<std::string> random_uuid();

// `count` random letters and digits.
std::optional<std::string> random_alnum(std::size_t count);

// Whether an object at a nesting depth in [min_depth, max_depth] (1 is the
// top level) repeats a key. Text that is not JSON answers false: the caller
// parses it anyway and reports that failure.
bool has_repeated_key(std::string_view text, std::size_t min_depth, std::size_t max_depth);

// The step of an atomic replacement that failed.
enum class ReplaceStep { Create, Write, Sync, Recheck, Rename };

// Writes `bytes` to a new file in `folder` (created exclusively, no symbolic
// link followed, mode 600), syncs it, runs `recheck` on the target, renames
// the file over `target` and syncs the folder. `temp_name` draws a fresh
// name; a name already taken draws another (at most 16 tries). On every
// failure the temporary file is removed and the target is left as it was.
// Once the rename has happened the replacement has succeeded: the new file
// is in place, so a failed sync of the folder afterwards is not reported as
// a failure that callers would act on.
std::expected<void, ReplaceStep> replace_file(const std::filesystem::path& folder, const std::filesystem::path& target,
                                              std::string_view bytes,
                                              const std::function<std::optional<std::string>()>& temp_name,
                                              const std::function<bool()>& recheck);

// The folder sync after a rename, replaceable so a test can make it fail.
using FolderSync = int (*)(int fd);
void set_folder_sync_for_testing(FolderSync sync);

}  // namespace corvalen::authoring::files
