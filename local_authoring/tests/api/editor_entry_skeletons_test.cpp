// The entries the editor page's sections make (a new script, handout,
// cut-in and character template, and filled ones), sent as the page sends
// them to a fresh project's draft: the real document rules accept each and
// the draft stores it exactly. The page's own test asserts that its
// builders produce these very operations.

#include <gtest/gtest.h>

#include <map>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_text;

const std::map<std::string, std::pair<std::string, std::string>, std::less<>> kCollectionOfUpsert = {
    {"lua.upsert", {"lua_scripts", "script_id"}},
    {"handout.upsert", {"handouts", "handout_id"}},
    {"cutin.upsert", {"cutins", "cutin_id"}},
    {"character_template.upsert", {"character_templates", "character_id"}},
};

class EditorEntrySkeletons : public testing::NewProjectTest {
protected:
    EditorEntrySkeletons() : NewProjectTest("テスト世界") {}

    std::expected<Json, LocalApiError> send(const std::string& operation_id, const Json& operation) {
        const Json command = {{"operation_id", operation_id},
                              {"type", "edit.batch"},
                              {"payload", {{"operations", Json::array({operation})}}}};
        return handle_api_request(session, "POST", "/api/worlds/" + world + "/drafts/" + draft + "/commands", command);
    }

    Json document() {
        auto view = handle_api_request(session, "GET", "/api/worlds/" + world + "/drafts/" + draft, Json::object());
        EXPECT_TRUE(view.has_value());
        return view ? (*view)["document"] : Json(nullptr);
    }
};

TEST_F(EditorEntrySkeletons, EachIsAcceptedAndStoredExactly) {
    const Json fixture = Json::parse(read_text(CORVALEN_WEB_FIXTURES "/entry-skeletons.json"));
    ASSERT_EQ(fixture.size(), 7u);
    for (const auto& [name, operation] : fixture.items()) {
        auto sent = send("op-" + name, operation);
        ASSERT_TRUE(sent.has_value()) << name << ": " << format_local_error(sent.error());
        const auto& [collection, id_member] = kCollectionOfUpsert.at(operation["type"].get<std::string>());
        const Json stored = document()[collection][operation[id_member].get<std::string>()];
        EXPECT_TRUE(json_equal(stored, operation["value"])) << name << ": " << to_compact_json(stored);
    }
}

// What the script section shows under its lead comes from here: the
// sandbox's own text, naming the line.
TEST_F(EditorEntrySkeletons, AScriptThatDoesNotParseIsRefusedWithItsLine) {
    const Json broken = {{"type", "lua.upsert"},
                         {"script_id", "script_1"},
                         {"value", {{"id", "script_1"}, {"name", "s"}, {"source", "local a = 1\nlocal b = 2\nlocal c = = 3"}}}};
    auto refused = send("op-broken", broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_lua");
    EXPECT_EQ(refused.error().message, "syntax error: world-script:3: unexpected symbol near '='");
    EXPECT_TRUE(document()["lua_scripts"].empty());
}

}  // namespace
}  // namespace corvalen::local_authoring
