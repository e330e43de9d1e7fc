/*
 * Walks the text once from left to right with a stack of bracket openers. Code spans, autolinks
 * and raw HTML are measured by the two scanner objects and stepped over whole, so brackets inside
 * them do not reach the stack. A "]" takes the top opener and is tried first as an inline link,
 * then as a reference resolved through the caller's lookup; a match moves the position past the
 * whole construct. Images are recorded as they close and sorted at the end.
 */
#include "bracket_scanner.h"

#include <algorithm>

#include "inline_syntax.h"

namespace corvalen::validation::markdown {
namespace {

struct Opener {
    std::size_t position;    // of "[" or "!"
    std::size_t column_origin;
    std::size_t text_begin;  // after the opening bracket
    bool image;
    bool active = true;
    bool bracket_after = false;  // another opener was pushed after this one
};

}  // namespace

BracketScan scan_images(std::string_view s, std::size_t start, const LabelLookup& lookup) {
    BracketScan scan;
    std::vector<Opener> openers;
    // Both scanners remember what they failed to find in this text, so they live for one call and
    // are asked at rising positions.
    PointyBraceScanner pointy;
    BacktickScanner backticks;

    std::size_t column_origin = start;
    // cmark restarts its column count after line ends inside code spans and
    // raw HTML, as after plain line ends.
    const auto note_line_ends = [&](std::size_t from, std::size_t to) {
        // Searches backwards because the last line end in the skipped range decides the origin; an
        // empty range leaves it alone.
        for (std::size_t k = to; k > from; --k) {
            if (s[k - 1] == '\n' || s[k - 1] == '\r') {
                column_origin = k;
                return;
            }
        }
    };
    const auto push = [&](std::size_t position, std::size_t text_begin, bool image) {
        // The mark stays after the later opener is popped: in "[a [b] c]" the outer text holds a
        // bracket and cannot serve as a label.
        if (!openers.empty()) openers.back().bracket_after = true;
        openers.push_back(Opener{position, column_origin, text_begin, image});
    };

    std::size_t i = start;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n' || c == '\r') {
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            column_origin = i;
        } else if (c == '\\') {
            if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n')) {
                // A hard line break; cmark keeps counting columns from the old line.
                i += (s[i + 1] == '\r' && i + 2 < s.size() && s[i + 2] == '\n') ? 3 : 2;
            } else {
                i += (i + 1 < s.size() && is_ascii_punct(static_cast<unsigned char>(s[i + 1]))) ? 2 : 1;
            }
        } else if (c == '`') {
            std::size_t run_end = i;
            while (run_end < s.size() && s[run_end] == '`') ++run_end;
            const auto closing = backticks.find_closing(s, run_end, run_end - i);
            // Without a closer the whole run is literal; resuming inside it would read a shorter
            // run as an opener.
            const std::size_t next = closing ? *closing : run_end;
            note_line_ends(i, next);
            i = next;
        } else if (c == '<') {
            const std::size_t length = pointy.scan(s, i);
            note_line_ends(i, i + length);
            i += length != 0 ? length : 1;
        } else if (c == '!') {
            if (i + 1 < s.size() && s[i + 1] == '[') {
                push(i, i + 2, true);
                i += 2;
            } else {
                ++i;
            }
        } else if (c == '[') {
            push(i, i + 1, false);
            ++i;
        } else if (c == ']') {
            const std::size_t after_bracket = i + 1;
            i = after_bracket;
            if (openers.empty()) continue;
            // A copy, because the stack entry is popped before its fields are last used.
            const Opener opener = openers.back();
            if (!opener.active) {
                openers.pop_back();
                continue;
            }

            std::optional<std::size_t> matched_end;
            // An inline link: "(", destination, optional title, ")".
            if (after_bracket < s.size() && s[after_bracket] == '(') {
                // For "![x](a.png)" scanned from 0, after_bracket is 4 and dest 5; the destination
                // is 5 bytes long, so close is 10 and matched_end 11.
                const std::size_t dest = after_bracket + 1 + count_space_chars(s, after_bracket + 1);
                if (const auto dest_length = scan_link_destination(s, dest)) {
                    const std::size_t end_dest = dest + *dest_length;
                    const std::size_t title_start = end_dest + count_space_chars(s, end_dest);
                    const std::size_t title_end =
                        title_start == end_dest ? title_start : title_start + scan_link_title(s, title_start);
                    const std::size_t close = title_end + count_space_chars(s, title_end);
                    if (close < s.size() && s[close] == ')') matched_end = close + 1;
                }
            }
            // A reference: a following label, or the link text itself.
            if (!matched_end) {
                std::size_t end = after_bracket;
                std::optional<std::string_view> label;
                const auto following = scan_link_label(s, after_bracket);
                if (following) {
                    end = following->end;
                    label = following->raw;
                }
                // "[text][]" and a lone "[text]" use the link text as label. A non-empty following
                // label that is undefined does not fall back to the text.
                if ((!following || following->raw.empty()) && !opener.bracket_after) {
                    label = s.substr(opener.text_begin, after_bracket - 1 - opener.text_begin);
                }
                if (label && !label->empty()) {
                    const auto defined = lookup(*label);
                    // The stored view points into `s`, so the caller has to keep that buffer
                    // alive; a label used twice is listed twice.
                    if (!defined) scan.unknown_labels.push_back(*label);
                    if (defined.value_or(false)) matched_end = end;
                }
            }

            openers.pop_back();
            if (!matched_end) continue;
            i = *matched_end;
            if (opener.image) {
                scan.images.push_back(ImageSpan{opener.position, *matched_end, opener.column_origin});
            } else {
                // Links may not contain links: earlier link openers die.
                for (auto& earlier : openers) {
                    // Image openers stay active, since an image's text may contain links.
                    if (!earlier.image) earlier.active = false;
                }
            }
        } else {
            ++i;
        }
    }
    // An inner image closes first: "![a ![b](c)](d)" records start 4 before start 0.
    std::sort(scan.images.begin(), scan.images.end(),
              [](const ImageSpan& a, const ImageSpan& b) { return a.start < b.start; });
    return scan;
}

}  // namespace corvalen::validation::markdown
