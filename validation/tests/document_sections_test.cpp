/*
 * Checks the validators for two sections of a document, Lua scripts and scene presets. Each test
 * starts from a small JSON document, edits one part of it and compares the message, so a change in
 * the result can be traced to that edit. The scene validator takes the object map as a separate
 * argument, because overrides and actions are judged against the objects.
 */
#include <string>

#include "corvalen/validation/document.h"
#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::message_of;

TEST(ValidateLuaScripts, SourceSizeIsCountedInBytes) {
    // Script a keeps a source and an action list of the wrong type throughout. Both are passed
    // over, so the result depends on script b alone.
    Json document = J(R"({"lua_scripts": {"a": {"source": 5, "allowed_actions": "x"}, "b": {}}})");
    document["lua_scripts"]["b"]["source"] = std::string(65536, '-');
    EXPECT_EQ(message_of(validate_lua_scripts(document)), "");
    document["lua_scripts"]["b"]["source"] = std::string(65537, '-');
    EXPECT_EQ(message_of(validate_lua_scripts(document)), "Lua source上限超過");
    // Assigning the whole script also removes the oversized source, which would otherwise still be
    // reported.
    document["lua_scripts"]["b"] = J(R"({"allowed_actions": ["event.emit", "object.set_material"]})");
    EXPECT_EQ(message_of(validate_lua_scripts(document)), "");
}

// Each action is valid by itself, so only their number can be refused: 128 passes and 129 fails.
Json scene_with_enter_actions(std::size_t count) {
    Json actions = Json::array();
    for (std::size_t i = 0; i < count; ++i) actions.push_back(J(R"({"type": "presentation.show"})"));
    Json document = J(R"({"scene_presets": {"s": {"id": "s"}}, "objects": {}})");
    document["scene_presets"]["s"]["enter_actions"] = std::move(actions);
    return document;
}

TEST(ValidateScenePresets, EnterActionCount) {
    Json document = scene_with_enter_actions(128);
    EXPECT_EQ(message_of(validate_scene_presets(document, document["objects"])), "");
    document = scene_with_enter_actions(129);
    EXPECT_EQ(message_of(validate_scene_presets(document, document["objects"])), "場面開始Actionは128件以内の配列です");
}

TEST(ValidateScenePresets, TypedReadMessages) {
    // A field of the wrong type gives a fixed prefix followed by the detail of the typed read, and
    // both parts are compared. A null audience reads as none, but the scope participants is
    // refused without its participant_ids.
    const struct {
        const char* action;
        const char* message;
    } cases[] = {
        {R"({"type": "presentation.show", "audience": {"scope": "gm"}, "volume": 0.5, "one_shot": true})", ""},
        {R"({"type": "presentation.show", "audience": null})", ""},
        {R"({"type": "presentation.show", "fade_in_ms": -1})",
         "場面開始Actionの型が不正です: invalid value: integer `-1`, expected u64"},
        {R"({"type": "presentation.show", "persistent": "yes"})",
         "場面開始Actionの型が不正です: invalid type: string \"yes\", expected a boolean"},
        {R"({"type": "presentation.show", "audience": {"scope": "friends"}})",
         "場面開始Actionの型が不正です: unknown variant `friends`, expected one of `all`, `gm`, `owner`, "
         "`participants`, `everyone_except`"},
        {R"({"type": "presentation.show", "audience": {"scope": "participants"}})",
         "場面開始Actionの型が不正です: missing field `participant_ids`"},
    };
    for (const auto& c : cases) {
        // A new document for each row keeps the action of one row from being read in the next.
        Json document = J(R"({"scene_presets": {"s": {"id": "s", "enter_actions": []}}, "objects": {}})");
        document["scene_presets"]["s"]["enter_actions"].push_back(J(c.action));
        EXPECT_EQ(message_of(validate_scene_presets(document, document["objects"])), c.message) << c.action;
    }
}

TEST(ValidateScenePresets, OverrideComponentsReplaceWholeComponents) {
    // The override names only a size, and the enabled flag of the box is not carried over into it.
    // The merged soundproof is thus {"size": [1, 1, 1]}, which fails for lack of enabled although
    // the object's own component is valid.
    Json document = J(R"({
        "scene_presets": {"s": {"id": "s", "object_overrides": {"box": {"components": {"soundproof": {"size": [1, 1, 1]}}}}}},
        "objects": {"box": {"id": "box", "kind": "volume", "scene_id": "s",
                            "components": {"soundproof": {"enabled": true, "size": [2, 2, 2]}}}}
    })");
    EXPECT_EQ(message_of(validate_scene_presets(document, document["objects"])),
              "遮音空間の有効設定にはON/OFFを指定してください");
    // With its own flag the replacement is complete, and false is as good as true here.
    document["scene_presets"]["s"]["object_overrides"]["box"]["components"]["soundproof"]["enabled"] = false;
    EXPECT_EQ(message_of(validate_scene_presets(document, document["objects"])), "");
    // The object's own components are not changed by the check.
    EXPECT_TRUE(json_equal(document["objects"]["box"]["components"]["soundproof"]["size"], J("[2, 2, 2]")));
}

TEST(ValidateScenePresets, OnItsOwnRefusesMalformedMaps) {
    // Called directly, the validator checks both maps itself, and it refuses an object map that is
    // an array even when there are no scenes to compare with it. The initial scene id is checked
    // for its type in an empty preset map too.
    EXPECT_EQ(message_of(validate_scene_presets(J(R"({"scene_presets": []})"), J("{}"))), "scene_presetsはID辞書です");
    EXPECT_EQ(message_of(validate_scene_presets(J(R"({"scene_presets": {}})"), J("[]"))), "ID辞書が必要です");
    EXPECT_EQ(message_of(validate_scene_presets(J(R"({"scene_presets": {}, "initial_scene_id": 3})"), J("{}"))),
              "最初のシーンには場面IDを指定してください");
}

}  // namespace
}  // namespace corvalen::validation
