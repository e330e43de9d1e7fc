// edit_draft on a real project: a refusal names the operation of the batch
// that was refused, with the rules' own text after it, and a refusal of the
// batch as a whole keeps the text alone.
#include <gtest/gtest.h>

#include "corvalen/local_authoring/mcp_results.h"
#include "mcp/render_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::RenderFixture;
using testing::set_transform;
using testing::transform_at;

Json rename(const std::string& id, const std::string& name) {
    return {{"name", name}, {"target_object_id", id}, {"type", "object.rename"}};
}

Json gimmick_hiding(const std::string& target, Json objects) {
    return {{"automation_id", "g.hide"},
            {"type", "automation.upsert"},
            {"value",
             {{"actions", Json::array({{{"target_object_id", target}, {"type", "object.set_visible"}, {"visible", false}}})},
              {"capabilities", {{"actions", Json::array({"object.set_visible"})}, {"objects", std::move(objects)}}},
              {"id", "g.hide"},
              {"title", "隠す"},
              {"trigger", {{"type", "manual.triggered"}}},
              {"scene_id", "scene.start"}}}};
}

TEST(EditDraftRefusals, NameTheRefusedOperationBeforeTheRulesText) {
    struct Case {
        const char* name;
        Json operations;
        Json error;  // the refusal's structuredContent error
    };
    const std::vector<Case> cases = {
        {"a missing object in the third operation",
         Json::array({rename("box.a", "一"), set_transform("box.b", transform_at(2, 1.5, 0)), rename("box.none", "三")}),
         {{"code", "not_found"}, {"message", "operations.2: 物体が見つかりません"}}},
        {"a component no object may hold, second",
         Json::array({rename("box.a", "一"),
                      {{"component", "socket_accepts"},
                       {"target_object_id", "box.a"},
                       {"type", "object.set_component"},
                       {"value", Json::object()}},
                      rename("box.b", "三")}),
         {{"code", "invalid_component"}, {"message", "operations.1: 未対応componentです"}}},
        {"an object made twice, the second time",
         Json::array({{{"object", {{"id", "box.new"}, {"kind", "group"}, {"parent_id", "object.root"}}}, {"type", "object.create"}},
                      {{"object", {{"id", "box.new"}, {"kind", "group"}, {"parent_id", "object.root"}}}, {"type", "object.create"}}}),
         {{"code", "conflict"}, {"message", "operations.1: Object IDが存在します"}}},
        // Every operation applies; the document check after them refuses the
        // batch as a whole, so no operation is named.
        {"a gimmick whose target is not among its objects",
         Json::array({rename("box.a", "一"), gimmick_hiding("box.b", Json::array({"box.a"}))}),
         {{"code", "invalid_document"}, {"message", "Action対象Objectの許可がありません"}}},
    };
    RenderFixture fixture;
    int n = 0;
    for (const auto& c : cases) {
        const auto before = fixture.revision();
        auto answer = fixture.call("edit_draft", Json{{"draft_id", fixture.draft_id()},
                                                      {"operation_id", "refused-" + std::to_string(++n)},
                                                      {"operations", c.operations},
                                                      {"preconditions", Json::array()}});
        ASSERT_FALSE(answer) << c.name << ": " << to_compact_json(*answer);
        EXPECT_EQ(tool_error_result(answer.error())["structuredContent"], Json({{"error", c.error}, {"ok", false}}))
            << c.name;
        EXPECT_EQ(fixture.revision(), before) << c.name << ": a refused batch changes nothing";
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
