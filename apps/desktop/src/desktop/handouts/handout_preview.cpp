#include "corvalen/desktop/handout_preview.h"

#include <memory>
#include <vector>

#include <cmark.h>

#include "corvalen/validation/handout_markdown.h"

namespace corvalen::desktop {
namespace {

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

std::string text_of(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The kind of a container node, or empty for a leaf and for the image,
// whose description becomes its alt text instead of children.
std::string_view container_kind(cmark_node_type type) {
    switch (type) {
        case CMARK_NODE_DOCUMENT: return "document";
        case CMARK_NODE_BLOCK_QUOTE: return "block_quote";
        case CMARK_NODE_LIST: return "list";
        case CMARK_NODE_ITEM: return "item";
        case CMARK_NODE_PARAGRAPH: return "paragraph";
        case CMARK_NODE_HEADING: return "heading";
        case CMARK_NODE_EMPH: return "emph";
        case CMARK_NODE_STRONG: return "strong";
        case CMARK_NODE_LINK: return "link";
        // Custom blocks and inlines cannot come from Markdown text.
        default: return {};
    }
}

Json container(cmark_node* node, std::string_view kind) {
    Json out = Json::object({{"kind", kind}, {"children", Json::array()}});
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING: out["level"] = cmark_node_get_heading_level(node); break;
        case CMARK_NODE_LIST:
            out["ordered"] = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            if (out["ordered"]) out["start"] = cmark_node_get_list_start(node);
            break;
        case CMARK_NODE_LINK:
            out["href"] = text_of(cmark_node_get_url(node));
            out["title"] = text_of(cmark_node_get_title(node));
            break;
        default: break;
    }
    return out;
}

// A leaf's node; raw HTML is its literal text under its own kind.
Json leaf(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: return {{"kind", "text"}, {"text", text_of(cmark_node_get_literal(node))}};
        case CMARK_NODE_CODE: return {{"kind", "code"}, {"text", text_of(cmark_node_get_literal(node))}};
        case CMARK_NODE_CODE_BLOCK: return {{"kind", "code_block"}, {"text", text_of(cmark_node_get_literal(node))}};
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_HTML_INLINE: return {{"kind", "html"}, {"text", text_of(cmark_node_get_literal(node))}};
        case CMARK_NODE_SOFTBREAK: return {{"kind", "softbreak"}};
        case CMARK_NODE_LINEBREAK: return {{"kind", "linebreak"}};
        case CMARK_NODE_THEMATIC_BREAK: return {{"kind", "thematic_break"}};
        default: return nullptr;
    }
}

// What an image's description adds to its alt text.
std::string alt_part(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE: return text_of(cmark_node_get_literal(node));
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK: return " ";
        default: return {};
    }
}

}  // namespace

std::expected<Json, std::string> handout_preview_tree(std::string_view markdown) {
    if (markdown.size() > kMaxPreviewMarkdownBytes) return std::unexpected(std::string(kPreviewTooLarge));
    std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT));
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));

    // Open containers, innermost last; containers past the depth limit are
    // not opened (their content goes to the innermost kept one), marked in
    // `kept` so their exits are matched.
    std::vector<Json> open;
    std::vector<bool> kept;
    Json* image = nullptr;
    Json image_node;
    int image_depth = 0;
    Json result;

    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const cmark_node_type type = cmark_node_get_type(node);
        if (type == CMARK_NODE_IMAGE) {
            if (event == CMARK_EVENT_ENTER) {
                if (image_depth++ == 0) {
                    const std::string url = text_of(cmark_node_get_url(node));
                    auto asset = validation::asset_id_from_url(url);
                    image_node = {{"kind", "image"},
                                  {"asset_id", asset ? Json(*asset) : Json(nullptr)},
                                  {"alt", ""},
                                  {"title", text_of(cmark_node_get_title(node))}};
                    image = &image_node;
                }
            } else if (--image_depth == 0) {
                open.back()["children"].push_back(std::move(image_node));
                image = nullptr;
            }
            continue;
        }
        if (image != nullptr) {
            // Inside an image only its description's text counts.
            if (event == CMARK_EVENT_ENTER) (*image)["alt"].get_ref<std::string&>() += alt_part(node);
            continue;
        }
        const std::string_view kind = container_kind(type);
        if (kind.empty()) {
            if (Json node_json = leaf(node); !node_json.is_null()) open.back()["children"].push_back(std::move(node_json));
            continue;
        }
        if (event == CMARK_EVENT_ENTER) {
            // A list is kept only with room for its items, and nothing is
            // kept under a dropped container: a list then never holds
            // anything but items, nor an item anything but a list's place.
            const bool parent_kept = kept.empty() || kept.back();
            const std::size_t room = type == CMARK_NODE_LIST ? 2 : 1;
            const bool keep = parent_kept && open.size() + room <= kMaxPreviewDepth;
            kept.push_back(keep);
            if (keep) open.push_back(container(node, kind));
            continue;
        }
        const bool was_kept = kept.back();
        kept.pop_back();
        if (!was_kept) continue;
        Json done = std::move(open.back());
        open.pop_back();
        if (open.empty()) {
            result = std::move(done);
        } else {
            open.back()["children"].push_back(std::move(done));
        }
    }
    return result;
}

}  // namespace corvalen::desktop
