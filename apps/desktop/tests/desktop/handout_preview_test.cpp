// The handout preview as the editor page asks for it: the tree of plain
// nodes it builds elements from, raw HTML inert, asset images by id.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/handout_preview.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop {
namespace {

// Calls the command function directly with a hand-built call, so argument checks and error values
// are tested along with the tree.
shell::IpcAnswer render(Json args) {
    shell::IpcCall call;
    call.command = "desktop_render_handout_markdown";
    call.args = std::move(args);
    call.window_label = "main";
    return desktop_render_handout_markdown(shell::CommandContext{}, call);
}

// Returns a copy, and at() throws if the node has no children key.
Json children(const Json& tree) { return tree.at("children"); }

TEST(HandoutPreview, TheTreeOfEachMarkdownForm) {
    struct Case {
        const char* markdown;
        const char* children;  // the document's children
    };
    const Case cases[] = {
        {"# 見出し", R"([{"kind":"heading","level":1,"children":[{"kind":"text","text":"見出し"}]}])"},
        {"*a* **b** `c`",
         R"([{"kind":"paragraph","children":[{"kind":"emph","children":[{"kind":"text","text":"a"}]},)"
         R"({"kind":"text","text":" "},{"kind":"strong","children":[{"kind":"text","text":"b"}]},)"
         R"({"kind":"text","text":" "},{"kind":"code","text":"c"}]}])"},
        {"1. x\n2. y",
         R"([{"kind":"list","ordered":true,"start":1,"children":[)"
         R"({"kind":"item","children":[{"kind":"paragraph","children":[{"kind":"text","text":"x"}]}]},)"
         R"({"kind":"item","children":[{"kind":"paragraph","children":[{"kind":"text","text":"y"}]}]}]}])"},
        {"![地図 *北*](asset://map%20north \"t\")",
         R"([{"kind":"paragraph","children":[{"kind":"image","asset_id":"map north","alt":"地図 北","title":"t"}]}])"},
        {"![外](https://example.com/a.png)",
         R"([{"kind":"paragraph","children":[{"kind":"image","asset_id":null,"alt":"外","title":""}]}])"},
        {"[リンク](javascript:alert(1))",
         R"j([{"kind":"paragraph","children":[{"kind":"link","href":"javascript:alert(1)","title":"",)j"
         R"j("children":[{"kind":"text","text":"リンク"}]}]}])j"},
        {"```\n<b>x</b>\n```", R"([{"kind":"code_block","text":"<b>x</b>\n"}])"},
        {"a\nb", R"([{"kind":"paragraph","children":[{"kind":"text","text":"a"},{"kind":"softbreak"},)"
                 R"({"kind":"text","text":"b"}]}])"},
        {"---", R"([{"kind":"thematic_break"}])"},
        // Extensions stay off: no strikethrough, no table.
        {"~~x~~", R"([{"kind":"paragraph","children":[{"kind":"text","text":"~~x~~"}]}])"},
    };
    for (const Case& c : cases) {
        auto answer = render({{"markdown", c.markdown}});
        ASSERT_TRUE(answer.ok) << c.markdown;
        EXPECT_EQ(answer.value.at("kind"), "document");
        EXPECT_EQ(children(answer.value), Json::parse(c.children)) << c.markdown;
    }
}

// Raw HTML, as a block or inline, is its literal text under its own kind:
// the page shows it as typed and nothing in the tree is markup to insert.
TEST(HandoutPreview, RawHtmlComesOutAsItsLiteralText) {
    auto block = render({{"markdown", "<script>alert(1)</script>\n\n<img src=x onerror=alert(1)>"}});
    ASSERT_TRUE(block.ok);
    // The blank line splits the input into two blocks. Each block's text ends in a newline, even
    // the last, whose source has none.
    EXPECT_EQ(children(block.value),
              Json::parse(R"j([{"kind":"html","text":"<script>alert(1)</script>\n"},)j"
                          R"j({"kind":"html","text":"<img src=x onerror=alert(1)>\n"}])j"));
    auto inline_html = render({{"markdown", "a <b onclick=\"x()\">b</b>"}});
    ASSERT_TRUE(inline_html.ok);
    // Inline tags are not paired up: the opening tag, the "b" between and the closing tag are
    // three siblings in the paragraph.
    EXPECT_EQ(children(inline_html.value),
              Json::parse(R"([{"kind":"paragraph","children":[{"kind":"text","text":"a "},)"
                          R"j({"kind":"html","text":"<b onclick=\"x()\">"},{"kind":"text","text":"b"},)j"
                          R"({"kind":"html","text":"</b>"}]}])"));
}

TEST(HandoutPreview, TheBodyLimitFromBothSides) {
    // The limit is inclusive and counts bytes, which equal characters here only because the body
    // is plain ASCII.
    EXPECT_TRUE(render({{"markdown", std::string(kMaxPreviewMarkdownBytes, 'a')}}).ok);
    auto over = render({{"markdown", std::string(kMaxPreviewMarkdownBytes + 1, 'a')}});
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.value, kPreviewTooLarge);
}

TEST(HandoutPreview, DeepNestingStopsAtTheDepthLimit) {
    // Each ">" opens one more block quote, so this asks for 5000 nested levels.
    auto deep = handout_preview_tree(std::string(5000, '>') + " 深い");
    ASSERT_TRUE(deep);
    std::size_t depth = 0;
    const Json* node = &*deep;
    // Both tests are needed: text nodes have no children key, and back() on an empty array is
    // undefined.
    while (node->contains("children") && !node->at("children").empty()) {
        node = &node->at("children").back();
        ++depth;
    }
    // The document itself counts as depth 0. The text sits exactly at the limit, so the quotes
    // beyond it are dropped but their content is kept.
    EXPECT_EQ(depth, kMaxPreviewDepth);
    EXPECT_EQ(*node, Json::parse(R"({"kind":"text","text":"深い"})"));
}

// Where the depth limit cuts nested lists, the page still gets lists of
// items and items inside lists only.
TEST(HandoutPreview, DeepListsKeepListsOfItemsPastTheDepthLimit) {
    std::string markdown;
    // Two more spaces per level put each item inside the one before: level 0 has no indent and
    // level 3 has six spaces. Every level adds a list and an item, so forty of them ask for about
    // eighty levels of nodes.
    for (int level = 0; level < 40; ++level) markdown += std::string(level * 2, ' ') + "- 項目\n";
    auto deep = handout_preview_tree(markdown);
    ASSERT_TRUE(deep);
    std::size_t deepest = 0;
    // A std::function, because the lambda has to call itself by name. The parent view points at
    // the caller's kind string, which outlives the recursive call.
    std::function<void(const Json&, std::string_view, std::size_t)> walk = [&](const Json& node, std::string_view parent,
                                                                            std::size_t depth) {
        deepest = std::max(deepest, depth);
        const std::string kind = node.at("kind");
        if (parent == "list") {
            EXPECT_EQ(kind, "item") << "depth " << depth;
        }
        // The reverse of the check above: that one finds a list holding something other than
        // items, this one an item that has lost its list.
        if (kind == "item") {
            EXPECT_EQ(parent, "list") << "depth " << depth;
        }
        if (node.contains("children")) {
            for (const Json& child : node.at("children")) walk(child, kind, depth + 1);
        }
    };
    walk(*deep, "", 0);
    EXPECT_LE(deepest, kMaxPreviewDepth);
    // A list and its item take two levels together, so the tree may end up to two short of the
    // limit. Anything shallower would mean that nesting was cut too early.
    EXPECT_GE(deepest, kMaxPreviewDepth - 2);
}

TEST(HandoutPreview, AMarkdownArgumentIsRequired) {
    // An empty object rather than null, so the only thing wrong with the call is the missing key.
    auto missing = render(Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `markdown` for command `desktop_render_handout_markdown`: "
                             "command desktop_render_handout_markdown missing required key markdown");
}

}  // namespace
}  // namespace corvalen::desktop
