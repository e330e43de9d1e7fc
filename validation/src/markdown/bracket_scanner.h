#pragma once
// Finds the source spans of the images in one block's inline content by
// running the bracket part of the CommonMark inline algorithm: backslash
// escapes, code spans, autolinks and raw HTML take precedence, then every
// "]" is matched with the nearest "[" or "![" opener and tried as an inline,
// full reference, collapsed or shortcut link.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace corvalen::validation::markdown {

struct ImageSpan {
    std::size_t start;  // offset of the "!"
    std::size_t end;    // offset after the closing ")" or "]"
    // Where cmark's column count for the "!" starts: after the last line
    // break the reference parser handles as one (a backslash break, or a
    // line end inside a code span, raw HTML, destination or title, does not
    // restart its count).
    std::size_t column_origin;
};

// Whether a link label is defined in the document: true, false, or nothing
// when the answer is not known yet.
using LabelLookup = std::function<std::optional<bool>(std::string_view raw_label)>;

struct BracketScan {
    std::vector<ImageSpan> images;  // ordered by start
    // Labels the lookup could not answer; they were taken as undefined, so
    // the scan must be repeated once they are known.
    std::vector<std::string_view> unknown_labels;
};

BracketScan scan_images(std::string_view content, std::size_t start, const LabelLookup& lookup);

}  // namespace corvalen::validation::markdown
