#pragma once
// Text helpers of the MCP layer that the local API also needs. They live
// here, private, until the local API's shared helpers exist; the MCP code
// then calls those instead.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring::mcp_detail {

// The first `count` Unicode scalar values of a UTF-8 text; never splits one.
std::string truncate_to_chars(std::string_view text, std::size_t count);

// The member `key` of `value`: a string, trimmed of Unicode white space, of
// 1..max_chars characters without control characters; otherwise
// invalid_request "{key}は1〜{max}文字で指定してください。".
std::expected<std::string, LocalApiError> read_text_argument(const Json& value, std::string_view key,
                                                             std::size_t max_chars);

// A system error number as the local API reports it: "io_error" with the
// system's text.
LocalApiError io_error_from_errno(int error_number);

}  // namespace corvalen::local_authoring::mcp_detail
