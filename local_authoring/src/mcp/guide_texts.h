#pragma once
// The guide texts built into the executable: Japanese Markdown, UTF-8, each
// generated at build time from its document under guides/ (see
// local_authoring/CMakeLists.txt).

#include <string_view>

namespace corvalen::local_authoring::mcp_detail {

extern const std::string_view kServerInstructions;
// Follows the instructions directly in the "guide" topic; begins with two
// line feeds.
extern const std::string_view kMainGuide;
extern const std::string_view kApiGuide;
extern const std::string_view kZipGuide;
extern const std::string_view kEffectsGuide;

}  // namespace corvalen::local_authoring::mcp_detail
