#pragma once
// Text forms of the failures that reach the author from the desktop layer.
// Every operating-system failure is turned into Japanese here; a failure to
// read the window's IPC arguments takes the JSON reader's own Japanese text
// (json_error_author_text), the same the world ZIP import shows.

#include <filesystem>
#include <string>
#include <system_error>

namespace corvalen::desktop {

// A file-system failure on `path`, named by its last part:
// "「部品.json」はフォルダです。". An error this table does not know reads
// "「部品.json」を読み書きできません（エラー番号 N）。".
std::string file_error_text(const std::error_code& cause, const std::filesystem::path& path);
std::string file_error_text(int error_number, const std::filesystem::path& path);

// A temporary file that could not be renamed over `target`: the save did
// not happen, and why, by the target's name.
std::string persist_error_text(const std::error_code& cause, const std::filesystem::path& target);

}  // namespace corvalen::desktop
