#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/world_document_check.h"
#include "json_fixture.h"
#include "rule_doubles.h"

namespace corvalen::domain {
namespace {

using testing::json;
using testing::rule_doubles;

Json document_with_scripts(const Json& scripts) {
    Json document = json(R"({"schema_version": "1.0.0"})");
    document["lua_scripts"] = scripts;
    return document;
}

TEST(CheckWorldDocument, PassesDocumentsWhoseScriptsCompile) {
    const DocumentRules rules = rule_doubles();
    const Json documents[] = {
        document_with_scripts(json("{}")),
        document_with_scripts(json(R"({"a": {"id": "a"}, "b": {"id": "b", "source": 5}})")),
        document_with_scripts(json(R"({"a": {"source": "while true do end"}})")),
        document_with_scripts(json(R"({"a": {"source": "return event.type() == 'x'"}})")),
        json(R"({"schema_version": "1.0.0"})"),
    };
    for (const Json& document : documents) {
        EXPECT_TRUE(check_world_document(document, rules).has_value()) << to_compact_json(document);
    }
}

TEST(CheckWorldDocument, ReportsTheFirstScriptInKeyOrder) {
    const Json document = document_with_scripts(json(R"({
        "b": {"source": "local = 1"},
        "a": {"source": "ok = true\nif then"},
        "c": {"source": "fine = 1"}
    })"));
    auto checked = check_world_document(document, rule_doubles());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(),
              (DomainError{"invalid_lua", "syntax error: world-script:2: unexpected symbol near 'then'"}));
}

TEST(CheckWorldDocument, DocumentRulesComeBeforeTheScripts) {
    Json document = document_with_scripts(json(R"({"a": {"source": "local = 1"}})"));
    document["fail_with"] = "未対応のWorld schemaです";
    auto checked = check_world_document(document, rule_doubles());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), (DomainError{"invalid_document", "未対応のWorld schemaです"}));
}

TEST(CheckWorldDocument, AnOversizedSourceIsRefusedBySize) {
    // The document rules refuse such a source first; should one reach the
    // sandbox it is still refused before a state is built.
    const std::string long_source(65537, ' ');
    Json scripts = Json::object();
    scripts["a"]["source"] = long_source;
    auto checked = check_world_document(document_with_scripts(scripts), rule_doubles());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), (DomainError{"invalid_lua", "Lua source上限超過"}));
}

}  // namespace
}  // namespace corvalen::domain
