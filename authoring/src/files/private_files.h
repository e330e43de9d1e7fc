#pragma once
// File helpers shared by the login file, its sibling files and the project's
// web link file: random names, the replacement's options, and the check for
// repeated keys that the parsed JSON value cannot show.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/files/replace_file.h"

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

// How these files are replaced: temporary names from `temp_name`, `recheck`
// run on the target just before the rename, and a failed folder sync after
// the rename not reported (the new file is in place, so callers could not
// act on it: a push would forget its pending record).
corvalen::files::ReplaceOptions replace_options(corvalen::files::NameSource temp_name,
                                                std::function<bool()> recheck);

// Files are replaced with corvalen::files::replace_file, folder sync
// failures after the rename ignored; its folder sync is the one a test
// makes fail.
using corvalen::files::set_folder_sync_for_testing;

}  // namespace corvalen::authoring::files
