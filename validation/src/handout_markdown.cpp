// Asset images in Markdown.
//
// cmark (CommonMark, no extensions) gives the structure: which blocks hold
// inline content, and for every image its destination and title with
// escapes and entities resolved, its description events and its nesting.
// cmark's own inline source positions are not exact enough for rewriting
// (the start line of an image that spans lines is the line of its end, and
// columns on continuation lines ignore container prefixes), so the byte
// range of each image comes from our own bracket scanner run over the
// block's source lines. Each block's scanned images are checked against
// cmark's images (count, nesting and start column); a block where they
// disagree is left untouched rather than rewritten on a guess.

#include "corvalen/validation/handout_markdown.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include <cmark.h>

#include "corvalen/protocol/utf8.h"
#include "markdown/bracket_scanner.h"
#include "markdown/inline_syntax.h"
#include "markdown/rewrite.h"

namespace corvalen::validation {
namespace {

using markdown::ImageSpan;

constexpr std::string_view kAssetUrlPrefix = "asset://";

// Rounds of label look-ups before a block is given up: each round answers
// every label the previous scan asked about, and real texts need one.
constexpr int kMaxLabelRounds = 4;

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;
struct IterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using IterPtr = std::unique_ptr<cmark_iter, IterDeleter>;

NodePtr parse_markdown(std::string_view text, int options) {
    return NodePtr(cmark_parse_document(text.data(), text.size(), options));
}

std::string_view text_of(const char* text) { return text == nullptr ? std::string_view() : std::string_view(text); }

// The "!" byte test that lets most bodies skip parsing altogether.
bool contains_bang(std::string_view text) {
    return std::memchr(text.data(), '!', text.size()) != nullptr;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Asset ids may hold any character but C0 and C1 controls.
bool is_valid_image_asset_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxImageAssetIdBytes || id == "." || id == "..") return false;
    if (!is_valid_utf8(id)) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Source lines and block content

struct SourceLine {
    std::size_t begin;  // first byte
    std::size_t end;    // end of content, before the line ending
    std::size_t next;   // first byte of the next line
};

// Lines as cmark counts them: ended by LF, CR or CRLF.
std::vector<SourceLine> split_lines(std::string_view text) {
    std::vector<SourceLine> lines;
    // cmark drops a byte order mark before it counts columns.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t begin = text.starts_with(kBom) ? kBom.size() : 0;
    std::size_t i = begin;
    while (i < text.size()) {
        if (text[i] == '\n' || text[i] == '\r') {
            const std::size_t end = i;
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            lines.push_back({begin, end, i});
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin < text.size() || lines.empty()) lines.push_back({begin, text.size(), text.size()});
    return lines;
}

// One line of a block's inline content: `length` bytes (line ending
// included) taken from the source at `source_begin`.
struct ContentLine {
    std::size_t content_begin;
    std::size_t source_begin;
    std::size_t length;
    // Width of the container prefix and indentation stripped before the
    // line's content (a tab counting 4). cmark counts some of it into its
    // columns (all of it on a lazy continuation line), so a column may lie
    // anywhere in this range.
    std::size_t stripped_prefix;
};

// The inline content of one paragraph or heading, with the map back to
// source offsets and the column base cmark uses for its positions.
struct BlockContent {
    std::string text;
    std::vector<ContentLine> lines;
    std::size_t column_base = 0;  // cmark's column of the first content byte of a line, minus 1
    std::size_t inline_start = 0; // after leading link reference definitions
    // How many bytes longer cmark's copy of the text is before each offset:
    // it holds a CRLF as one byte and a NUL as U+FFFD (three bytes).
    std::vector<long long> cmark_extra_before;

    void count_cmark_extra() {
        cmark_extra_before.assign(text.size() + 1, 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            long long extra = 0;
            if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') extra = -1;
            if (text[i] == '\0') extra = 2;
            cmark_extra_before[i + 1] = cmark_extra_before[i] + extra;
        }
    }

    std::size_t line_of(std::size_t offset) const {
        const auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                                         [](std::size_t o, const ContentLine& l) { return o < l.content_begin; });
        return static_cast<std::size_t>(it - lines.begin()) - 1;
    }
    std::size_t to_source(std::size_t offset) const {
        const auto& line = lines[line_of(offset)];
        return line.source_begin + (offset - line.content_begin);
    }
    // Whether cmark's start column `column` fits an image starting at
    // `span.start`. cmark counts from the span's column origin through its
    // own copy of the lines, which may hold some of the prefix bytes we
    // stripped, so the column may exceed the plain count by up to those.
    bool column_fits(const ImageSpan& span, std::size_t column) const {
        const long long extra = cmark_extra_before[span.start] - cmark_extra_before[span.column_origin];
        const long long least_signed = static_cast<long long>(span.start - span.column_origin) + extra + 1 +
                                       static_cast<long long>(column_base);
        if (least_signed < 1) return false;
        const auto least = static_cast<std::size_t>(least_signed);
        std::size_t slack = 0;
        for (std::size_t l = line_of(span.column_origin); l < lines.size() && lines[l].content_begin <= span.start; ++l) {
            if (lines[l].content_begin >= span.column_origin) slack += lines[l].stripped_prefix;
        }
        return column >= least && column <= least + slack;
    }
};

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view text, std::size_t i, std::size_t end) {
    while (i < end && is_blank_byte(text[i])) ++i;
    return i;
}

int block_quote_depth(cmark_node* node) {
    int depth = 0;
    for (cmark_node* p = cmark_node_parent(node); p != nullptr; p = cmark_node_parent(p)) {
        if (cmark_node_get_type(p) == CMARK_NODE_BLOCK_QUOTE) ++depth;
    }
    return depth;
}

// An ATX heading opens with 1 to 6 "#" followed by a blank or the line end.
std::optional<std::size_t> atx_content_offset(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '#') ++i;
    if (i == 0 || i > 6) return std::nullopt;
    if (i < line.size() && !is_blank_byte(line[i])) return std::nullopt;
    return skip_blanks(line, i, line.size());
}

// The end of an ATX heading's content: trailing blanks and a closing run of
// "#" (preceded by a blank) are not content.
std::size_t atx_content_end(std::string_view line, std::size_t begin) {
    std::size_t end = line.size();
    while (end > begin && is_blank_byte(line[end - 1])) --end;
    std::size_t hashes = end;
    while (hashes > begin && line[hashes - 1] == '#') --hashes;
    if (hashes < end && (hashes == begin || is_blank_byte(line[hashes - 1]))) {
        end = hashes;
        while (end > begin && is_blank_byte(line[end - 1])) --end;
    }
    return end;
}

std::optional<BlockContent> block_content(std::string_view text, const std::vector<SourceLine>& lines,
                                          cmark_node* block) {
    const int start_line = cmark_node_get_start_line(block);
    const int end_line = cmark_node_get_end_line(block);
    const int start_column = cmark_node_get_start_column(block);
    if (start_line < 1 || end_line < start_line || start_column < 1 ||
        static_cast<std::size_t>(end_line) > lines.size()) {
        return std::nullopt;
    }
    const auto& first = lines[static_cast<std::size_t>(start_line) - 1];
    const std::size_t first_begin = first.begin + static_cast<std::size_t>(start_column) - 1;
    if (first_begin > first.end) return std::nullopt;

    BlockContent content;
    std::size_t last_line = static_cast<std::size_t>(end_line);
    const bool heading = cmark_node_get_type(block) == CMARK_NODE_HEADING;
    std::optional<std::size_t> atx;
    if (heading) atx = atx_content_offset(text.substr(first_begin, first.end - first_begin));
    if (heading && !atx) {
        // A setext heading: its last line is the underline.
        if (last_line <= static_cast<std::size_t>(start_line)) return std::nullopt;
        --last_line;
    }

    const auto add_line = [&](std::size_t begin, std::size_t length, std::size_t stripped = 0) {
        content.lines.push_back({content.text.size(), begin, length, stripped});
        content.text.append(text.substr(begin, length));
    };

    if (atx) {
        const std::string_view line = text.substr(first_begin, first.end - first_begin);
        const std::size_t end = atx_content_end(line, *atx);
        content.column_base = static_cast<std::size_t>(start_column) - 1 + *atx;
        add_line(first_begin + *atx, end - *atx);
        content.count_cmark_extra();
        return content;
    }

    content.column_base = static_cast<std::size_t>(start_column) - 1;
    add_line(first_begin, first.next - first_begin);
    const int depth = block_quote_depth(block);
    for (std::size_t n = static_cast<std::size_t>(start_line) + 1; n <= last_line; ++n) {
        const auto& line = lines[n - 1];
        std::size_t i = skip_blanks(text, line.begin, line.end);
        for (int q = 0; q < depth && i < line.end && text[i] == '>'; ++q) i = skip_blanks(text, i + 1, line.end);
        const std::size_t stop = n == last_line ? line.end : line.next;
        // A tab that a container consumes in part reaches cmark's copy of
        // the line as up to four spaces.
        std::size_t stripped_width = 0;
        for (std::size_t k = line.begin; k < i; ++k) stripped_width += text[k] == '\t' ? 4 : 1;
        add_line(i, stop - i, stripped_width);
    }
    if (!heading || !atx) {
        // Link reference definitions at the start are not inline content.
        std::size_t pos = 0;
        while (pos < content.text.size() && content.text[pos] == '[') {
            const auto after = markdown::scan_reference_definition(content.text, pos);
            if (!after) break;
            pos = *after;
        }
        content.inline_start = pos;
    }
    content.count_cmark_extra();
    return content;
}

// ---------------------------------------------------------------------------
// Images as cmark sees them

struct CmarkImage {
    std::string destination;
    std::string title;
    std::string description;  // plain text of everything inside
    std::size_t column;       // cmark's start column of the "!"
    int depth;                // 0 for a top-level image
};

struct InlineBlock {
    cmark_node* node;
    std::vector<CmarkImage> images;
};

// Walks the document once and groups the images by the block that holds
// them. Descriptions are built from the text, code and line break events.
std::vector<InlineBlock> collect_blocks(cmark_node* document) {
    std::vector<InlineBlock> blocks;
    IterPtr iter(cmark_iter_new(document));
    std::vector<std::size_t> open;  // indices into the current block's images
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const auto type = cmark_node_get_type(node);
        if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
            if (event == CMARK_EVENT_ENTER) blocks.push_back({node, {}});
            open.clear();
            continue;
        }
        if (blocks.empty()) continue;
        auto& images = blocks.back().images;
        if (type == CMARK_NODE_IMAGE) {
            if (event == CMARK_EVENT_ENTER) {
                images.push_back({std::string(text_of(cmark_node_get_url(node))),
                                  std::string(text_of(cmark_node_get_title(node))), std::string(),
                                  static_cast<std::size_t>(std::max(cmark_node_get_start_column(node), 0)),
                                  static_cast<int>(open.size())});
                open.push_back(images.size() - 1);
            } else if (!open.empty()) {
                open.pop_back();
            }
            continue;
        }
        if (open.empty() || event != CMARK_EVENT_ENTER) continue;
        std::string_view piece;
        if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
            piece = text_of(cmark_node_get_literal(node));
        } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
            piece = " ";
        } else {
            continue;
        }
        for (const std::size_t index : open) images[index].description.append(piece);
    }
    return blocks;
}

// ---------------------------------------------------------------------------
// Link labels: whether a reference is defined is asked of cmark itself, by
// parsing the text again behind one probe paragraph "[label][]" per label.
// A paragraph followed by a blank line leaves the block structure of what
// follows unchanged, and each probe becomes a link exactly when the
// document defines its label.

class LabelOracle {
public:
    explicit LabelOracle(std::string_view document) : document_(document) {
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (document_.starts_with(kBom)) document_.remove_prefix(kBom.size());
    }

    std::optional<bool> lookup(std::string_view label) const {
        const auto it = known_.find(label);
        if (it == known_.end()) return std::nullopt;
        return it->second;
    }

    // Answers every label asked about; false when the probe went wrong.
    bool answer(const std::vector<std::string>& labels) {
        std::string probe;
        for (const auto& label : labels) {
            probe += '[';
            // Every later line of the label is indented by four spaces, so it
            // continues the probe paragraph whatever it starts with, as it did
            // in the paragraph it came from. Label matching collapses white
            // space, so the indentation does not change the label.
            for (std::size_t i = 0; i < label.size(); ++i) {
                if (label[i] == '\r' && i + 1 < label.size() && label[i + 1] == '\n') continue;
                if (label[i] == '\r' || label[i] == '\n') {
                    probe += "\n    ";
                } else {
                    probe += label[i];
                }
            }
            probe += "][]\n\n";
        }
        probe.append(document_);
        const NodePtr root = parse_markdown(probe, CMARK_OPT_DEFAULT);
        if (!root) return false;
        cmark_node* child = cmark_node_first_child(root.get());
        for (const auto& label : labels) {
            if (child == nullptr || cmark_node_get_type(child) != CMARK_NODE_PARAGRAPH) return false;
            // A defined label turns the whole probe into one link; an autolink
            // inside an undefined label is a link too, but never the only node.
            cmark_node* first = cmark_node_first_child(child);
            const bool linked = first != nullptr && cmark_node_get_type(first) == CMARK_NODE_LINK &&
                                cmark_node_next(first) == nullptr;
            known_.emplace(label, linked);
            child = cmark_node_next(child);
        }
        return true;
    }

private:
    std::string_view document_;
    std::map<std::string, bool, std::less<>> known_;
};

// The scanned spans of one block's images when they agree with cmark's
// images: same count, same nesting, fitting start columns.
std::optional<std::vector<ImageSpan>> agreeing_spans(const BlockContent& content, std::vector<ImageSpan> spans,
                                                     const std::vector<CmarkImage>& images) {
    if (spans.size() != images.size()) return std::nullopt;
    std::vector<std::size_t> enclosing_ends;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& span = spans[k];
        while (!enclosing_ends.empty() && enclosing_ends.back() <= span.start) enclosing_ends.pop_back();
        if (static_cast<int>(enclosing_ends.size()) != images[k].depth) return std::nullopt;
        if (!content.column_fits(span, images[k].column)) return std::nullopt;
        enclosing_ends.push_back(span.end);
    }
    return spans;
}

// A block with mapped images, on its way to its spans.
struct PendingBlock {
    const InlineBlock* block;
    BlockContent content;
    std::vector<std::pair<std::size_t, std::string>> wanted;  // image index, new destination
    std::optional<std::vector<ImageSpan>> spans;
    bool done = false;
};

// Scans every pending block. Labels no scan could answer are asked of cmark
// for all blocks at once, so the text is parsed again once per round, not
// once per block, and the blocks that asked are scanned again.
void locate_images(std::vector<PendingBlock>& pending, LabelOracle& oracle) {
    const markdown::LabelLookup lookup = [&oracle](std::string_view label) { return oracle.lookup(label); };
    for (int round = 0; round < kMaxLabelRounds; ++round) {
        std::vector<std::string> unknown;
        for (auto& p : pending) {
            if (p.done) continue;
            auto scan = markdown::scan_images(p.content.text, p.content.inline_start, lookup);
            if (!scan.unknown_labels.empty()) {
                unknown.insert(unknown.end(), scan.unknown_labels.begin(), scan.unknown_labels.end());
                continue;
            }
            p.spans = agreeing_spans(p.content, std::move(scan.images), p.block->images);
            p.done = true;
        }
        if (unknown.empty()) return;
        std::sort(unknown.begin(), unknown.end());
        unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
        if (!oracle.answer(unknown)) return;
    }
}

struct Replacement {
    std::size_t start;
    std::size_t end;
    std::string text;
};

void append_escaped(std::string& out, std::string_view text, std::string_view specials) {
    for (const char c : text) {
        if (specials.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
}

std::string inline_image(const CmarkImage& image, std::string_view new_destination) {
    std::string out = "![";
    append_escaped(out, image.description, "\\[]");
    out += "](";
    out += new_destination;
    if (!image.title.empty()) {
        out += " \"";
        append_escaped(out, image.title, "\\\"");
        out += '"';
    }
    out += ')';
    return out;
}

std::optional<std::string> new_destination(const CmarkImage& image, const AssetIdMapping& mapping) {
    const auto id = asset_id_from_url(image.destination);
    if (!id) return std::nullopt;
    const auto it = mapping.find(*id);
    if (it == mapping.end()) return std::nullopt;
    return std::string(kAssetUrlPrefix) + percent_encode(it->second);
}

}  // namespace

std::optional<std::string> asset_id_from_url(std::string_view destination) {
    if (!destination.starts_with(kAssetUrlPrefix)) return std::nullopt;
    const std::string_view rest = destination.substr(kAssetUrlPrefix.size());
    std::string decoded;
    decoded.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded.push_back(rest[i]);
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int high = hex_value(rest[i + 1]);
        const int low = hex_value(rest[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (!is_valid_image_asset_id(decoded)) return std::nullopt;
    return decoded;
}

std::string percent_encode(std::string_view asset_id) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(asset_id.size());
    for (const char ch : asset_id) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

AssetIdSet collect_markdown_image_urls(std::string_view markdown) {
    AssetIdSet ids;
    if (!contains_bang(markdown)) return ids;
    const NodePtr root = parse_markdown(markdown, CMARK_OPT_DEFAULT);
    if (!root) return ids;
    IterPtr iter(cmark_iter_new(root.get()));
    int depth = 0;
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        if (cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
        if (event == CMARK_EVENT_EXIT) {
            --depth;
            continue;
        }
        if (depth == 0) {
            if (auto id = asset_id_from_url(text_of(cmark_node_get_url(node)))) ids.insert(std::move(*id));
        }
        ++depth;
    }
    return ids;
}

std::string process_handout_markdown(std::string_view markdown, const AssetIdMapping& mapping) {
    std::size_t skipped_blocks = 0;
    return markdown::rewrite_asset_images(markdown, mapping, skipped_blocks);
}

std::string markdown::rewrite_asset_images(std::string_view markdown, const AssetIdMapping& mapping,
                                           std::size_t& skipped_blocks) {
    skipped_blocks = 0;
    if (mapping.empty() || !contains_bang(markdown)) return std::string(markdown);
    const NodePtr root = parse_markdown(markdown, CMARK_OPT_SOURCEPOS);
    if (!root) return std::string(markdown);

    const auto blocks = collect_blocks(root.get());
    std::vector<SourceLine> lines;
    LabelOracle oracle(markdown);
    std::vector<Replacement> replacements;
    std::vector<PendingBlock> pending;
    for (const auto& block : blocks) {
        std::vector<std::pair<std::size_t, std::string>> wanted;
        for (std::size_t k = 0; k < block.images.size(); ++k) {
            if (block.images[k].depth != 0) continue;
            if (auto destination = new_destination(block.images[k], mapping)) wanted.emplace_back(k, std::move(*destination));
        }
        if (wanted.empty()) continue;
        if (lines.empty()) lines = split_lines(markdown);
        auto content = block_content(markdown, lines, block.node);
        if (!content) {
            ++skipped_blocks;
            continue;
        }
        pending.push_back({&block, std::move(*content), std::move(wanted), std::nullopt});
    }
    locate_images(pending, oracle);

    for (const auto& p : pending) {
        if (!p.spans) {
            ++skipped_blocks;
            continue;
        }
        for (const auto& [k, destination] : p.wanted) {
            const auto& span = (*p.spans)[k];
            replacements.push_back({p.content.to_source(span.start), p.content.to_source(span.end - 1) + 1,
                                    inline_image(p.block->images[k], destination)});
        }
    }

    std::sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::string out;
    out.reserve(markdown.size());
    std::size_t cursor = 0;
    for (const auto& replacement : replacements) {
        if (replacement.start < cursor) continue;
        out.append(markdown.substr(cursor, replacement.start - cursor));
        out += replacement.text;
        cursor = replacement.end;
    }
    out.append(markdown.substr(cursor));
    return out;
}

}  // namespace corvalen::validation
