/*
 * Hands the bytes, prefix and mode to the shared replace_file and turns a failure into text for
 * the user.
 */
#include "replace_file.h"

#include <system_error>

#include "corvalen/desktop/error_text.h"
#include "corvalen/files/replace_file.h"

namespace corvalen::desktop::files {

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view temp_prefix,
                                              std::span<const char> bytes, mode_t mode) {
    corvalen::files::ReplaceOptions options;
    options.temp_prefix = temp_prefix;
    options.mode = mode;
    options.folder_sync_failure = corvalen::files::FolderSyncFailure::Ignored;
    auto replaced = corvalen::files::replace_file(target, std::string_view(bytes.data(), bytes.size()), options);
    // The message is built from `target` whichever step failed, so a problem with the temporary
    // file is also described through the target's path.
    if (!replaced) return std::unexpected(file_error_text(replaced.error().error, target));
    return {};
}

}  // namespace corvalen::desktop::files
