#pragma once
// Folder checks made on descriptors: each component is examined and opened
// relative to the already opened parent without following links, and the
// opened folder is compared with what was examined, so a folder swapped for
// a symbolic link between the check and the use is caught.

#include <expected>
#include <filesystem>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"

namespace corvalen::local_authoring::mcp_detail {

// An absolute folder text whose every component is a real directory;
// returns its canonical path, which must be the folder walked.
std::expected<std::filesystem::path, LocalApiError> walk_launch_folder(std::string_view folder);

// `base` (a real directory) joined with a relative text whose components
// are plain names; existing components must not be symbolic links, missing
// ones are accepted together with everything after them.
std::expected<std::filesystem::path, LocalApiError> join_inside_folder(const std::filesystem::path& base,
                                                                       std::string_view relative);

}  // namespace corvalen::local_authoring::mcp_detail
