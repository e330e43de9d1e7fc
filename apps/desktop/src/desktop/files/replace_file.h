#pragma once
// The desktop's one atomic replacement of a file: the new bytes go to a new
// temporary sibling (created exclusively, never through a link), are synced,
// get their final mode and are renamed over the target; the folder is then
// synced. On any failure before the rename the temporary file is removed and
// the target keeps its content. Failures are the system's error text.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvalen::desktop::files {

// Six random letters or digits.
std::string random_suffix();

// The text of an errno value ("Permission denied").
std::string os_text(int error_number);

// `mode` is set on the temporary file with fchmod, so it is exact (no
// umask) and holds when the target is replaced.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view temp_prefix,
                                              std::span<const char> bytes, mode_t mode = 0600);

}  // namespace corvalen::desktop::files
