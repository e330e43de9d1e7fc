#pragma once
// Path texts as the configuration code compares them: absolute byte
// strings, split into components with repeated separators, a trailing
// separator and "." ignored, ".." kept (never resolved on the text).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::desktop::mcp_config::detail {

std::vector<std::string_view> path_components(std::string_view path);

// Equal byte for byte, or component by component.
bool same_path(std::string_view a, std::string_view b);

// `left` and `right` with one separator between, none added when `left` is
// empty or already ends with one.
std::string join_path(std::string_view left, std::string_view right);

// realpath(3); none when it fails.
std::optional<std::string> real_path(const std::string& path);

}  // namespace corvalen::desktop::mcp_config::detail
