#pragma once
// Hand-written scanners for the pieces of CommonMark inline syntax that
// decide where links and images begin and end. They follow the reference
// parser's rules (cmark) byte for byte; offsets are into one block's inline
// content.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvalen::validation::markdown {

bool is_ascii_punct(unsigned char c);

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool is_space_char(unsigned char c);

// Number of space characters from `pos`.
std::size_t count_space_chars(std::string_view s, std::size_t pos);

// A link destination starting at `pos` (after the opening parenthesis and
// its spaces): its length, which may be 0, or nothing.
std::optional<std::size_t> scan_link_destination(std::string_view s, std::size_t pos);

// A link title ("...", '...' or (...)) starting at `pos`: its length, or 0.
std::size_t scan_link_title(std::string_view s, std::size_t pos);

struct LinkLabel {
    std::string_view raw;  // between the brackets, trimmed
    std::size_t end;       // after the closing bracket
};
// A link label "[...]" starting at `pos`.
std::optional<LinkLabel> scan_link_label(std::string_view s, std::size_t pos);

// A link reference definition at `pos`: the offset after it, or nothing.
std::optional<std::size_t> scan_reference_definition(std::string_view s, std::size_t pos);

// What "<" at `pos` opens: the length of an autolink or a raw HTML construct,
// or 0 when the "<" is plain text. Keeps memory of closers already known to
// be missing, so that many unclosed openers stay linear.
class PointyBraceScanner {
public:
    std::size_t scan(std::string_view s, std::size_t pos);

private:
    bool no_comment_end_ = false;
    bool no_cdata_end_ = false;
    bool no_declaration_end_ = false;
    bool no_pi_end_ = false;
};

// Finds the closing run of exactly `length` backticks after `pos`; returns
// the offset after it.
//
// This keeps the reference parser's memory of where it last saw a run of
// each length, including its quirk: a later successful search overwrites
// that memory with an earlier position, after which a closer further on is
// no longer found. Image spans must agree with that parser, so the quirk is
// kept on purpose.
class BacktickScanner {
public:
    // Longest backtick run that can open a code span.
    static constexpr std::size_t kMaxBacktickRun = 1000;

    std::optional<std::size_t> find_closing(std::string_view s, std::size_t pos, std::size_t length);

private:
    std::array<std::size_t, kMaxBacktickRun + 1> last_run_start_{};
    bool scanned_to_end_ = false;
};

}  // namespace corvalen::validation::markdown
