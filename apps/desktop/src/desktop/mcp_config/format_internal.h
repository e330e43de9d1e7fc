#pragma once
// Helpers that the JSON and TOML halves of the entry format share.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/desktop/mcp_config_format.h"

namespace corvalen::desktop::mcp_config::detail {

// `"text"` as a TOML basic string. Configuration path texts hold no control
// characters, so only the quotation mark and the backslash need escapes.
std::string toml_basic_string(std::string_view text);

// `["a", "b"]`: the TOML writer's default inline array.
std::string toml_string_array(const Entry& entry);

// `{ command = "...", args = [...] }`, the entry inside an inline table.
std::string toml_inline_entry(const Entry& entry);

// The text with [begin, end) replaced.
std::string splice_span(std::string_view text, std::size_t begin, std::size_t end, std::string_view replacement);

// The removals of each format, after their merge found exactly this entry.
std::expected<std::optional<std::string>, std::string> remove_json_entry(const Entry& entry, std::string_view text);
std::expected<std::optional<std::string>, std::string> remove_toml_entry(const Entry& entry, std::string_view text);

inline bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace corvalen::desktop::mcp_config::detail
