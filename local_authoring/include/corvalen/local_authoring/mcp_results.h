#pragma once
// MCP tool results: the success and error shapes every tools/call reply
// carries, the byte budgets that cut large document results down to a
// summary, the embedded guide texts, and argument readers the tools share.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// The compact JSON of a full document result is at most this large before
// the summary takes its place.
inline constexpr std::size_t kDocumentBudgetBytes = 5'242'880;
// A whole success result (which repeats its value as escaped text) must stay
// this far under the reply limit, leaving room for the JSON-RPC envelope.
inline constexpr std::size_t kToolResultBudgetBytes = 10'481'664;

// {"content":[{"text":<compact V>,"type":"text"}],"structuredContent":{"ok":true,"result":V}}
std::expected<Json, LocalApiError> json_tool_result(const Json& value);

// The error result; an io_error never shows the system's text, other
// messages are cut to 2,000 characters.
Json tool_error_result(const LocalApiError& error);

// Whether the compact JSON text of `value` has at most `budget` bytes,
// counted without producing the text and stopping at the first piece that
// does not fit.
std::expected<bool, LocalApiError> fits_response_budget(const Json& value, std::size_t budget);

// The success result of `full`, or of `base` plus "document_omitted" and the
// identifying members of `full` when `full` is too large.
std::expected<Json, LocalApiError> document_tool_result(const Json& full, Json base);
// document_tool_result with the base {"saved": true}.
std::expected<Json, LocalApiError> saved_document_result(const Json& full);

// The guide topics "guide", "api", "zip" and "effects".
std::expected<std::string, LocalApiError> authoring_guide_topic(std::string_view topic);
// The text the initialize result carries as "instructions"; it also opens
// the "guide" topic.
std::string_view mcp_server_instructions();

// Copies the listed members the arguments have (null included) into `body`.
Json copy_listed_members(const Json& arguments, Json body, std::span<const std::string_view> names);

// A member holding a JSON integer in 0..2^64-1 written without fraction or
// exponent; else invalid_request "{name}を0以上の整数で指定してください。".
std::expected<std::uint64_t, LocalApiError> require_unsigned_argument(const Json& arguments, std::string_view name);

}  // namespace corvalen::local_authoring
