/*
 * Splits Lua source into string literals and the text between them in a single left-to-right
 * lexical walk, without parsing the language. Collecting and rewriting literals both run on that
 * walk, so they agree on what counts as a literal. Contents are raw source text: escape sequences
 * are stepped over, not decoded.
 */
#include <string>

#include "corvalen/domain/scene_library_references.h"

namespace corvalen::domain {
namespace {

// One lexical walk over a source. Only ASCII bytes delimit, so a UTF-8
// sequence (all of whose bytes are 0x80 or above) is carried over whole.
// `on_literal` gets the opening delimiter, the content and the closing
// delimiter of each literal; `on_other` every other run of text.
template <typename Literal, typename Other>
void scan_lua_source(std::string_view source, Literal&& on_literal, Other&& on_other) {
    std::size_t pos = 0;
    // Bytes from plain_start up to pos are plain text not yet handed out. Each byte reaches
    // exactly one callback, in source order, which lets the rewriter rebuild the source by
    // appending.
    std::size_t plain_start = 0;
    const auto flush_plain = [&](std::size_t end) {
        if (end > plain_start) on_other(source.substr(plain_start, end - plain_start));
    };
    while (pos < source.size()) {
        const char c = source[pos];
        // Comments are skipped before quotes are looked at, so the apostrophe in "-- don't" opens
        // no literal. An unclosed long comment runs to the end of the source.
        if (c == '-' && pos + 1 < source.size() && source[pos + 1] == '-') {
            std::size_t end;
            if (auto bracket = parse_long_bracket_open(source.substr(pos + 2))) {
                const std::size_t body = pos + 2 + bracket->opener_length;
                const std::size_t close = source.find(bracket->closer, body);
                end = close == std::string_view::npos ? source.size() : close + bracket->closer.size();
            } else {
                const std::size_t line_end = source.find('\n', pos + 2);
                end = line_end == std::string_view::npos ? source.size() : line_end;
            }
            pos = end;  // a comment stays part of the plain run
            continue;
        }
        if (c == '\'' || c == '"') {
            std::size_t scan = pos + 1;
            bool closed = false;
            while (scan < source.size()) {
                if (source[scan] == '\\') {
                    // Steps over the escaped character too, so \" does not close the string. A
                    // trailing backslash takes scan past the end, which leaves the string
                    // unclosed.
                    scan += 2;
                    continue;
                }
                if (source[scan] == c) {
                    closed = true;
                    break;
                }
                ++scan;
            }
            if (!closed) {
                // plain_start stays put, so the final flush passes the unclosed string on
                // unchanged as plain text.
                pos = source.size();
                break;
            }
            flush_plain(pos);
            on_literal(source.substr(pos, 1), source.substr(pos + 1, scan - pos - 1), source.substr(scan, 1));
            pos = scan + 1;
            plain_start = pos;
            continue;
        }
        if (c == '[') {
            if (auto bracket = parse_long_bracket_open(source.substr(pos))) {
                const std::size_t body = pos + bracket->opener_length;
                const std::size_t close = source.find(bracket->closer, body);
                // Without a closer the bracket counts as an ordinary character and the walk goes
                // on just after it.
                if (close != std::string_view::npos) {
                    flush_plain(pos);
                    on_literal(source.substr(pos, bracket->opener_length), source.substr(body, close - body),
                               source.substr(close, bracket->closer.size()));
                    pos = close + bracket->closer.size();
                    plain_start = pos;
                    continue;
                }
            }
        }
        ++pos;
    }
    flush_plain(source.size());
}

}  // namespace

std::optional<LongBracket> parse_long_bracket_open(std::string_view text) {
    if (text.empty() || text.front() != '[') return std::nullopt;
    std::size_t level = 0;
    while (1 + level < text.size() && text[1 + level] == '=') ++level;
    // For "[==[" level is 2, opener_length 4 and closer "]==]"; "[=x" or an index such as "[1]" is
    // no opener.
    if (1 + level >= text.size() || text[1 + level] != '[') return std::nullopt;
    LongBracket bracket;
    bracket.opener_length = level + 2;
    bracket.closer = "]";
    bracket.closer.append(level, '=');
    bracket.closer += ']';
    return bracket;
}

IdSet lua_string_literals(std::string_view source) {
    IdSet literals;
    scan_lua_source(
        source,
        [&](std::string_view, std::string_view content, std::string_view) {
            if (!literals.contains(content)) literals.emplace(content);
        },
        [](std::string_view) {});
    return literals;
}

std::string rewrite_lua_string_literals(std::string_view source, const TextMap& replacements) {
    std::string out;
    out.reserve(source.size());
    scan_lua_source(
        source,
        [&](std::string_view open, std::string_view content, std::string_view close) {
            out += open;
            const auto found = replacements.find(content);
            // Only a literal whose entire content is a key changes. The replacement goes in
            // verbatim, with no escaping, and is not looked up again.
            out += found == replacements.end() ? content : std::string_view(found->second);
            out += close;
        },
        [&](std::string_view text) { out += text; });
    return out;
}

}  // namespace corvalen::domain
