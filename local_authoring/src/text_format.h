/*
 * Fills "{}" placeholders from left to right. `format` starts with an empty string, and
 * `format_into` calls itself once per argument, appending the text before the placeholder and then
 * the argument as `format_piece` spells it.
 */
#pragma once
// "{}" placeholders filled in order, for the fixed message texts of this
// module (the toolchain's standard library has no std::format yet).

#include <concepts>
#include <string>
#include <string_view>

namespace corvalen::local_authoring::detail {

inline std::string format_piece(std::string_view s) { return std::string(s); }
inline std::string format_piece(const std::string& s) { return s; }
inline std::string format_piece(const char* s) { return s; }
// Covers bool and char too, which come out as numbers: true gives "1".
template <std::integral T>
std::string format_piece(T n) {
    return std::to_string(n);
}

// With no arguments left the rest is copied as is, so a surplus "{}" stays visible.
inline void format_into(std::string& out, std::string_view pattern) { out += pattern; }

template <typename First, typename... Rest>
void format_into(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
    const std::size_t at = pattern.find("{}");
    // Arguments beyond the last placeholder are dropped.
    if (at == std::string_view::npos) {
        out += pattern;
        return;
    }
    out += pattern.substr(0, at);
    out += format_piece(first);
    // Searches only past the placeholder, so a "{}" inside an inserted argument is never filled.
    format_into(out, pattern.substr(at + 2), rest...);
}

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    format_into(out, pattern, args...);
    return out;
}

}  // namespace corvalen::local_authoring::detail
