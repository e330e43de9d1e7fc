// edit_draft on a real project: a refusal keeps the rules' or the reader's
// text whole and names the operation of the batch it refused in a member of
// its own; a refusal of the batch as a whole has no such member.
#include <gtest/gtest.h>

#include "corvalen/local_authoring/mcp_results.h"
#include "mcp/render_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::RenderFixture;
using testing::set_transform;
using testing::transform_at;

// Builds one operation of a batch as a JSON object. The cases use it both for sound operations
// and, with an id such as box.none, for one that must be refused.
Json rename(const std::string& id, const std::string& name) {
    return {{"name", name}, {"target_object_id", id}, {"type", "object.rename"}};
}

// The object acted on and the objects the capabilities list are separate arguments, so a case can
// make them disagree. With "box.b" and ["box.a"], the action hides box.b while the capabilities
// name only box.a, and the batch is refused as an invalid document.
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

// Sends each case as one edit_draft call and checks two things: the error as a whole, and that the
// draft's revision has not moved. Sound operations stand before the refused one in most of the
// cases, so a batch applied in part would show in the revision.
TEST(EditDraftRefusals, NameTheRefusedOperationBesideTheTextKeptWhole) {
    struct Case {
        const char* name;
        Json operations;
        Json preconditions;
        // Compared by equality with the whole error object, so a case that leaves out
        // operation_index also asserts that the answer has none.
        Json error;  // the refusal's structuredContent error
    };
    const Json none = Json::array();
    // operation_index counts from zero: the refusal in the third operation of the first case is
    // expected as 2, and a refusal in the first operation as 0.
    const std::vector<Case> cases = {
        {"a missing object in the third operation",
         Json::array({rename("box.a", "一"), set_transform("box.b", transform_at(2, 1.5, 0)), rename("box.none", "三")}),
         none,
         {{"code", "not_found"}, {"message", "物体が見つかりません"}, {"operation_index", 2}}},
        {"a component no object may hold, second",
         Json::array({rename("box.a", "一"),
                      {{"component", "socket_accepts"},
                       {"target_object_id", "box.a"},
                       {"type", "object.set_component"},
                       {"value", Json::object()}},
                      rename("box.b", "三")}),
         none,
         {{"code", "invalid_component"}, {"message", "未対応componentです"}, {"operation_index", 1}}},
        {"an object made twice, the second time",
         Json::array({{{"object", {{"id", "box.new"}, {"kind", "group"}, {"parent_id", "object.root"}}}, {"type", "object.create"}},
                      {{"object", {{"id", "box.new"}, {"kind", "group"}, {"parent_id", "object.root"}}}, {"type", "object.create"}}}),
         none,
         {{"code", "conflict"}, {"message", "Object IDが存在します"}, {"operation_index", 1}}},
        // The reader's refusals: the operation is found the same way, and a
        // text that does not name its member gets the member before it.
        {"a name that is a number, second",
         Json::array({rename("box.a", "一"), {{"name", 123}, {"target_object_id", "box.b"}, {"type", "object.rename"}}}),
         none,
         {{"code", "invalid_request"},
          {"message", "name: invalid type: integer `123`, expected a string"},
          {"operation_index", 1}}},
        {"a target that is a number beside a sound name, first",
         Json::array({{{"name", "二"}, {"target_object_id", 7}, {"type", "object.rename"}}, rename("box.a", "一")}),
         none,
         {{"code", "invalid_request"},
          {"message", "target_object_id: invalid type: integer `7`, expected a string"},
          {"operation_index", 0}}},
        {"a transform left out, third",
         Json::array({rename("box.a", "一"), rename("box.b", "二"),
                      {{"target_object_id", "box.a"}, {"type", "object.set_transform"}}}),
         none,
         {{"code", "invalid_request"}, {"message", "missing field `transform`"}, {"operation_index", 2}}},
        // Every operation applies; the document check after them refuses the
        // batch as a whole, so no operation is named.
        {"a gimmick whose target is not among its objects",
         Json::array({rename("box.a", "一"), gimmick_hiding("box.b", Json::array({"box.a"}))}),
         none,
         {{"code", "invalid_document"}, {"message", "Action対象Objectの許可がありません"}}},
        {"a precondition the reader refuses",
         Json::array({rename("box.a", "一")}),
         Json::array({{{"entity_id", "box.a"}, {"entity_type", "object"}, {"revision", "1"}}}),
         {{"code", "invalid_request"}, {"message", "invalid type: string \"1\", expected u64"}}},
    };
    // One fixture serves all the cases, so each relies on the refusals before it having left the
    // project as it was.
    RenderFixture fixture;
    int n = 0;
    for (const auto& c : cases) {
        // Read again for each case, so the comparison below covers this call alone.
        const auto before = fixture.revision();
        // The counter gives each call an operation_id of its own, refused-1 up to refused-8, so no
        // case repeats the id of an earlier one.
        auto answer = fixture.call("edit_draft", Json{{"draft_id", fixture.draft_id()},
                                                      {"operation_id", "refused-" + std::to_string(++n)},
                                                      {"operations", c.operations},
                                                      {"preconditions", c.preconditions}});
        // Fatal on purpose: an accepted batch has no error to read below, and it would have
        // changed the project the later cases start from. The message dereferences the answer only
        // when the assertion fails, which is when there is a value.
        ASSERT_FALSE(answer) << c.name << ": " << to_compact_json(*answer);
        // The error goes through tool_error_result first, so what is compared is the structured
        // content built for a tool's answer, with its ok member, and not the bare error value.
        EXPECT_EQ(tool_error_result(answer.error())["structuredContent"], Json({{"error", c.error}, {"ok", false}}))
            << c.name;
        EXPECT_EQ(fixture.revision(), before) << c.name << ": a refused batch changes nothing";
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
