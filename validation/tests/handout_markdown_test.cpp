/*
 * Checks the handout Markdown functions with fixed tables: reading an asset id from a URL, percent
 * encoding, collecting the ids of images and rewriting images through an id mapping. The rewriting
 * tests mostly share one mapping and go through process_handout_markdown. One calls
 * markdown::rewrite_asset_images directly, because that function also reports how many blocks it
 * skipped. Output is compared byte for byte, so quoting, escaping and line ends are fixed by these
 * cases too.
 */
#include "corvalen/validation/handout_markdown.h"

#include <vector>

#include <gtest/gtest.h>

#include "markdown/rewrite.h"

namespace corvalen::validation {
namespace {

using Ids = std::vector<std::string>;

// Copies the ids in the order in which the collector's result iterates, so that a test can compare
// them with a plain list and check the order as well.
Ids collect(std::string_view markdown) {
    const auto ids = collect_markdown_image_urls(markdown);
    return {ids.begin(), ids.end()};
}

TEST(AssetIdFromUrl, Destinations) {
    // 200 bytes is the longest id accepted; the table adds one more "x" to show that 201 is
    // refused.
    const std::string id200(200, 'x');
    // nullopt means that the destination gives no usable id. The checks apply to the decoded text:
    // "%41b" gives "Ab", while "a%7Fb" is refused for the control character it decodes to, and
    // "%FF" because that byte is not valid UTF-8. "." and ".." are refused but "..." is an id. The
    // scheme must be lower case. The literal with \x85 is split in two because a following "b"
    // would be read as one more hex digit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"asset://", std::nullopt},
        {"asset://%41b", "Ab"},
        {"asset://ab%4", std::nullopt},
        {"asset://ab%", std::nullopt},
        {"asset://ab%zz", std::nullopt},
        {"asset://%FF", std::nullopt},
        {"asset://.", std::nullopt},
        {"asset://..", std::nullopt},
        {"asset://...", "..."},
        {"ASSET://x", std::nullopt},
        {"asset:/x", std::nullopt},
        {"asset://" + id200, id200},
        {"asset://" + id200 + "x", std::nullopt},
        {"asset://a\tb", std::nullopt},
        {"asset://a\xC2\x85" "b", std::nullopt},
        {"asset://a%7Fb", std::nullopt},
        {"asset://a b", "a b"},
        {"asset://a/b?c#d", "a/b?c#d"},
        {"asset://%E3%81%82", "あ"},
        {"https://example.com/a.png", std::nullopt},
    };
    for (const auto& [destination, id] : cases) EXPECT_EQ(asset_id_from_url(destination), id) << destination;
}

TEST(PercentEncode, Cases) {
    // Encoding works on bytes, not characters: the two UTF-8 bytes C3 A9 become "%C3%A9". A slash
    // is encoded too, so an id that holds one does not look like a path.
    EXPECT_EQ(percent_encode("a b/\xC3\xA9"), "a%20b%2F%C3%A9");
    // Letters, digits and the four marks "-._~" pass through unchanged.
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("a/b"), "a%2Fb");
}

TEST(CollectMarkdownImageUrls, Cases) {
    // The ids come out sorted and without duplicates: b before a in the text gives {"a", "b"}, and
    // "%42" and "B" are one id after decoding. Of two nested images only the outer one is listed.
    // Entities and backslash escapes are resolved before the id is read, so "a&amp;b" gives "a&b".
    // Links, code and raw HTML add nothing.
    const std::pair<const char*, Ids> cases[] = {
        {"no images here", {}},
        {"![a](asset://img1) and ![b](https://x/y.png) and ![c](rel.png)", {"img1"}},
        {"![y outer ![inner](asset://x)](asset://y)", {"y"}},
        {"![r][ref]\n\n[ref]: asset://from-ref", {"from-ref"}},
        {"![coll][]\n![short]\n\n[coll]: asset://c1\n[short]: asset://s1", {"c1", "s1"}},
        {"[link](asset://not-image) `![code](asset://c)` <img src=\"asset://h\">", {}},
        {"    ![indented code](asset://c)\n", {}},
        {"```\n![fenced](asset://c)\n```\n", {}},
        {"![a](<asset://a b>)", {"a b"}},
        {"![a](asset://%42) ![b](asset://B)", {"B"}},
        {"![a](asset://b) ![c](asset://a)", {"a", "b"}},
        {"![a](asset://a&amp;b)", {"a&b"}},
        {"![a](asset://a\\_b)", {"a_b"}},
    };
    for (const auto& [markdown, ids] : cases) EXPECT_EQ(collect(markdown), ids) << markdown;
}

struct RewriteCase {
    const char* input;
    const char* expected;
};

// "a/b" to "c d" shows that ids are matched in decoded form and encoded again on output: "a%2Fb"
// is found and "c%20d" is written. "same" maps to itself, so a reference image that uses it shows
// the change to inline form on its own.
const AssetIdMapping kMapping = {{"old", "new"}, {"x", "x2"}, {"y", "y2"}, {"a/b", "c d"}, {"same", "same"}};

// Three inputs that must come back as they are: a link to a mapped id but no image, an image with
// an empty mapping, and an empty text.
TEST(ProcessHandoutMarkdown, UnchangedCopies) {
    EXPECT_EQ(process_handout_markdown("no bang [x](asset://old)", kMapping), "no bang [x](asset://old)");
    EXPECT_EQ(process_handout_markdown("![a](asset://old)", {}), "![a](asset://old)");
    EXPECT_EQ(process_handout_markdown("", kMapping), "");
}

TEST(ProcessHandoutMarkdown, Rewrites) {
    // A rewritten image is built anew, not patched. Its title comes out in double quotes whatever
    // quotes it had, with inner quotes and backslashes escaped. Line breaks in the description
    // become spaces, tags and emphasis marks go, and angle brackets around the destination are
    // dropped. An image whose id is not in the mapping keeps its source bytes, even if an image
    // nested in it has a mapped id.
    const RewriteCase cases[] = {
        {"![](asset://old)", "![](asset://new)"},
        {"![a](asset://old \"t\")", "![a](asset://new \"t\")"},
        {"![a](asset://old 't')", "![a](asset://new \"t\")"},
        {"![a](asset://old (t))", "![a](asset://new \"t\")"},
        {"![a](asset://old 'say \"hi\" \\\\ ok')", "![a](asset://new \"say \\\"hi\\\" \\\\ ok\")"},
        {"![a](asset://other)", "![a](asset://other)"},
        {"![a](asset://a%2Fb)", "![a](asset://c%20d)"},
        {"before ![a](asset://old) mid ![b](https://x) ![c](asset://x) after",
         "before ![a](asset://new) mid ![b](https://x) ![c](asset://x2) after"},
        // A reference image becomes inline; its definition stays as it was.
        {"![r][ref] text\n\n[ref]: asset://same \"T\"\n", "![r](asset://same \"T\") text\n\n[ref]: asset://same \"T\"\n"},
        {"![coll][]\n\n[coll]: asset://old\n", "![coll](asset://new)\n\n[coll]: asset://old\n"},
        {"![short] end\n\n[short]: asset://old\n", "![short](asset://new) end\n\n[short]: asset://old\n"},
        {"![Case][REF]\n\n[ref]: asset://old\n", "![Case](asset://new)\n\n[ref]: asset://old\n"},
        // Undefined references are no images.
        {"![nothing][undefined] ![a](asset://old)", "![nothing][undefined] ![a](asset://new)"},
        // The description is rebuilt from its plain text.
        {"![*em* `code` &amp; \\* \\[x\\] \\\\](asset://old)", "![em code & * \\[x\\] \\\\](asset://new)"},
        {"![a <b>html</b> c](asset://old)", "![a html c](asset://new)"},
        {"> ![two\n> lines](asset://old)\n", "> ![two lines](asset://new)\n"},
        {"- item ![two\n  lines](asset://old) tail\n", "- item ![two lines](asset://new) tail\n"},
        // Nested images: only the outer one counts.
        {"![outer ![inner](asset://x)](asset://y)", "![outer inner](asset://y2)"},
        {"![outer ![inner](asset://x)](asset://unmapped)", "![outer ![inner](asset://x)](asset://unmapped)"},
        // Images inside links and emphasis are still top-level.
        {"[![a](asset://old)](https://x) *![b](asset://x)*", "[![a](asset://new)](https://x) *![b](asset://x2)*"},
        // Code spans, raw HTML and code blocks hold no images.
        {"`![a](asset://old)` ![b](asset://old)", "`![a](asset://old)` ![b](asset://new)"},
        {"<span title=\"![a](asset://old)\"> ![b](asset://old)", "<span title=\"![a](asset://old)\"> ![b](asset://new)"},
        {"```\n![a](asset://old)\n```\n![b](asset://old)", "```\n![a](asset://old)\n```\n![b](asset://new)"},
        // Multi-byte text around and inside is kept byte for byte.
        {"あ![い](asset://old)う\r\n# 見出し ![え](asset://x) #\r\n", "あ![い](asset://new)う\r\n# 見出し ![え](asset://x2) #\r\n"},
        {"Setext ![a](asset://old)\n===\n", "Setext ![a](asset://new)\n===\n"},
        {"![a](<asset://old>)", "![a](asset://new)"},
        {"\\![a](asset://old)", "\\![a](asset://old)"},
        {"![a]\n(asset://old)", "![a]\n(asset://old)"},
        {"![a](\nasset://old\n\"t\"\n)", "![a](asset://new \"t\")"},
        {"\xEF\xBB\xBF![a](asset://old) x", "\xEF\xBB\xBF![a](asset://new) x"},
        {"a\\\n![b](asset://old)", "a\\\n![b](asset://new)"},
        {"`x\ny` ![b](asset://old)", "`x\ny` ![b](asset://new)"},
        {"- a\n\t![b](asset://old)", "- a\n\t![b](asset://new)"},
        {"> a\n  lazy ![b](asset://old)\r\n", "> a\n  lazy ![b](asset://new)\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(process_handout_markdown(c.input, kMapping), c.expected) << c.input;
}

// The inputs need the s suffix: a plain literal turned into a string would end at its first NUL,
// and the image behind it would not be tested.
TEST(ProcessHandoutMarkdown, NulBytesDoNotHideImages) {
    using namespace std::string_literals;
    // cmark reads NUL as U+FFFD; the rewritten image takes its text from cmark.
    EXPECT_EQ(process_handout_markdown("x\0 ![a](asset://old)"s, kMapping), "x\0 ![a](asset://new)"s);
    // Here the NUL bytes lie within the image, in its description and its title, so they come out
    // as U+FFFD. In the other two cases they lie in the text around the image and stay NUL.
    EXPECT_EQ(process_handout_markdown("![a\0b](asset://old \"t\0\")"s, kMapping),
              "![a\uFFFDb](asset://new \"t\uFFFD\")");
    EXPECT_EQ(process_handout_markdown("<x\0y> ![a](asset://old)"s, kMapping), "<x\0y> ![a](asset://new)"s);
}

// Fifty quote blocks refer to definitions that follow after all of them, so a reference must be
// resolved against the whole document and not just its own block. The images use "r0" and the
// definitions "[R0]", so matching has to ignore case as well.
TEST(ProcessHandoutMarkdown, ReferenceImagesInManyBlocks) {
    std::string input;
    std::string expected;
    AssetIdMapping mapping;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        // The second image in each block has no definition and must stay plain text, without
        // disturbing the rewrite of the one before it.
        input += "> ![p" + n + "][r" + n + "] ![u][undefined" + n + "]\n\n";
        expected += "> ![p" + n + "](asset://new" + n + ") ![u][undefined" + n + "]\n\n";
        mapping["old" + n] = "new" + n;
    }
    // The definitions go into both strings unchanged, since a rewrite turns the image inline and
    // leaves its definition alone.
    for (int i = 0; i < 50; ++i) {
        const std::string definition = "[R" + std::to_string(i) + "]: asset://old" + std::to_string(i) + "\n";
        input += definition;
        expected += definition;
    }
    std::size_t skipped = 0;
    EXPECT_EQ(markdown::rewrite_asset_images(input, mapping, skipped), expected);
    // The counter is passed by reference and starts at zero. Checking it shows that no block was
    // given up on, apart from the text being right.
    EXPECT_EQ(skipped, 0u);
}

TEST(ProcessHandoutMarkdown, DefinitionsBeforeTextInOneParagraph) {
    // The definition and the images share one paragraph, so the image text starts on the
    // paragraph's second line. Positions taken from the paragraph's start would hit the definition
    // instead.
    const char* input = "[ref]: asset://old\n![r][ref] and ![s](asset://x)\n";
    EXPECT_EQ(process_handout_markdown(input, kMapping), "[ref]: asset://old\n![r](asset://new) and ![s](asset://x2)\n");
}

TEST(ProcessHandoutMarkdown, LinkFormedInsideLinkTextKeepsOuterBracketLiteral) {
    // "[b](c)" is a link, so the outer "[a" can no longer form one and the
    // parenthesised image after it is an image of its own.
    const char* input = "[a [b](c) ](![x](asset://old))";
    EXPECT_EQ(process_handout_markdown(input, kMapping), "[a [b](c) ](![x](asset://new))");
}

}  // namespace
}  // namespace corvalen::validation
