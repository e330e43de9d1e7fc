// Random Markdown built from the pieces that matter to image syntax. No
// block may be skipped: a skip means our span scanner and cmark disagreed.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "corvalen/validation/handout_markdown.h"
#include "markdown/rewrite.h"

namespace corvalen::validation {
namespace {

std::string random_markdown(std::mt19937& rng) {
    static const char* const kPieces[] = {
        "![", "[", "]", "(", ")", "asset://a", "asset://b", " ", "\n", "\n\n", "> ", "- ", "`", "``", "\\", "*",
        "<", ">", "\"t\"", "'", "x", "あ", "[r]", "[]", "\n[r]: asset://a\n", "\n[R]: asset://b\n", "&amp;", "#", "\t",
        "<b>", "<!-- c -->", "    ", "1. ", "===", "\r\n", "![x](asset://a)", "![y](asset://b 't')", "![x][r]",
        "![r]", "![r][]", "](asset://a)", "](asset://b)\n", "\r", "<http://x>", "<![CDATA[ ] ]]>", "<?p ?>",
        "<a href='](asset://a)'>", "\n  ", "\n> > ", "\n   - ", "## ", "\n---\n", "```", "\n```\n", "[![x](asset://a)](u)",
        "![o ![i](asset://a)](asset://b)", "(", "<asset://a>", "&#91;", "\\[", "\\]", "\\\n", "  \n",
    };
    // Both ends of this distribution are inclusive, hence the minus one; the bare size would index
    // past the array.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 40);
    std::string text;
    for (int n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    return text;
}

TEST(ProcessHandoutMarkdownRandom, NoBlockIsSkipped) {
    // A fixed seed makes a failure repeatable with the same standard library. Another library may
    // pick other texts, because the standard does not fix how the distributions use the generator.
    std::mt19937 rng(20261219);
    // Both ids used by the pieces are mapped, so an image found with either one has a replacement.
    const AssetIdMapping mapping = {{"a", "z"}, {"b", "z"}};
    int texts_with_images = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string input = random_markdown(rng);
        // A text without an asset image cannot show a skip, so it is not counted.
        if (collect_markdown_image_urls(input).empty()) continue;
        ++texts_with_images;
        std::size_t skipped = 0;
        markdown::rewrite_asset_images(input, mapping, skipped);
        EXPECT_EQ(skipped, 0u) << "input:\n" << input;
        // Stops at the first failing text instead of printing thousands.
        if (::testing::Test::HasFailure()) break;
    }
    // Keeps the test from passing on almost no images: over a quarter of the 40000 texts must hold
    // one.
    EXPECT_GT(texts_with_images, 10000);
}

}  // namespace
}  // namespace corvalen::validation
