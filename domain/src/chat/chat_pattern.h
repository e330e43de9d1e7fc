#pragma once
// The regular expressions of the chat rules: PCRE2 with UTF and Unicode
// classes (`\d` is every Unicode decimal digit), "$" only at the very end of
// the text. Each pattern is compiled once per process and shared.

#include <cstddef>
#include <optional>
#include <string_view>
#include <array>

struct pcre2_real_code_8;

namespace corvalen::domain {

// A matched group: its byte span, or none when the group took no part.
struct PatternGroup {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct PatternMatch {
    static constexpr std::size_t kMaxGroups = 6;
    // Group 0 is the whole match.
    std::array<std::optional<PatternGroup>, kMaxGroups> groups{};

    std::optional<std::string_view> group(std::string_view text, std::size_t index) const;
};

class ChatPattern {
public:
    // Compiles `pattern`; a pattern that does not compile stops the process
    // (the patterns are constants of this program).
    explicit ChatPattern(std::string_view pattern);
    ~ChatPattern();
    ChatPattern(const ChatPattern&) = delete;
    ChatPattern& operator=(const ChatPattern&) = delete;

    // The first match at or after byte `from`. The text is checked to be
    // UTF-8 when `from` is 0 (no match when it is not); a later call with
    // `from` > 0 goes on in the same, already checked text.
    std::optional<PatternMatch> find(std::string_view text, std::size_t from = 0) const;

private:
    pcre2_real_code_8* code_ = nullptr;
};

}  // namespace corvalen::domain
