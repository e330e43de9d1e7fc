#pragma once
// Small helpers every local-API handler and the project store share: checked
// text fields of request bodies, new ids and the wall clock.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// The member `key` of `value`, trimmed of Unicode white space (U+3000
// included). It must be a text of 1 to `max_chars` Unicode scalar values
// after trimming, without control characters (U+0000-U+001F, U+007F-U+009F);
// otherwise, also when `value` is no object or lacks the member, the error is
// invalid_request "{key}は1〜{max_chars}文字で指定してください。".
std::expected<std::string, LocalApiError> require_text_field(const Json& value, std::string_view key,
                                                             std::size_t max_chars);

// Whether a text holds a control character (U+0000-U+001F, U+007F-U+009F).
// Invalid UTF-8 counts as holding one.
bool has_control_characters(std::string_view text);

// Folder paths of assets and scene-library entries: at most this many
// characters (Unicode scalar values), so that a path always fits a tree row.
inline constexpr std::size_t kMaxFolderPathChars = 160;

enum class EmptyFolder { Refused, Allowed };

// A folder path: "" (the top level) only when allowed; otherwise at most
// kMaxFolderPathChars characters, none a control character, "/"-separated
// segments none of which is empty, "." or "..". Else invalid_request
// "フォルダ名が不正です。".
std::expected<void, LocalApiError> check_folder_path(std::string_view path, EmptyFolder empty);

// Whether the folder `folder` is `path` or lies below it: a/b holds a/b/c,
// but not a/bc.
bool folder_within(std::string_view folder, std::string_view path);

// The Unicode scalar values of a text, and how many remain once Unicode
// white space is trimmed from both ends.
struct TextLength {
    std::size_t characters = 0;
    std::size_t trimmed = 0;
};
TextLength measure_text(std::string_view text);

// `prefix` + "_" + a fresh random version-4 UUID as 32 lower-case hex digits.
std::string new_local_id(std::string_view prefix);

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_epoch_ms();

}  // namespace corvalen::local_authoring
