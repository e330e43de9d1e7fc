#pragma once
// The desktop's atomic replacement of a file: the shared files::replace_file
// with the desktop's error, the author's text for the system's error on the
// target ("「recent-projects.json」を読み書きする権限がありません。"). A failed
// folder sync after the rename is not reported: the new file is in place.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvalen::desktop::files {

// The temporary sibling is `temp_prefix` and six random letters and digits.
// `mode` is set on the temporary file with fchmod, so it is exact (no
// umask) and holds when the target is replaced.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view temp_prefix,
                                              std::span<const char> bytes, mode_t mode = 0600);

}  // namespace corvalen::desktop::files
