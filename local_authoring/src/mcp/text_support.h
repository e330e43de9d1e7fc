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

}  // namespace corvalen::local_authoring::mcp_detail
