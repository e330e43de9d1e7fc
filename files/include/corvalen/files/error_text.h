#pragma once
// The author's words for an operating-system error on a file: the one table
// every module turns errno values into text with, so that no English system
// text ("No such file or directory") reaches the author.

#include <string>
#include <string_view>

namespace corvalen::files {

// With the file's name: "「部品.json」はフォルダです。".
std::string os_error_text(int error_number, std::string_view name);

// Without one, where the caller knows no path: "ファイルかフォルダが見つかりません。".
std::string os_error_text(int error_number);

}  // namespace corvalen::files
