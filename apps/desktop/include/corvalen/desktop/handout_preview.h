#pragma once
// A handout's Markdown as a player sees it, for the editor's preview: read
// as CommonMark with every extension off (the dialect of the document
// rules' Markdown check) and handed to the page as a tree of plain nodes
// that it builds elements from. Nothing in the tree is markup: raw HTML
// comes out as its literal text, an image names an asset id (or none, when
// its destination is not an asset URL) and a link keeps its address as
// text for the page to show, never to follow.
//
// Node forms ("kind" and its members; containers carry "children"):
//   paragraph, block_quote, item, emph, strong: children
//   heading: level (1-6), children
//   list: ordered (bool), start (int, ordered lists), children (items)
//   code_block, code, text, html: text
//   link: href, title, children
//   image: asset_id (text or null), alt, title
//   softbreak, linebreak, thematic_break: nothing else
// The document itself is {"kind": "document", "children": [...]}.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::desktop {

// The preview reads at most what a handout body may hold (64 KiB).
inline constexpr std::size_t kMaxPreviewMarkdownBytes = 65'536;
// Containers nest at most this deep in the tree; deeper ones hand their
// content to the deepest kept container, so neither the tree's writer nor
// the page recurses without bound on a text of ">>>>…" or "- - - …".
inline constexpr std::size_t kMaxPreviewDepth = 32;

inline constexpr std::string_view kPreviewTooLarge = "ハンドアウトの本文は65536バイトまでです";

// The tree of `markdown`, or kPreviewTooLarge.
std::expected<Json, std::string> handout_preview_tree(std::string_view markdown);

}  // namespace corvalen::desktop
