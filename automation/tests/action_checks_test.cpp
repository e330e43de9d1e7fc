/*
 * Table-driven tests for two steps in handling an automation's actions: automation_capabilities
 * works out the policy, and parse_automation_actions checks one action against that policy and the
 * document. Both tests loop over rows of JSON text, and the second expects either acceptance or an
 * exact refusal text. Several rows differ in one detail and fail at different checks, so
 * reordering the checks can change which text comes back.
 */
#include <gtest/gtest.h>

#include <string>

#include "automation_fixture.h"
#include "corvalen/automation/action_checks.h"

namespace corvalen::automation {
namespace {

using testing::json;

TEST(AutomationCapabilities, ReferencedResourcesJoinTheDeclaredPolicy) {
    struct Case {
        const char* automation;
        const char* policy;
    };
    // Resources named by the actions are collected without duplicates and sorted: assets a, a, b,
    // a give ["a","b"], which replaces the declared "all". Declared members such as "extra" stay
    // as they are. A policy that is not an object (5) gives way to a new object once an action
    // names a resource, but stays 5 when "actions" is not a list.
    const Case cases[] = {
        {R"({})", "null"},
        {R"({"capabilities": {"actions": ["audio.play"], "extra": 1}})", R"({"actions":["audio.play"],"extra":1})"},
        {R"({"actions": [{"type": "scene.activate", "scene_id": "s1"}]})", R"({"scenes":["s1"]})"},
        {R"({"actions": [{"type": "audio.play", "asset_id": "a"}, {"type": "audio.play", "asset_id": "a"},
                         {"type": "presentation.show", "cutin_id": "c", "asset_ids": ["b", "a"]}],
             "capabilities": {"assets": "all", "actions": ["audio.play"]}})",
         R"({"actions":["audio.play"],"assets":["a","b"],"cutins":["c"]})"},
        {R"({"actions": [{"type": "scene.activate", "scene_id": "s1"}], "capabilities": 5})", R"({"scenes":["s1"]})"},
        {R"({"actions": "none", "capabilities": 5})", "5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_compact_json(automation_capabilities(json(c.automation))), c.policy) << c.automation;
    }
}

TEST(ParseAutomationActions, ChecksInOrder) {
    const Json document = json(R"({"objects": {"o1": {"id": "o1"}, "o2": {"id": "o2"}},
                                   "scene_presets": {"s1": {"id": "s1"}}})");
    // o2 exists but is not permitted, while ghost and s9 are permitted but do not exist, so the
    // two kinds of refusal can be told apart. no.such.action is declared so that it gets past the
    // declaration check and reaches the check for known types.
    const Json policy = json(R"({"actions": ["audio.play", "event.emit", "item.reclaim", "object.spawn",
                                             "scene.activate", "state.set", "state.increment",
                                             "object.set_transform", "timeline.start", "no.such.action"],
                                 "objects": ["o1", "ghost"], "scenes": ["s1", "s9"], "assets": ["a"]})");
    const char* const transform = R"("transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})";
    struct Case {
        std::string action;
        const char* error;  // nullptr: accepted
    };
    // Asset "a" passes although the document has no asset table. The action inside a timeline step
    // meets the declared list too: effect.play is refused there with the same text as at the top
    // level.
    const Case cases[] = {
        {R"({"type": "audio.play", "asset_id": "a"})", nullptr},
        {R"({"type": "event.emit", "event": {"type": "custom.x"}})", nullptr},
        {R"({"type": "scene.activate", "scene_id": "s1"})", nullptr},
        {R"({"type": "state.set", "scope": "scene"})", nullptr},
        {R"({"type": "state.increment", "scope": "session"})", nullptr},
        {std::string(R"({"type": "object.set_transform", )") + transform + "}", nullptr},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "audio.play"}}]})", nullptr},
        {R"({})", "Action typeが必要です"},
        {R"({"type": 3})", "Action typeが必要です"},
        {R"({"type": "effect.play"})", "宣言されていないAction: effect.play"},
        {R"({"type": "no.such.action"})", "未知のAction: no.such.action"},
        {R"({"type": "item.reclaim"})", "回収するObjectを指定してください"},
        {R"({"type": "item.reclaim", "target_object_id": "o2"})", "許可対象外のObjectです"},
        {R"({"type": "item.reclaim", "target_object_id": "ghost"})", "ActionのObject参照がありません"},
        {R"({"type": "object.spawn", "template_object_id": "o1", "parent_id": "o2"})", "許可対象外のObjectです"},
        {R"({"type": "audio.play", "asset_id": "b"})", "許可対象外の資源です: assets"},
        {R"({"type": "scene.activate", "scene_id": "s9"})", "Action参照がありません: scenes"},
        {R"({"type": "state.set"})", "state scopeはsessionまたはsceneです"},
        {R"({"type": "state.set", "scope": "global"})", "state scopeはsessionまたはsceneです"},
        {R"({"type": "object.set_transform", "transform": {"position": [0, 0]}})", "不正なtransform.position"},
        {R"({"type": "timeline.start", "steps": []})", "timelineは1〜128段階です"},
        {R"({"type": "timeline.start", "steps": [{"at_ms": 0, "action": {"type": "effect.play"}}]})",
         "宣言されていないAction: effect.play"},
    };
    for (const Case& c : cases) {
        auto checked = parse_automation_actions(json(c.action), policy, document);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(checked.has_value()) << c.action << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value()) << c.action;
            EXPECT_EQ(checked.error(), c.error) << c.action;
        }
    }
    // Without a declared list every action is refused, "event.emit" too.
    EXPECT_EQ(parse_automation_actions(json(R"({"type": "event.emit"})"), json(R"({"scenes": ["s1"]})"), document).error(),
              "宣言されていないAction: event.emit");
}

}  // namespace
}  // namespace corvalen::automation
