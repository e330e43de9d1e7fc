// Acting on objects in the trial play of a draft, through the local API the
// way the editor's browser does it: the author joins as a participant, uses
// a button, grabs and carries a crate and places it into a socket, and the
// gimmicks of each fire in the author's view.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corvalen/domain/browser_host.h"
#include "corvalen/local_authoring/world_template.h"
#include "preview_fixture.h"

namespace corvalen::local_authoring {
namespace {

// A gimmick on `trigger` of `object_id` whose script logs `message`.
Json logging_gimmick(std::string_view id, std::string_view trigger, std::string_view object_id,
                     std::string_view script_id) {
    return Json::object({{"id", id},
                         {"title", id},
                         {"trigger", {{"type", trigger}, {"object_id", object_id}}},
                         {"script_id", script_id},
                         {"actions", Json::array()},
                         {"capabilities", {{"actions", Json::array()}, {"objects", Json::array()}}}});
}

Json log_script(std::string_view id, std::string_view message) {
    return Json::object(
        {{"id", id}, {"source", "emit.log('" + std::string(message) + "')"}, {"allowed_actions", Json::array()}});
}

class PreviewObjects : public testing::DraftRoutesTest {
protected:
    void SetUp() override {
        create("物体の世界");
        Json& doc = document();
        add_template_box(doc, "object.button", "ボタン", "mesh", {0.0, 1.0, 0.0}, {0.3, 0.3, 0.3}, "#ff3030");
        doc["objects"]["object.button"]["components"]["interaction"]["usable"] = true;
        add_template_box(doc, "object.crate", "木箱", "mesh", {1.0, 0.3, 0.0}, {0.6, 0.6, 0.6}, "#a07030");
        doc["objects"]["object.crate"]["components"]["interaction"]["grabbable"] = true;
        add_template_box(doc, "object.socket", "台座", "socket", {1.5, 0.3, 0.0}, {0.8, 0.1, 0.8}, "#c0a0ff");
        const std::pair<const char*, const char*> gimmicks[] = {
            {"interaction.used", "object.button"},
            {"interaction.grabbed", "object.crate"},
            {"interaction.placed", "object.crate"},
            {"socket.inserted", "object.socket"},
            {"interaction.released", "object.crate"},
        };
        for (const auto& [trigger, object] : gimmicks) {
            const std::string script = std::string("script.") + trigger;
            doc["lua_scripts"][script] = log_script(script, trigger);
            doc["automations"][std::string("gimmick.") + trigger] =
                logging_gimmick(std::string("gimmick.") + trigger, trigger, object, script);
        }
        commit_document();
    }

    void open() {
        opened = ok("POST", "/preview", Json::object({{"draft_revision", revision}}));
        ASSERT_TRUE(opened.is_object());
        epoch = opened["state_epoch"];
    }

    std::expected<Json, LocalApiError> command(std::string_view type, Json payload) {
        return call("POST", "/preview/commands",
                    Json::object({{"expected_epoch", epoch},
                                  {"operation_id", "op." + std::to_string(++operations)},
                                  {"payload", std::move(payload)},
                                  {"type", type}}));
    }

    Json acted(std::string_view type, Json payload) {
        auto answer = command(type, std::move(payload));
        EXPECT_TRUE(answer.has_value()) << type << ": " << (answer ? "" : format_local_error(answer.error()));
        return answer ? *answer : Json(nullptr);
    }

    // A copy, so that a member it lacks reads as null.
    Json author_record() const {
        for (const auto& [id, participant] : (*session.preview_host->state)["participants"].items()) {
            if (participant.value("identity_id", "") == "local-author") return participant;
        }
        return nullptr;
    }

    // How many times the view's log has the line of each gimmick's script.
    std::map<std::string, int> logged() {
        const Json view = ok("GET", "/preview/state");
        std::map<std::string, int> counts;
        for (const Json& entry : view["automation_logs"]) {
            if (entry.contains("script_id")) ++counts[entry.value("message", "")];
        }
        return counts;
    }

    Json opened;
    Json epoch;
    int operations = 0;
};

// The author is joined as any participant joins: connected, the name and
// role of the owner record kept, a motion target and one more state
// revision, and no connection id that no answer would tell the page.
TEST_F(PreviewObjects, TheAuthorJoinsTheTrialPlayAsAParticipant) {
    open();
    ASSERT_NE(session.preview_host, nullptr);
    Json record = author_record();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["connected"], true);
    EXPECT_EQ(record["removed"], false);
    EXPECT_EQ(record["display_name"], "GM");
    EXPECT_EQ(record["role"], "gm");
    EXPECT_EQ(record["capabilities"], Json({"session_editor", "moderator", "source_editor"}));
    EXPECT_TRUE(record["motion_target_generation"].is_string()) << record.dump();
    EXPECT_FALSE(record.contains("connection_id")) << record.dump();
    EXPECT_EQ(session.preview_host->state->value("state_revision", -1), 1);
}

// A grab lease is the author's with or without a connection id in the
// payload; while it is held, a second grab of the same object (another page
// of the same play) is refused.
TEST_F(PreviewObjects, TheAuthorTakesAGrabLeaseAndASecondGrabIsRefused) {
    for (const Json& payload :
         {Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}}),
          Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}, {"connection_id", "connection_x"}})}) {
        open();
        Json lease = acted("lease.acquire", payload)["ack"]["result"];
        EXPECT_EQ(lease["holder"], author_record()["id"]) << payload.dump();
        EXPECT_EQ(lease["mode"], "grab");
        EXPECT_EQ(command("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}}))
                      .error(),
                  api_error("conflict", "別の操作が進行しています"));
        ok("DELETE", "/preview");
    }
}

// The button is used, the crate grabbed, carried and placed into the socket,
// then let go; each gimmick runs once, and the refusals carry the host's
// own texts.
TEST_F(PreviewObjects, UseGrabCarryAndPlaceFireTheirGimmicksOnce) {
    open();
    EXPECT_EQ(command("interaction.use", Json::object({{"object_id", "object.crate"}})).error(),
              api_error("not_authorized", "使用できない物体です"));
    acted("interaction.use", Json::object({{"object_id", "object.button"}}));
    EXPECT_EQ(command("interaction.place", Json::object({{"object_id", "object.crate"}, {"token", "lease_none"},
                                                         {"generation", 1}, {"socket_id", "object.socket"}}))
                  .error(),
              api_error("not_authorized", "物体を保持している人だけが配置できます"));

    Json lease = acted("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}}))["ack"]["result"];
    ASSERT_TRUE(lease.contains("token")) << lease.dump();
    const Json held = Json::object({{"object_id", "object.crate"}, {"token", lease["token"]},
                                    {"generation", lease["generation"]}});
    // The crate is carried a few centimetres, then too far at once.
    Json move = held;
    move["transform"] = {{"position", {1.0, 0.5, 0.0}}, {"rotation", {0, 0, 0, 1}}, {"scale", {1, 1, 1}}};
    Json carried = acted("object.grab_move", move);
    EXPECT_EQ(carried["state"]["objects"]["object.crate"]["transform"]["position"], Json({1.0, 0.5, 0.0}));
    move["transform"]["position"] = {40.0, 0.5, 0.0};
    EXPECT_EQ(command("object.grab_move", move).error(),
              api_error("move_limit", "物体の移動速度が上限を超えています"));

    Json place = held;
    place["socket_id"] = "object.socket";
    Json placed = acted("interaction.place", place);
    EXPECT_EQ(placed["state"]["objects"]["object.crate"]["parent_id"], "object.socket");
    acted("lease.release", Json::object({{"token", lease["token"]}, {"generation", lease["generation"]}}));

    EXPECT_EQ(logged(), (std::map<std::string, int>{{"interaction.grabbed", 1},
                                                    {"interaction.placed", 1},
                                                    {"interaction.released", 1},
                                                    {"interaction.used", 1},
                                                    {"socket.inserted", 1}}));
}

// Regression: the play kept only the newest 64 operations of the author, and
// a resend of an older one fired its gimmick again. The first of 1,000 uses,
// resent, is answered with its own acknowledgement and fires nothing; sent
// again with other content under its id, it is refused.
TEST_F(PreviewObjects, AResendOfTheFirstOfAThousandUsesFiresNothing) {
    open();
    const auto use = [&](int n, std::string_view object_id) {
        return call("POST", "/preview/commands",
                    Json::object({{"expected_epoch", epoch},
                                  {"operation_id", "use." + std::to_string(n)},
                                  {"payload", Json::object({{"object_id", object_id}})},
                                  {"type", "interaction.use"}}));
    };
    Json first;
    for (int n = 1; n <= 1000; ++n) {
        auto answer = use(n, "object.button");
        ASSERT_TRUE(answer.has_value()) << n << ": " << format_local_error(answer.error());
        if (n == 1) first = (*answer)["ack"];
    }
    const Json& state = *session.preview_host->state;
    const Json revision = state["state_revision"];
    const Json operation_revisions = state["participant_operation_revisions"];
    const std::size_t audit = state["audit"].size();
    const Json logs = ok("GET", "/preview/state")["automation_logs"];

    auto resent = use(1, "object.button");
    ASSERT_TRUE(resent.has_value()) << format_local_error(resent.error());
    EXPECT_EQ((*resent)["ack"], first);
    EXPECT_EQ(first["operation_revision"], 1) << first.dump();
    const Json& after = *session.preview_host->state;
    EXPECT_EQ(after["state_revision"], revision);
    EXPECT_EQ(after["participant_operation_revisions"], operation_revisions);
    EXPECT_EQ(after["audit"].size(), audit);
    EXPECT_EQ((*resent)["state"]["automation_logs"], logs);

    EXPECT_EQ(use(1, "object.crate").error(), api_error("operation_mismatch", "同じ操作IDで内容を変更できません"));
    EXPECT_EQ((*session.preview_host->state)["state_revision"], revision);
}

// Regression: a crate placed into a socket took the socket's size. Placed,
// it sits at the socket's origin and is as large as it was in the world:
// under a socket of scale 2, a crate of scale 0.3 has the scale 0.15.
TEST_F(PreviewObjects, APlacedObjectKeepsItsSizeInTheWorld) {
    document()["objects"]["object.crate"]["transform"]["scale"] = {0.3, 0.3, 0.3};
    document()["objects"]["object.socket"]["transform"]["scale"] = {2.0, 2.0, 2.0};
    commit_document();
    open();
    Json lease = acted("lease.acquire", Json::object({{"mode", "grab"}, {"object_ids", {"object.crate"}}}))["ack"]["result"];
    Json placed = acted("interaction.place", Json::object({{"object_id", "object.crate"},
                                                           {"token", lease["token"]},
                                                           {"generation", lease["generation"]},
                                                           {"socket_id", "object.socket"}}));
    const Json& crate = placed["state"]["objects"]["object.crate"];
    EXPECT_EQ(crate["parent_id"], "object.socket");
    EXPECT_EQ(crate["transform"]["position"], Json({0.0, 0.0, 0.0})) << crate.dump();
    EXPECT_EQ(crate["transform"]["rotation"], Json({0.0, 0.0, 0.0, 1.0})) << crate.dump();
    ASSERT_EQ(crate["transform"]["scale"].size(), 3u) << crate.dump();
    for (const Json& axis : crate["transform"]["scale"]) EXPECT_NEAR(axis.get<double>(), 0.15, 1e-9) << crate.dump();
}

}  // namespace
}  // namespace corvalen::local_authoring
