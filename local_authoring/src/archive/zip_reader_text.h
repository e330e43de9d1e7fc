#pragma once
// The author's words for a failure of the ZIP reader (libzip), by its error
// code: the one table every read of a world ZIP's entries goes through, so
// that no English reader text ("CRC error") reaches the author.

#include <zip.h>

#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"

namespace corvalen::local_authoring::archive_detail {

// "「world.json」が壊れています（CRCが一致しません）。"; without an entry
// name where the failure concerns the whole archive.
std::string zip_reader_text(const zip_error_t* error, std::string_view entry);
// `system_code` is the errno of a failed read or seek, 0 for none.
std::string zip_reader_text(int zip_code, int system_code, std::string_view entry);

// "ZIPを読み書きできません: {}" with that text, code "invalid_archive".
LocalApiError zip_reader_error(const zip_error_t* error, std::string_view entry);
// The same form for any other reason the ZIP cannot be read ("{}" is `text`).
LocalApiError zip_read_failure(std::string_view text);

}  // namespace corvalen::local_authoring::archive_detail
