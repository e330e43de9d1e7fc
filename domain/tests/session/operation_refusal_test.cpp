// A refusal that comes after an operation's rules have written part of
// their work, on a world of 10,000 objects: the working copy lends the
// world documents, the records and the audit log instead of copying them,
// and a refusal must put every one back as it was, whatever the command
// wrote first (a gimmick's variable, a live edit of the document).

#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/lookup.h"
#include "corvalen/domain/operation_admission.h"
#include "corvalen/domain/participant_state.h"
#include "corvalen/domain/session_projection.h"
#include "corvalen/domain/session_state.h"
#include "json_fixture.h"

namespace corvalen::domain::testing {
namespace {

constexpr std::int64_t kRefusalNow = 1'700'000'000'000;
constexpr int kWorldObjects = 10'000;

// A gimmick on the use of `object_id` whose actions are `actions`.
Json use_gimmick(std::string_view object_id, Json actions) {
    return Json::object({{"id", "on_use_" + std::string(object_id)},
                         {"title", "使ったとき"},
                         {"enabled", true},
                         {"trigger", {{"type", "interaction.used"}, {"object_id", std::string(object_id)}}},
                         {"actions", std::move(actions)},
                         {"capabilities", {{"actions", {"state.increment"}}, {"objects", Json::array()}}}});
}

const Json kAddOne = json(R"({"type": "state.increment", "scope": "session", "key": "uses", "value": 1})");
const Json kUnit = json(R"({"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]})");
const Json kMoveBox = json(R"({"type": "object.set_transform", "target_object_id": "box_3",
                                "transform": {"position": [2, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
const Json kBadAdd = json(R"({"type": "state.increment", "scope": "session", "key": "uses", "value": "1"})");

// The root, two levers, a crate stored as an item and boxes, 10,000
// objects in all, with the GM "owner" and the player "alice".
struct LargeSession {
    Json state;
    std::string alice_id;
    int sent = 0;

    LargeSession() {
        Json document = json(R"({"schema_version": "1.0.0", "root_object_id": "root", "scene_presets": {"s1": {"order": 1}},
                                 "automations": {}, "lua_scripts": {}, "character_templates": {},
                                 "handouts": {}, "cutins": {}, "asset_refs": {}})");
        Json& objects = document["objects"];
        objects["root"] = json(R"({"id": "root", "kind": "group", "parent_id": null, "components": {}})");
        objects["root"]["transform"] = kUnit;
        for (const char* lever : {"lever", "good_lever", "mover", "good_mover"}) {
            objects[lever] = Json::object({{"id", lever},
                                           {"kind", "mesh"},
                                           {"parent_id", "root"},
                                           {"scene_id", "s1"},
                                           {"transform", kUnit},
                                           {"components", {{"interaction", {{"usable", true}}}}}});
        }
        objects["crate"] = json(R"({"id": "crate", "kind": "mesh", "name": "木箱", "parent_id": "root",
                                    "scene_id": "s1", "components": {}})");
        objects["crate"]["transform"] = kUnit;
        for (int i = 0; static_cast<int>(objects.size()) < kWorldObjects; ++i) {
            const std::string id = "box_" + std::to_string(i);
            objects[id] = Json::object({{"id", id},
                                        {"kind", "mesh"},
                                        {"name", "箱" + std::to_string(i)},
                                        {"parent_id", "root"},
                                        {"scene_id", "s1"},
                                        {"transform", kUnit},
                                        {"components", Json::object()}});
        }
        document["automations"]["on_use_lever"] = use_gimmick("lever", Json::array({kAddOne, kBadAdd}));
        document["automations"]["on_use_good_lever"] = use_gimmick("good_lever", Json::array({kAddOne}));
        Json on_label = use_gimmick("lever", Json::array({kAddOne, kBadAdd}));
        on_label["id"] = "on_label";
        on_label["trigger"] = json(R"({"type": "chat.label_matched", "label": "合図"})");
        document["automations"]["on_label"] = std::move(on_label);
        // Two gimmicks that move box_3, one failing after the move.
        for (const char* mover : {"mover", "good_mover"}) {
            Json moves = use_gimmick(mover, Json::array({kMoveBox}));
            if (std::string_view(mover) == "mover") moves["actions"].push_back(kBadAdd);
            moves["capabilities"] = json(R"({"actions": ["object.set_transform", "state.increment"],
                                              "objects": ["box_3"]})");
            document["automations"]["on_use_" + std::string(mover)] = std::move(moves);
        }
        state = create_session_state("s", "w", "v", "owner", "卓", document);
        state["items"]["crate"] =
            json(R"({"id": "crate", "name": "木箱", "object_ids": ["crate"], "owner_participant_id": null})");
        auto joined = join_participant(state, "alice", "アリス", "pl");
        EXPECT_TRUE(joined.has_value());
        alice_id = joined ? joined->value("id", "") : "";
        // Bodies that fell and lie still, as in a play.
        for (const char* body : {"box_3", "box_4"}) {
            state["runtime_objects"][body] = json(R"({"sleeping": true, "velocity": [0, 0, 0],
                "transform": {"position": [0, 0.5, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
        }
    }

    Json command(std::string_view operation_id, std::string_view type, const Json& payload) const {
        return Json::object({{"operation_id", std::string(operation_id)},
                             {"expected_epoch", member_or_null(state, "state_epoch")},
                             {"type", std::string(type)},
                             {"payload", payload}});
    }

    std::expected<Json, DomainError> admit(std::string_view identity, const Json& command) {
        return admit_operation(state, identity, command, kRefusalNow + ++sent);
    }
};

// Every member of `after` equal to the one of `before`, and no member more
// or less, named when one differs.
void expect_same_members(const Json& before, const Json& after, std::string_view label) {
    ASSERT_TRUE(after.is_object()) << label;
    EXPECT_EQ(after.size(), before.size()) << label;
    for (const auto& [key, value] : before.items()) {
        EXPECT_TRUE(json_equal(member_or_null(after, key), value)) << label << ": " << key;
    }
}

std::string projection_of(const Json& state, std::string_view identity) {
    auto projected = project_session(state, identity);
    EXPECT_TRUE(projected.has_value()) << identity;
    return projected ? compact(*projected) : std::string();
}

TEST(OperationRefusal, ARefusalAfterPartialWorkOnALargeWorldLeavesEveryMemberAsItWas) {
    LargeSession session;
    // Earlier operations, one of them a gimmick's, so that the records, the
    // audit and the gimmick log hold entries a refusal must keep.
    const Json first = session.command("first", "interaction.use", json(R"({"object_id": "good_lever"})"));
    auto first_ack = session.admit("alice", first);
    ASSERT_TRUE(first_ack.has_value()) << first_ack.error().message;
    ASSERT_EQ(session.state["variables"]["session"]["uses"], 1);
    ASSERT_FALSE(session.state["audit"].empty());
    ASSERT_FALSE(session.state["automation_logs"].empty());

    struct Case {
        const char* label;
        const char* identity;
        const char* type;
        const char* payload;
        DomainError error;
        std::string operation_id = "refused";
    };
    const Case cases[] = {
        // The gimmick's first action adds 1 to "uses", its second fails.
        {"gimmick", "alice", "interaction.use", R"({"object_id": "lever"})",
         {"automation_error", "ギミックを安全に実行できませんでした。GMに確認してください"}},
        // The gimmick moves box_3 (its run-time entry), then fails.
        {"moved body", "alice", "interaction.use", R"({"object_id": "mover"})",
         {"automation_error", "ギミックを安全に実行できませんでした。GMに確認してください"}},
        // The live edit renames a box in the document, then fails on a
        // missing object.
        {"live edit", "owner", "edit.batch",
         R"({"operations": [{"type": "object.rename", "target_object_id": "box_1", "name": "改名"},
                            {"type": "object.rename", "target_object_id": "ghost", "name": "x"}]})",
         {"not_found", "物体が見つかりません"}},
        // The live edit renames a box, then the stored crate.
        {"stored item", "owner", "edit.batch",
         R"({"operations": [{"type": "object.rename", "target_object_id": "box_2", "name": "改名"},
                            {"type": "object.rename", "target_object_id": "crate", "name": "改名"}]})",
         {"not_authorized", "収納中のアイテムです。先に取り出してください"}},
        // The chat line is added to the messages, then its label's gimmick
        // fails in its second action.
        {"chat label", "alice", "chat.send", R"({"text": "行くよ", "channel_id": "main", "label": "合図"})",
         {"automation_error", "ギミックを安全に実行できませんでした。GMに確認してください"},
         "chat.tab1." + std::to_string(kRefusalNow)},
    };
    const Json before = session.state;
    const std::string gm_view = projection_of(session.state, "owner");
    const std::string player_view = projection_of(session.state, "alice");
    for (const Case& c : cases) {
        auto refused = session.admit(c.identity, session.command(c.operation_id, c.type, json(c.payload)));
        ASSERT_FALSE(refused.has_value()) << c.label;
        EXPECT_EQ(refused.error().code, c.error.code) << c.label;
        EXPECT_EQ(refused.error().message, c.error.message) << c.label;
        expect_same_members(before, session.state, c.label);
        // The earlier operation still replays, byte for byte.
        auto replayed = session.admit("alice", first);
        ASSERT_TRUE(replayed.has_value()) << c.label;
        EXPECT_EQ(compact(*replayed), compact(*first_ack)) << c.label;
        expect_same_members(before, session.state, c.label);
    }
    // Every member being equal, the views are too: the game master's and
    // the player's, after all the refusals.
    EXPECT_EQ(projection_of(session.state, "owner"), gm_view);
    EXPECT_EQ(projection_of(session.state, "alice"), player_view);

    // The refused id stays free, and the same edit without its failing
    // operation writes the document.
    auto renamed = session.admit("owner", session.command("refused", "edit.batch", json(R"({"operations": [
        {"type": "object.rename", "target_object_id": "box_1", "name": "改名"}]})")));
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    EXPECT_EQ(session.state["document"]["objects"]["box_1"]["name"], "改名");
    EXPECT_EQ(session.state["base_document"]["objects"]["box_1"]["name"], "箱1");

    // The mover without its failing action writes box_3's run-time entry
    // (moved, it wakes) and no other.
    const Json runtime_before = session.state["runtime_objects"];
    auto moved =
        session.admit("alice", session.command("moved", "interaction.use", json(R"({"object_id": "good_mover"})")));
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    Json expected = runtime_before;
    expected["box_3"] = json(R"({"angular_velocity": [0, 0, 0], "sleeping": false, "velocity": [0, 0, 0]})");
    expected["box_3"]["transform"] = kMoveBox["transform"];
    EXPECT_EQ(compact(session.state["runtime_objects"]), compact(expected));
}

}  // namespace
}  // namespace corvalen::domain::testing
