// Trigger areas in the trial play of a draft, driven through the local API
// the way the editor's browser drives them: presence samples walk the
// author in and out of a trigger box, and the box's gimmicks show in the
// author's view.

#include <gtest/gtest.h>

#include <string>

#include "preview_fixture.h"
#include "corvalen/local_authoring/world_template.h"

namespace corvalen::local_authoring {
namespace {

// A gimmick on `trigger` of the gate whose script logs `message`.
Json gate_gimmick(std::string_view id, std::string_view trigger, std::string_view script_id) {
    return Json::object({{"id", id},
                         {"title", id},
                         {"trigger", {{"type", trigger}, {"object_id", "object.gate"}}},
                         {"script_id", script_id},
                         {"actions", Json::array()},
                         {"capabilities", {{"actions", Json::array()}, {"objects", Json::array()}}}});
}

Json log_script(std::string_view id, std::string_view message) {
    return Json::object({{"id", id},
                         {"source", "emit.log('" + std::string(message) + "')"},
                         {"allowed_actions", Json::array()}});
}

class PreviewAreas : public testing::DraftRoutesTest {
protected:
    void SetUp() override {
        create("範囲の世界");
        // A trigger box 2 m on each side whose underside is 1.2 m up: a
        // crouching author fits under it, a standing one reaches into it.
        Json& document = session.state.drafts[draft]["document"];
        add_template_box(document, "object.gate", "門", "trigger", {0.0, 2.2, 0.0}, {2.0, 2.0, 2.0}, "#88aaff");
        Json& collision = document["objects"]["object.gate"]["components"]["collision"];
        collision["is_trigger"] = true;
        collision["size"] = Json::array({2.0, 2.0, 2.0});
        document["lua_scripts"]["script.in"] = log_script("script.in", "入った");
        document["lua_scripts"]["script.out"] = log_script("script.out", "出た");
        document["automations"]["gimmick.in"] = gate_gimmick("gimmick.in", "area.entered", "script.in");
        document["automations"]["gimmick.out"] = gate_gimmick("gimmick.out", "area.exited", "script.out");
        commit_document();
    }

    // Opens the trial play and makes the author ready for presence samples.
    void open() {
        const Json opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
        ASSERT_TRUE(opened.is_object());
        epoch = opened["state_epoch"];
        const Json ready = ok("POST", "/preview/commands",
                              Json::object({{"expected_epoch", epoch},
                                            {"operation_id", "ready.1"},
                                            {"payload", Json::object()},
                                            {"type", "participant.ready"}}));
        generation = ready["ack"]["result"]["presence_generation"];
        ASSERT_TRUE(generation.is_string());
    }

    // The author's body at (x, 0, z) in `stance`; the presence route ticks.
    Json walk(double x, double z, std::string_view stance) {
        return ok("POST", "/preview/presence",
                  Json::object({{"body", {{"position", {x, 0.0, z}}, {"rotation", {0, 0, 0, 1}}}},
                                {"head", {{"position", {x, 1.6, z}}, {"rotation", {0, 0, 0, 1}}}},
                                {"presence_generation", generation},
                                {"stance", stance},
                                {"state_epoch", epoch}}));
    }

    // How many of the view's log entries carry `message`.
    std::size_t logged(const std::string& message) {
        const Json view = ok("GET", "/preview/state");
        std::size_t count = 0;
        for (const Json& entry : view["automation_logs"]) {
            if (entry.value("message", "") == message) ++count;
        }
        return count;
    }

    Json epoch;
    Json generation;
};

TEST_F(PreviewAreas, WalkingInAndOutFiresEachGimmickOnce) {
    open();
    walk(5.0, 5.0, "standing");
    EXPECT_EQ(logged("入った"), 0u);

    const Json inside = walk(0.0, 0.0, "standing");
    EXPECT_TRUE(inside.contains("state")) << "the tick changed the view";
    EXPECT_EQ(logged("入った"), 1u);
    EXPECT_EQ(logged("出た"), 0u);
    // Further samples inside fire nothing new.
    walk(0.2, 0.1, "standing");
    EXPECT_EQ(logged("入った"), 1u);

    walk(5.0, 5.0, "standing");
    EXPECT_EQ(logged("入った"), 1u);
    EXPECT_EQ(logged("出た"), 1u);

    // Nothing new since: the tick says so and sends no view.
    EXPECT_EQ(ok("POST", "/preview/tick"), Json::object({{"changed", false}}));
}

TEST_F(PreviewAreas, CrouchingUnderTheBoxDoesNotFireStandingDoes) {
    open();
    walk(5.0, 5.0, "standing");
    walk(0.0, 0.0, "crouching");
    EXPECT_EQ(logged("入った"), 0u) << "a crouching author stays below the box";
    EXPECT_EQ(ok("POST", "/preview/tick"), Json::object({{"changed", false}}));

    walk(0.0, 0.0, "standing");
    EXPECT_EQ(logged("入った"), 1u);
    // Crouching again leaves the box.
    walk(0.0, 0.0, "crouching");
    EXPECT_EQ(logged("出た"), 1u);
    EXPECT_EQ(ok("POST", "/preview/tick"), Json::object({{"changed", false}}));
}

}  // namespace
}  // namespace corvalen::local_authoring
