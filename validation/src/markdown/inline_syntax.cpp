/*
 * Measures single pieces of inline syntax without building a tree: a scanner takes the text and an
 * offset and reports a length or an end offset, with 0 or an empty optional for no match. Small
 * byte helpers carry the bounds checks for the larger scanners. The link scanners for label,
 * destination and title can be called one by one, and scan_reference_definition chains them into a
 * whole definition. The two scanner classes add memory between calls, so one object belongs to one
 * text and is asked at rising offsets.
 */
#include "inline_syntax.h"

namespace corvalen::validation::markdown {
namespace {

// Nesting of unescaped parentheses a bare destination may hold.
constexpr std::size_t kMaxDestinationParens = 32;
// Longest link label, in bytes.
constexpr std::size_t kMaxLinkLabelBytes = 999;

bool is_ascii_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

// Reads past the end give 0, so callers can peek ahead without a bounds test. A NUL byte in the
// text looks the same, which is why loops also compare the offset with the size.
unsigned char at(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; }

std::size_t skip_spaces_tabs(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

// A line end (CR, LF or CRLF) or the end of the text at `i`; moves past it.
bool skip_line_end(std::string_view s, std::size_t& i) {
    bool seen = false;
    if (at(s, i) == '\r') {
        ++i;
        seen = true;
    }
    if (at(s, i) == '\n') {
        ++i;
        seen = true;
    }
    // End of text counts as a line end, so a title that closes at the last byte can complete a
    // definition.
    return seen || i >= s.size();
}

// Crosses at most one line end. At a blank line it stops before the second line end, which keeps a
// definition from reaching across it.
std::size_t skip_spnl(std::string_view s, std::size_t i) {
    i = skip_spaces_tabs(s, i);
    if (skip_line_end(s, i)) i = skip_spaces_tabs(s, i);
    return i;
}

// Starts after "<" and returns a length that includes ">" but not "<"; the caller adds that byte.
// For "<ab:x>" it returns 5 and the caller reports 6.
std::size_t scan_autolink_uri(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    if (!is_ascii_alpha(at(s, i))) return 0;
    ++i;
    std::size_t scheme = 1;
    while (i < s.size() && (is_ascii_alnum(at(s, i)) || s[i] == '.' || s[i] == '+' || s[i] == '-')) {
        ++i;
        ++scheme;
    }
    // The scheme has 2 to 32 characters, so "<a:b>" is not an autolink.
    if (scheme < 2 || scheme > 32 || at(s, i) != ':') return 0;
    ++i;
    while (i < s.size()) {
        const unsigned char c = at(s, i);
        if (c == '>') return i + 1 - start;
        // Spaces and control bytes end the attempt, while a NUL byte is let through as content.
        if ((c <= 0x20 && c != 0) || c == '<') return 0;
        ++i;
    }
    return 0;
}

bool is_email_local_char(unsigned char c) {
    if (is_ascii_alnum(c)) return true;
    for (const char x : std::string_view(".!#$%&'*+/=?^_`{|}~-")) {
        if (c == static_cast<unsigned char>(x)) return true;
    }
    return false;
}

std::size_t scan_autolink_email(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    while (i < s.size() && is_email_local_char(at(s, i))) ++i;
    if (i == start || at(s, i) != '@') return 0;
    ++i;
    while (true) {
        // One domain label: alnum, then up to 61 alnum or "-", ending alnum.
        if (!is_ascii_alnum(at(s, i))) return 0;
        const std::size_t label_start = i;
        while (i < s.size() && (is_ascii_alnum(at(s, i)) || s[i] == '-')) ++i;
        if (i - label_start > 63) return 0;
        // The label began with an alphanumeric byte, so i is past label_start and s[i - 1] lies
        // inside the label.
        if (s[i - 1] == '-') return 0;
        if (at(s, i) == '.') {
            // A dot demands another label: the check at the top of the loop rejects "a@b.>". A
            // domain without any dot passes.
            ++i;
            continue;
        }
        if (at(s, i) == '>') return i + 1 - start;
        return 0;
    }
}

// An HTML open or closing tag starting right after "<".
std::size_t scan_html_tag(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    const bool closing = at(s, i) == '/';
    if (closing) ++i;
    if (!is_ascii_alpha(at(s, i))) return 0;
    while (i < s.size() && (is_ascii_alnum(at(s, i)) || s[i] == '-')) ++i;
    if (!closing) {
        while (true) {
            std::size_t j = i + count_space_chars(s, i);
            // An attribute needs white space before it; without any, the tag has to end here.
            if (j == i) break;
            const unsigned char c = at(s, j);
            if (!(is_ascii_alpha(c) || c == '_' || c == ':')) break;
            while (j < s.size() && (is_ascii_alnum(at(s, j)) || s[j] == '_' || s[j] == ':' || s[j] == '.' ||
                                    s[j] == '-')) {
                ++j;
            }
            // Commits the name before looking for a value. If the value turns out malformed, i
            // still points behind the name, the "=" is left over, and the final test for ">"
            // rejects the tag.
            i = j;
            // Optional value: spaces, "=", spaces, then a value.
            std::size_t v = j + count_space_chars(s, j);
            // An attribute without a value. The spaces counted into v are not consumed, as the
            // next round needs them as separator.
            if (at(s, v) != '=') continue;
            v += 1;
            v += count_space_chars(s, v);
            const unsigned char q = at(s, v);
            if (q == '"' || q == '\'') {
                // Quoted values have no escapes: the next quote of the same kind closes them, and
                // line ends or ">" in between are content.
                const auto close = s.find(static_cast<char>(q), v + 1);
                if (close == std::string_view::npos) continue;
                i = close + 1;
            } else {
                std::size_t u = v;
                while (u < s.size()) {
                    const unsigned char c2 = at(s, u);
                    if (is_space_char(c2) || c2 == '"' || c2 == '\'' || c2 == '=' || c2 == '<' || c2 == '>' ||
                        c2 == '`') {
                        break;
                    }
                    ++u;
                }
                // An empty unquoted value is no value: in "<a b=>" i stays on "=", so the tag
                // fails.
                if (u > v) i = u;
            }
        }
    }
    i += count_space_chars(s, i);
    // The "/" before ">" is accepted on opening tags; "</a/>" is refused.
    if (!closing && at(s, i) == '/') ++i;
    if (at(s, i) != '>') return 0;
    return i + 1 - start;
}

}  // namespace

bool is_ascii_punct(unsigned char c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

bool is_space_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Returns 0 at or past the end, so callers can add the result to an offset without checking it
// first.
std::size_t count_space_chars(std::string_view s, std::size_t pos) {
    std::size_t i = pos;
    while (i < s.size() && is_space_char(at(s, i))) ++i;
    return i - pos;
}

// Two forms: "<...>", whose length includes both angle brackets, and a bare one that stops at
// white space, a control byte or an unmatched ")". In both, at least one more byte must follow the
// destination; one that runs to the end of the text gives nothing.
std::optional<std::size_t> scan_link_destination(std::string_view s, std::size_t pos) {
    std::size_t i = pos;
    if (at(s, i) == '<') {
        ++i;
        while (true) {
            if (i >= s.size()) return std::nullopt;
            const char c = s[i];
            if (c == '>') {
                ++i;
                break;
            }
            if (c == '\\') {
                // May step past the end when the backslash is the last byte; the test at the top
                // of the loop catches that.
                i += 2;
            } else if (c == '\n' || c == '<') {
                return std::nullopt;
            } else {
                ++i;
            }
        }
        if (i >= s.size()) return std::nullopt;
        return i - pos;
    }
    std::size_t parens = 0;
    while (i < s.size()) {
        const unsigned char c = at(s, i);
        if (c == '\\' && i + 1 < s.size() && is_ascii_punct(at(s, i + 1))) {
            i += 2;
        } else if (c == '(') {
            ++parens;
            ++i;
            // Tested after counting, so 32 open parentheses pass and the 33rd fails.
            if (parens > kMaxDestinationParens) return std::nullopt;
        } else if (c == ')') {
            // This ")" belongs to the link around the destination. In "a(b)c)" the inner pair is
            // balanced and the length is 5; in "()" the destination is empty with length 0.
            if (parens == 0) break;
            --parens;
            ++i;
        } else if (is_space_char(c) || (c < 0x20 && c != 0) || c == 0x7F) {
            // Space in first position is no destination, unlike the empty one before ")". Further
            // on it ends the destination, which still fails if a parenthesis is open.
            if (i == pos) return std::nullopt;
            break;
        } else {
            ++i;
        }
    }
    if (i >= s.size() || parens != 0) return std::nullopt;
    return i - pos;
}

std::size_t scan_link_title(std::string_view s, std::size_t pos) {
    const unsigned char open = at(s, pos);
    unsigned char close = 0;
    if (open == '"' || open == '\'') {
        close = open;
    } else if (open == '(') {
        close = ')';
    } else {
        return 0;
    }
    // The longest match of the title pattern: content bytes other than the
    // delimiters (and NUL), or a backslash before punctuation. An unescaped
    // delimiter ends it for good; an escaped one might also be the end.
    std::size_t best = 0;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const unsigned char c = at(s, i);
        const bool escaped = at(s, i - 1) == '\\' && i - 1 > pos;
        if (c == close) {
            // Keeps the latest candidate. In "a\"b" with its outer quotes, the escaped quote sets
            // best to 4 and the last one raises it to 6; if the last were missing, 4 would stand.
            best = i + 1 - pos;
            if (!escaped) break;
            continue;
        }
        // A bare "(" inside a parenthesised title ends the search, leaving best at 0 or at an
        // earlier escaped ")".
        if (open == '(' && c == '(' && !escaped) break;
    }
    return best;
}

std::optional<LinkLabel> scan_link_label(std::string_view s, std::size_t pos) {
    if (at(s, pos) != '[') return std::nullopt;
    std::size_t i = pos + 1;
    std::size_t length = 0;
    while (i < s.size() && s[i] != '[' && s[i] != ']') {
        if (s[i] == '\\') {
            ++i;
            ++length;
            // An escaped bracket is consumed here as a pair, so the loop condition does not see it
            // as the end of the label. Both bytes count towards the limit.
            if (i < s.size() && is_ascii_punct(at(s, i))) {
                ++i;
                ++length;
            }
        } else {
            ++i;
            ++length;
        }
        if (length > kMaxLinkLabelBytes) return std::nullopt;
    }
    if (at(s, i) != ']' || i >= s.size()) return std::nullopt;
    // For "[ a ]" at 0, i is 4, raw is trimmed to "a" and the end is 5. A label of white space
    // alone comes back with an empty raw, which callers have to test for.
    std::string_view raw = s.substr(pos + 1, i - pos - 1);
    while (!raw.empty() && is_space_char(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_space_char(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
    return LinkLabel{raw, i + 1};
}

// Expects "[label]:", a destination and an optional title, with at most one line end before the
// destination and one before the title. The rest of the last line must be blank.
std::optional<std::size_t> scan_reference_definition(std::string_view s, std::size_t pos) {
    const auto label = scan_link_label(s, pos);
    if (!label || label->raw.empty()) return std::nullopt;
    std::size_t i = label->end;
    if (at(s, i) != ':') return std::nullopt;
    i = skip_spnl(s, i + 1);
    const auto destination = scan_link_destination(s, i);
    if (!destination) return std::nullopt;
    i += *destination;
    // Kept as the point to return to if the title does not work out.
    const std::size_t before_title = i;
    const std::size_t title_start = skip_spnl(s, i);
    // A title must be separated from the destination by white space.
    const std::size_t title = title_start == before_title ? 0 : scan_link_title(s, title_start);
    i = title != 0 ? title_start + title : before_title;
    i = skip_spaces_tabs(s, i);
    if (!skip_line_end(s, i)) {
        // Text after the title spoils the title but perhaps not the definition. With "t" x on the
        // line below "[a]: b", the scan returns to the end of b and yields 7, the start of the
        // second line. Without a title that position has already been tried.
        if (title == 0) return std::nullopt;
        i = skip_spaces_tabs(s, before_title);
        if (!skip_line_end(s, i)) return std::nullopt;
    }
    return i;
}

// Tries autolinks before raw HTML. The no_..._end_ flags rely on rising positions: a closer
// missing after one offset is also missing after later ones.
std::size_t PointyBraceScanner::scan(std::string_view s, std::size_t pos) {
    const std::size_t after = pos + 1;
    if (const auto n = scan_autolink_uri(s, after)) return n + 1;
    if (const auto n = scan_autolink_email(s, after)) return n + 1;
    // At least two bytes must follow "<", which makes the direct reads of s[after] and s[after +
    // 1] valid.
    if (after + 2 > s.size()) return 0;
    const char c = s[after];
    if (c == '!') {
        const char next = s[after + 1];
        if (next == '-') {
            // "<!--", then text that neither starts with ">" or "->" nor holds
            // "--", then "-->".
            if (no_comment_end_ || s.substr(after, 3) != "!--") return 0;
            const std::size_t text = after + 3;
            if (at(s, text) == '>' || s.substr(text, 2) == "->") return 0;
            const auto dashes = s.find("--", text);
            if (dashes == std::string_view::npos) {
                no_comment_end_ = true;
                return 0;
            }
            // The first "--" decides: if ">" does not follow it, there is no comment, even if
            // "-->" comes later. For "<!--a-->" dashes is 5 and the length 8.
            if (at(s, dashes + 2) != '>') return 0;
            return dashes + 3 - pos;
        }
        if (next == '[') {
            if (no_cdata_end_ || s.substr(after, 8) != "![CDATA[") return 0;
            const auto end = s.find("]]>", after + 8);
            if (end == std::string_view::npos) {
                no_cdata_end_ = true;
                return 0;
            }
            return end + 3 - pos;
        }
        // "<!", upper-case letters, white space, anything but ">", then ">".
        if (no_declaration_end_ || !(next >= 'A' && next <= 'Z')) return 0;
        std::size_t name_end = after + 1;
        while (name_end < s.size() && s[name_end] >= 'A' && s[name_end] <= 'Z') ++name_end;
        if (count_space_chars(s, name_end) == 0) return 0;
        const auto end = s.find('>', name_end);
        if (end == std::string_view::npos) {
            no_declaration_end_ = true;
            return 0;
        }
        return end + 1 - pos;
    }
    if (c == '?') {
        if (no_pi_end_) return 0;
        // Starts after the opening "?", so that "<?>" does not close itself.
        const auto end = s.find("?>", after + 1);
        if (end == std::string_view::npos) {
            no_pi_end_ = true;
            return 0;
        }
        return end + 2 - pos;
    }
    if (const auto n = scan_html_tag(s, after)) return n + 1;
    return 0;
}

std::optional<std::size_t> BacktickScanner::find_closing(std::string_view s, std::size_t pos, std::size_t length) {
    // Must come first, because length indexes the array below.
    if (length > kMaxBacktickRun) return std::nullopt;
    // The array can be trusted for this after one search has reached the end. Then a last run at
    // or before pos means nothing lies ahead, and an untouched 0 means that length was not seen.
    if (scanned_to_end_ && last_run_start_[length] <= pos) return std::nullopt;
    std::size_t i = pos;
    while (true) {
        while (i < s.size() && s[i] != '`') ++i;
        if (i >= s.size()) break;
        const std::size_t start = i;
        while (i < s.size() && s[i] == '`') ++i;
        const std::size_t run = i - start;
        // Runs of other lengths are noted too. In "``a`b" the failed search for two backticks
        // stores 3 for length 1, so the later search from 4 ends at once.
        if (run <= kMaxBacktickRun) last_run_start_[run] = start;
        if (run == length) return i;
    }
    scanned_to_end_ = true;
    return std::nullopt;
}

}  // namespace corvalen::validation::markdown
