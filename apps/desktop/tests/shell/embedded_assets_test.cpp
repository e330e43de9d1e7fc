/*
 * Checks the files built into the desktop program, reached by path through get and as a list
 * through entries, and the content type chosen for a path. The schema pages are compared with the
 * text the protocol library publishes, so the embedded copies cannot drift from it unnoticed. All
 * tests read the same built-in set and change nothing, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/desktop/shell/embedded_assets.h"
#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::desktop::shell {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(EmbeddedAssets, PagesAndEveryPublishedSchemaAreInTheSet) {
    const auto& set = builtin_assets();
    for (auto page : {"/desktop.html", "/capture.html"}) {
        const auto content = set.get(page);
        ASSERT_TRUE(content) << page;
        EXPECT_NE(text_of(*content).find("<html"), std::string::npos);
    }
    // A key needs its leading slash, and no index page stands in for the desktop page.
    EXPECT_FALSE(set.get("/index.html"));
    EXPECT_FALSE(set.get("desktop.html"));
    std::size_t schemas = 0;
    for (const auto& entry : protocol::schema_catalogue()) {
        const auto content = set.get("/schema/" + std::string(entry.name) + ".json");
        ASSERT_TRUE(content) << entry.name;
        const std::string text = text_of(*content);
        EXPECT_EQ(text, *protocol::published_schema_file_text(entry.name));
        EXPECT_TRUE(text.ends_with("}\n"));
        EXPECT_TRUE(text.starts_with("{\n  \""));
        ++schemas;
    }
    // Without a fixed count the loop would also pass on an empty catalogue.
    EXPECT_EQ(schemas, 39u);
    // Non-ASCII text stands as it is, not as \u escapes.
    const auto document = set.get("/schema/world-document.json");
    EXPECT_EQ(text_of(*document).find("\\u"), std::string::npos);
}

TEST(EmbeddedAssets, KeysAreSortedAndEveryEntryDecompresses) {
    const auto entries = builtin_assets().entries();
    // Strictly less, so a duplicate path fails as well as a wrong order.
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].path, entries[i].path);
    for (const auto& e : entries) {
        const auto content = builtin_assets().get(e.path);
        ASSERT_TRUE(content) << e.path;
        EXPECT_EQ(content->size(), e.size);
    }
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
    // The extension counts in either case and only in the last path segment: "/a.b/c" has a dot in
    // its directory alone, so it gets the fallback type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/desktop.html", "text/html; charset=utf-8"},
        {"/assets/desktop.js", "text/javascript; charset=utf-8"},
        {"/assets/a.CSS", "text/css; charset=utf-8"},
        {"/schema/x.json", "application/json"},
        {"/assets/core.wasm", "application/wasm"},
        {"/assets/standard.vrm", "model/gltf-binary"},
        {"/assets/font.woff2", "font/woff2"},
        {"/favicon.svg", "image/svg+xml"},
        {"/LICENSE", "application/octet-stream"},
        {"/a.b/c", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for_path(path), type) << path;
}

}  // namespace
}  // namespace corvalen::desktop::shell
