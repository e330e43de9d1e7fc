#pragma once
// Small text helpers of the chat rules. Texts are valid UTF-8 (the JSON
// reader checked them).

#include <cstddef>
#include <string_view>

namespace corvalen::domain {

// Longest chat text wherever one enters: a post, an edit, a sealed post and
// the text after variable expansion.
inline constexpr std::size_t kChatTextLimit = 8192;

// The Unicode White_Space property (U+3000 included).
bool is_unicode_white_space(char32_t c);

std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

}  // namespace corvalen::domain
