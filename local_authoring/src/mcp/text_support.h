#pragma once
// Small helpers of the MCP layer.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::mcp_detail {

// The first `count` Unicode scalar values of a UTF-8 text; never splits one.
std::string truncate_to_chars(std::string_view text, std::size_t count);

// A system error number as the local API reports it: "io_error" with the
// system's text.
LocalApiError io_error_from_errno(int error_number);

// The "io_error" of an export whose target folder `folder` (as the agent
// wrote it, below the allowed folder) does not exist: "書き出し先のフォルダ
// 「exports」がありません。作成してから書き出してください。".
LocalApiError missing_target_folder_error(std::string_view folder);

// Whether an "io_error" text is one of the server's own, naming nothing but
// what the agent wrote: a tool result shows such a text as it is, where
// the system's text of any other io_error (which may name paths outside
// the allowed folder) is never shown.
bool is_own_io_error_text(std::string_view message);

}  // namespace corvalen::local_authoring::mcp_detail
