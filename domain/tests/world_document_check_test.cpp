/*
 * Tests how check_world_document treats scripts, with rule doubles in place of the real document
 * rules so that a few keys make a usable world. The rules run first, then the scripts are compiled
 * in key order, and the first failure comes back as "invalid_document" or "invalid_lua". Whether
 * an automation names a script as a predicate, as its script or not at all decides the form in
 * which the source must compile.
 */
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
    // A missing source or the number 5 is no error here, nor is a document without lua_scripts.
    // The endless loop passes because sources are compiled and not run.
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
    // The double fails with the text under this key. The script is broken as well, so the code in
    // the error shows which check came first.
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
    // Spaces alone would compile as an empty chunk, so only the length can cause this refusal.
    EXPECT_EQ(checked.error(), (DomainError{"invalid_lua", "Lua source上限超過"}));
}

// A predicate may be written as a bare expression, as predicate runs load it;
// the same text run as an automation's script is still a syntax error.
TEST(CheckWorldDocument, PredicateScriptsCompileAsPredicateRunsLoadThem) {
    struct Case {
        const char* name;
        Json automation;
        std::string source;
        std::string error;  // empty: passes
    };
    // The fifth case is named both ways: it passes as a predicate but must also compile as a
    // script, and there the bare expression fails. A script that no automation names is held to
    // the script form too.
    const Case cases[] = {
        {"bare expression named by a predicate", json(R"({"condition": {"type": "lua.predicate", "script_id": "p"}})"),
         "event.type() == \"x\"", ""},
        {"predicate inside all/not", json(R"({"condition": {"all": [{"not": {"type": "lua.predicate", "script_id": "p"}}]}})"),
         "event.type() == \"x\"", ""},
        {"chunk named by a predicate", json(R"({"condition": {"type": "lua.predicate", "script_id": "p"}})"),
         "return true", ""},
        {"broken predicate", json(R"({"condition": {"type": "lua.predicate", "script_id": "p"}})"), "if then",
         "syntax error: world-predicate:1: unexpected symbol near 'then'"},
        {"also run as a script", json(R"({"script_id": "p", "condition": {"type": "lua.predicate", "script_id": "p"}})"),
         "event.type() == \"x\"", "syntax error: world-script:1: unexpected symbol near '=='"},
        {"named by nothing", json(R"({"condition": null})"), "event.type() == \"x\"",
         "syntax error: world-script:1: unexpected symbol near '=='"},
    };
    for (const Case& c : cases) {
        Json document = document_with_scripts(Json::object({{"p", {{"source", c.source}}}}));
        // Indexing creates the missing "automations" object on the way.
        document["automations"]["a"] = c.automation;
        auto checked = check_world_document(document, rule_doubles());
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read from a result that holds a value.
            EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().message;
        } else {
            // ASSERT leaves the whole test, so the cases after a wrongly accepted one do not run.
            ASSERT_FALSE(checked.has_value()) << c.name;
            EXPECT_EQ(checked.error().code, "invalid_lua") << c.name;
            EXPECT_EQ(checked.error().message, c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace corvalen::domain
