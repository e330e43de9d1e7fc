#pragma once
// The user's configuration folder: where the login file lies, and the draft
// edit mode file beside it that the MCP server reads at launch.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "corvalen/authoring/error.h"

namespace corvalen::authoring {

// How an MCP connection edits drafts by default: in place, or on a copy made
// when the work begins.
enum class DraftEditMode { Overwrite, Copy };

// "overwrite" or "copy".
std::string_view draft_edit_mode_text(DraftEditMode mode);

// Every file of the configuration folder is at most this large: the files
// hold credentials or sit beside them, and nothing legal comes near it.
inline constexpr std::size_t kMaxConfigFileBytes = 65'536;

// The login file: $XDG_CONFIG_HOME, else $HOME/.config, else
// $USERPROFILE/.config, else ./.config; then "corvalen/authoring.json".
// A relative result stays relative. Never fails.
std::filesystem::path config_file_path();

// The edit mode file of a login file: its full name plus ".edit.json".
std::filesystem::path edit_mode_file_path(const std::filesystem::path& login_file);

// The mode in an edit mode file; none when nothing exists at the path. The
// folder and the file must be owned by this user, carry no permission bit
// for group or others and not be symbolic links; the opened file must be the
// one that was checked, and it holds at most kMaxConfigFileBytes bytes.
std::expected<std::optional<DraftEditMode>, Error> read_edit_mode_file(const std::filesystem::path& path);

// The edit mode stored beside the login file; overwrite when there is none.
std::expected<DraftEditMode, Error> load_edit_mode(const std::filesystem::path& login_file);

}  // namespace corvalen::authoring
