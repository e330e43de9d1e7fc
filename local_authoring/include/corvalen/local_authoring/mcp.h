#pragma once
// The MCP server of `--mcp`: JSON-RPC 2.0 over standard input and output,
// one request per line and one reply line per request, handled strictly one
// after another on the calling thread.

#include <cstddef>
#include <expected>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// A request line, line feed included, is at most this long; a longer one
// ends the server, so a client cannot make it buffer without bound.
inline constexpr std::size_t kMaxMcpRequestLineBytes = 16'777'216;
// A reply, without its line feed, is at most this long; a larger one is
// replaced by the "response_too_large" tool error result.
inline constexpr std::size_t kMaxMcpReplyBytes = 10'485'759;
// String request ids longer than this are refused.
inline constexpr std::size_t kMaxMcpIdBytes = 200;

// Runs the loop until end of input (success) or a fatal error: a request
// line over the limit, or a failed read or write. `input_fd` and
// `output_fd` belong to the caller and stay open.
std::expected<void, LocalApiError> serve_mcp_stdio(McpConnection& connection, int input_fd, int output_fd);

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
Json mcp_error_response(const Json& id, int code, std::string_view message);

// Writes one reply as one compact line, or its "response_too_large"
// replacement when it exceeds kMaxMcpReplyBytes.
std::expected<void, LocalApiError> write_mcp_response(int output_fd, const Json& reply);

}  // namespace corvalen::local_authoring
