// The one check every stored draft or version document passes: the protocol
// reader, then the document rules, then a compile of every Lua script.
#include <gtest/gtest.h>

#include <algorithm>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::local_authoring {
namespace {

TEST(ParseAndCheckWorldDocument, ReaderRulesAndScriptsInThatOrder) {
    const Json good = default_world_document("ワールド");
    EXPECT_TRUE(parse_and_check_world_document(good).has_value());

    // Each bad document is a copy of the good one with a single fault. This one has the wrong type
    // and stops at the reader.
    Json bad_shape = good;
    bad_shape["objects"] = 7;
    auto shape = parse_and_check_world_document(bad_shape);
    ASSERT_FALSE(shape.has_value());
    EXPECT_EQ(shape.error(), api_error("invalid_request", "invalid type: integer `7`, expected a map"));

    // Still a string, so the reader accepts it; the rules then find that no object has this id.
    Json bad_root = good;
    bad_root["root_object_id"] = "missing";
    auto rules = parse_and_check_world_document(bad_root);
    ASSERT_FALSE(rules.has_value());
    EXPECT_EQ(rules.error().code, "invalid_document");

    Json bad_script = good;
    bad_script["lua_scripts"] = {{"s1", {{"source", "if then"}}}};
    // The script's feature is declared and the list sorted again so that the rules let the
    // document through and the compile is reached.
    bad_script["feature_declarations"].push_back("lua.execute");
    std::sort(bad_script["feature_declarations"].begin(), bad_script["feature_declarations"].end());
    auto script = parse_and_check_world_document(bad_script);
    ASSERT_FALSE(script.has_value());
    EXPECT_EQ(script.error().code, "invalid_lua");
    // The message names the chunk world-script, not the script id s1.
    EXPECT_EQ(script.error().message, "syntax error: world-script:1: unexpected symbol near 'then'");
}

}  // namespace
}  // namespace corvalen::local_authoring
