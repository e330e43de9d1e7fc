/*
 * Runs check_world_document with the rules from validation_document_rules, to show that their
 * messages come back as domain errors and that scripts are compiled after them. Each failing case
 * changes one thing in valid_world, so the error can be traced to that change. The second test
 * calls two of the rules directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/world_document_check.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::json;

// A world that the validation module's rules accept: a root and a speaker
// under it, and one Lua script.
Json valid_world() {
    // The declared features must cover the script: without lua.execute this world is refused
    // below.
    return json(R"({
        "schema_version": "1.0.0",
        "root_object_id": "root",
        "objects": {
            "root": {"id": "root", "kind": "group",
                     "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
            "door": {"id": "door", "kind": "mesh", "parent_id": "root",
                     "transform": {"position": [0, 1, 0], "rotation": [0, 0, 0, 1], "scale": [1, 2, 1]}}
        },
        "scene_presets": {}, "automations": {}, "character_templates": {}, "handouts": {}, "cutins": {},
        "asset_refs": {},
        "lua_scripts": {"s": {"id": "s", "source": "x = 1"}},
        "feature_declarations": ["object.transform", "lua.execute"]
    })");
}

TEST(ValidationDocumentRules, CheckWorldDocumentRunsTheValidationRules) {
    const DocumentRules rules = validation_document_rules();
    EXPECT_TRUE(check_world_document(valid_world(), rules).has_value());

    Json unknown_kind = valid_world();
    // Kinds are case-sensitive: "mesh" passes and "Mesh" does not. The message names the object,
    // not the kind.
    unknown_kind["objects"]["door"]["kind"] = "Mesh";
    auto checked = check_world_document(unknown_kind, rules);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), (DomainError{"invalid_document", "未知のObject種別: door"}));

    Json undeclared = valid_world();
    undeclared["feature_declarations"] = json(R"(["object.transform"])");
    checked = check_world_document(undeclared, rules);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), (DomainError{"invalid_document", "機能宣言が不足しています: lua.execute"}));

    // The document rules pass; the script then fails to load.
    Json broken_script = valid_world();
    broken_script["lua_scripts"]["s"]["source"] = "if then";
    checked = check_world_document(broken_script, rules);
    ASSERT_FALSE(checked.has_value());
    // Only the code is compared, so the wording of the Lua message is not fixed by this test.
    EXPECT_EQ(checked.error().code, "invalid_lua");
}

TEST(ValidationDocumentRules, TransformAndSoundproofRules) {
    const DocumentRules rules = validation_document_rules();
    EXPECT_TRUE(rules.validate_transform(json(R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1],
                                                   "scale": [1, 1, 1]})"))
                    .has_value());
    // A rule's failure is a bare string; the code "invalid_document" appears only in the errors of
    // check_world_document.
    EXPECT_EQ(rules.validate_transform(json("{}")), RuleResult(std::unexpected(std::string("transform.positionが必要です"))));
    const Json document = json(R"({"objects": {"root": {}, "room": {"parent_id": "root",
                                                         "components": {"soundproof": {}}}}})");
    // Only "room" has the component, yet its parent "root" is collected with it.
    EXPECT_EQ(rules.collect_soundproof_objects(document), (IdSet{"room", "root"}));
}

}  // namespace
}  // namespace corvalen::domain
