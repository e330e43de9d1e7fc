/*
 * Drives the store and retrieve commands against a small in-memory session and checks the JSON
 * they leave behind. The refusal tests are tables: expect_failures builds a new session per row,
 * lets the row spoil it, runs one command and demands the exact error and an unchanged state. The
 * success tests send a command through run and then read the item record, runtime entries, leases,
 * revisions and audit trail. Retrieve tests store the box first, since only a stored item can be
 * taken out. The last tests cover malformed states and the transform and position parsers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/items.h"
#include "item_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Bound while the program starts up. item_test_rules builds the rules on its first call, so the
// order in which source files are initialised does not matter. Only tests that call domain
// functions directly need this, as run passes the same rules itself.
const DocumentRules& kRules = item_test_rules();

// One row of a refusal table: how to spoil the session, which command to send, and the error it
// must give.
struct FailureCase {
    const char* name;
    // Empty (nullptr in the tables) when the plain session is already enough to provoke the
    // refusal.
    std::function<void(Json& state)> prepare;
    const char* actor;
    const char* type;
    Json payload;
    const char* code;
    // Compared in full next to the code, because many refusals share a code: "not_authorized"
    // covers the spectator, distance and lease refusals alike, and only the text tells them apart.
    const char* message;
};

// Each case fails exactly where its description says, and the state it
// failed on is left as it was.
void expect_failures(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session per row keeps one row's damage out of the next.
        Json state = item_session();
        if (c.prepare) c.prepare(state);
        // Taken after prepare, so the comparison below sees only what the command changed and not
        // the damage done on purpose.
        const std::string before = compact(state);
        EXPECT_TRUE(fails_with(run(state, c.actor, c.type, c.payload), c.code, c.message));
        EXPECT_EQ(compact(state), before);
    }
}

// Writes one field of a participant, adding it if absent. Passing nullptr stores a JSON null and
// keeps the key, which is a different case from the rows that erase the key.
void set(Json& state, std::string_view id, std::string_view key, Json value) {
    state["participants"][std::string(id)][std::string(key)] = std::move(value);
}

// A failed ASSERT_TRUE returns from this helper only: the calling test is marked as failed but
// runs on.
void store_box(Json& state, std::string_view actor = "p_pl") {
    ASSERT_TRUE(run(state, actor, "item.store", object_payload("box")));
}

// The first row is wrong twice, with no id and an unknown type, and must give the id error. The
// last row has a usable id, so the type is what gets reported. An empty string and a number both
// count as no id.
TEST(ItemCommand, DispatchNeedsObjectIdBeforeType) {
    expect_failures({
        {"no object id", nullptr, "p_pl", "item.bogus", json("{}"), "invalid_command", "object_idが必要です"},
        {"empty object id", nullptr, "p_pl", "item.store", json(R"({"object_id": ""})"), "invalid_command",
         "object_idが必要です"},
        {"number object id", nullptr, "p_pl", "item.retrieve", json(R"({"object_id": 3})"), "invalid_command",
         "object_idが必要です"},
        {"unknown type", nullptr, "p_pl", "item.bogus", object_payload("box"), "unknown_command",
         "未対応のアイテム操作です"},
    });
}

// The first row breaks two rules at once, the role and a null position, and expects the role
// error, which pins the order of those two checks. A missing role and "GM" in capitals get the
// same refusal as a spectator.
TEST(ItemStore, RefusalsInCheckOrder) {
    // Makes a prepare function that puts a lease on the lid, a child of the box. The inner lambda
    // captures by value because it runs long after this call has returned.
    const auto lease = [](std::string holder, Json expires) {
        return [holder, expires](Json& state) {
            state["leases"]["lease_a"] = Json::object({{"holder", holder},
                                                       {"object_ids", Json::array({"lid"})},
                                                       {"expires_at", expires},
                                                       {"resource_ids", Json::array()}});
        };
    };
    // The player stands at the origin and the box at x = 1, so a body at x = -2.0000001 is
    // 3.0000001 away, just past the limit of 3. The storable flag has to be the boolean true: the
    // text "true" and the number 1 are refused. A child can bar the whole item, as the bag with
    // its spawn point and the box with a character for a lid show.
    expect_failures({
        {"spectator before position",
         [](Json& s) { set(s, "p_spec", "body_position", nullptr); }, "p_spec", "item.store", object_payload("box"),
         "not_authorized", "観戦者は状態変更できません"},
        {"no role", [](Json& s) { s["participants"]["p_pl"].erase("role"); }, "p_pl", "item.store",
         object_payload("box"), "not_authorized", "観戦者は状態変更できません"},
        {"role in capitals", [](Json& s) { set(s, "p_gm", "role", "GM"); }, "p_gm", "item.store", object_payload("box"),
         "not_authorized", "観戦者は状態変更できません"},
        {"no participant id", [](Json& s) { s["participants"]["p_pl"].erase("id"); }, "p_pl", "item.store",
         object_payload("box"), "invalid_item_state", "アイテムの参加者IDが不正です"},
        {"pending teleport", [](Json& s) { set(s, "p_pl", "pending_teleport", Json::object()); }, "p_pl",
         "item.store", object_payload("box"), "not_authorized", "移動が完了してからアイテムを操作してください"},
        {"no body position", [](Json& s) { s["participants"]["p_pl"].erase("body_position"); }, "p_pl",
         "item.store", object_payload("box"), "invalid_position", "位置が不正です"},
        {"body position of two numbers", [](Json& s) { set(s, "p_pl", "body_position", json("[0, 0]")); }, "p_pl",
         "item.store", object_payload("box"), "invalid_position", "位置が不正です"},
        {"already stored",
         [](Json& s) { s["items"]["other"] = json(R"({"owner_participant_id": "p_pl2", "object_ids": ["box"]})"); },
         "p_pl", "item.store", object_payload("box"), "not_authorized", "収納中のアイテムです。先に取り出してください"},
        {"missing object", nullptr, "p_pl", "item.store", object_payload("ghost"), "not_found", "物体がありません"},
        {"storable as text",
         [](Json& s) { s["document"]["objects"]["box"]["components"]["interaction"]["storable"] = "true"; }, "p_pl",
         "item.store", object_payload("box"), "not_authorized", "このオブジェクトは収納できません"},
        {"storable as one",
         [](Json& s) { s["document"]["objects"]["box"]["components"]["interaction"]["storable"] = 1; }, "p_pl",
         "item.store", object_payload("box"), "not_authorized", "このオブジェクトは収納できません"},
        {"not storable", nullptr, "p_pl", "item.store", object_payload("statue"), "not_authorized",
         "このオブジェクトは収納できません"},
        {"spawn child", nullptr, "p_pl", "item.store", object_payload("bag"), "not_authorized",
         "開始地点やキャラクターはアイテムとして収納できません"},
        {"document root",
         [](Json& s) { s["document"]["objects"]["root"]["components"]["interaction"]["storable"] = true; }, "p_pl",
         "item.store", object_payload("root"), "not_authorized",
         "開始地点やキャラクターはアイテムとして収納できません"},
        {"character child",
         [](Json& s) { s["document"]["objects"]["lid"]["components"]["character"] = Json::object(); }, "p_pl",
         "item.store", object_payload("box"), "not_authorized",
         "開始地点やキャラクターはアイテムとして収納できません"},
        {"other scene", nullptr, "p_pl", "item.store", object_payload("far"), "not_authorized",
         "このオブジェクトを収納する権限がありません"},
        {"hidden child",
         [](Json& s) {
             // Only the lid is narrowed to GMs while the box stays as it was. Storing takes the
             // children along, so one child the player may not see is enough for a refusal.
             s["document"]["objects"]["lid"]["components"]["visibility"]["audience"] = json(R"({"scope": "gm"})");
         },
         "p_pl", "item.store", object_payload("box"), "not_authorized", "このオブジェクトを収納する権限がありません"},
        {"3.0000001 away", [](Json& s) { set(s, "p_pl", "body_position", json("[-2.0000001, 0, 0]")); }, "p_pl",
         "item.store", object_payload("box"), "not_authorized", "アイテムの近くで操作してください（3m以内）"},
        {"another's active lease", lease("p_pl2", kNow + 1), "p_pl", "item.store", object_payload("box"),
         "not_authorized", "他の参加者がこのオブジェクトを操作しています"},
        {"no root id, with a lease of the actor's own",
         [](Json& s) {
             // Without a root id there is no parent to park the box under. The actor's own lease
             // does not block the store, and because the whole state is compared afterwards, that
             // lease must also survive the refusal: it may not be released before the root id is
             // checked.
             s["document"].erase("root_object_id");
             s["leases"]["own"] = Json::object({{"holder", "p_pl"}, {"object_ids", Json::array({"lid"})},
                                                {"expires_at", kNow + 1}, {"resource_ids", Json::array()}});
         },
         "p_pl", "item.store", object_payload("box"), "invalid_command", "root_object_idが必要です"},
        {"another's lease on the parent", [](Json& s) {
             // The root is not part of what gets stored, but it is the box's parent, and another
             // participant's lease on it still refuses the store.
             s["leases"]["lease_a"] = Json::object({{"holder", "p_pl2"}, {"object_ids", Json::array({"root"})},
                                                    {"expires_at", kNow + 1}, {"resource_ids", Json::array()}});
         },
         "p_pl", "item.store", object_payload("box"), "not_authorized", "他の参加者がこのオブジェクトを操作しています"},
    });
}

// The limit is inclusive. A body at x = -2 and a box at x = 1 are exactly 3 apart, and these
// values have exact binary forms, so no rounding blurs the edge.
TEST(ItemStore, ExactlyThreeMetresIsWithinReach) {
    Json state = item_session();
    set(state, "p_pl", "body_position", json("[-2.0, 0, 0]"));
    EXPECT_TRUE(run(state, "p_pl", "item.store", object_payload("box")));
    EXPECT_TRUE(check_item_reach({0, 0, 0}, {3.0, 0, 0}));
    EXPECT_FALSE(check_item_reach({0, 0, 0}, {3.0000001, 0, 0}));
    // Comparisons of NaN with a number by less-than or greater-than are false, so a check phrased
    // as "farther than 3" would let this pass. The check has to accept only a distance shown to be
    // within 3.
    EXPECT_FALSE(check_item_reach({0, 0, 0}, {NAN, 0, 0}));
}

// A null counts as no teleport, while the empty object in the refusal table counts as a pending
// one. The presence of the key alone therefore decides nothing.
TEST(ItemStore, PendingTeleportOfNullDoesNotCount) {
    Json state = item_session();
    set(state, "p_pl", "pending_teleport", nullptr);
    EXPECT_TRUE(run(state, "p_pl", "item.store", object_payload("box")));
}

TEST(ItemStore, WritesTheRecordAndParksTheSubtree) {
    Json state = item_session();
    // Held by the actor on the lid, so it does not stand in the way. It must be gone afterwards,
    // because the lid is put away together with the box.
    state["leases"]["own"] = Json::object(
        {{"holder", "p_pl"}, {"object_ids", Json::array({"lid"})}, {"expires_at", kNow + 1}, {"resource_ids", Json::array()}});
    // Held by another player on the lid, yet it does not block: expires_at equals kNow, and a
    // lease is over at that very moment. The refusal table uses kNow + 1, which is still active.
    state["leases"]["stale"] = Json::object(
        {{"holder", "p_pl2"}, {"object_ids", Json::array({"lid"})}, {"expires_at", kNow}, {"resource_ids", Json::array()}});
    state["leases"]["elsewhere"] = Json::object({{"holder", "p_pl2"}, {"object_ids", Json::array({"statue"})},
                                                 {"expires_at", kNow + 1}, {"resource_ids", Json::array()}});
    // Leftovers of an earlier hold and drop. The lid's entry expected further down has neither
    // member, so storing has to clear them on children as well.
    state["runtime_objects"]["lid"] = json(R"({"holder": "p_pl", "item_dropping": true})");

    auto result = run(state, "p_pl", "item.store", object_payload("box"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"object_id":"box"})");
    // object_ids lists the box and its child, and world_transform keeps the place in the world at
    // the time of storing. Later commands rely on both: a list without the item's own id is
    // refused, and reclaim puts the item back at this place.
    EXPECT_EQ(compact(state["items"]),
              R"({"box":{"description":"木の箱","name":"箱","object_id":"box","object_ids":["box","lid"],)"
              R"("owner_participant_id":"p_pl","scene_id":"s1","stored_at":1700000000000,)"
              R"("world_transform":{"position":[1.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]}}})");
    // The own lease goes with the store, the expired one with the settling;
    // a lease on an unrelated object stays.
    EXPECT_EQ(compact(state["leases"]), R"({"elsewhere":{"expires_at":1700000000001,"holder":"p_pl2",)"
                                        R"("object_ids":["statue"],"resource_ids":[]}})");
    // The box hangs directly from the root, with a local transform equal to its world place
    // because the root sits at the origin. It is asleep and has no velocity.
    EXPECT_EQ(compact(runtime(state, "box")),
              R"({"angular_velocity":[0,0,0],"parent_id":"root","scene_id":"s1","sleeping":true,)"
              R"("transform":{"position":[1.0,0.0,0.0],"rotation":[0.0,0.0,0.0,1.0],"scale":[1.0,1.0,1.0]},)"
              R"("velocity":[0,0,0]})");
    // The lid gets no parent_id or transform here. Its document parent is still the box, so
    // placing the box is enough to place the lid.
    EXPECT_EQ(compact(runtime(state, "lid")),
              R"({"angular_velocity":[0,0,0],"scene_id":"s1","sleeping":true,"velocity":[0,0,0]})");
    // Both objects were changed, so the child's revision goes up along with the box's.
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"object:box":1,"object:lid":1})");
    EXPECT_EQ(audit_kinds(state), std::vector<std::string>{"item.store"});
    EXPECT_EQ(compact(state["audit"][0]["data"]), R"({"object_id":"box"})");
    EXPECT_EQ(state["audit"][0]["actor"], "p_pl");
}

// The fallback name stands in for a missing name only; an empty name is kept as it is. A
// description that is not text, here the number 5, becomes an empty string.
TEST(ItemStore, NameFallsBackOnlyWithoutAText) {
    Json state = item_session();
    state["document"]["objects"]["box"].erase("name");
    state["document"]["objects"]["cup"]["name"] = "";
    state["document"]["objects"]["cup"]["components"]["description"]["text"] = 5;
    ASSERT_TRUE(run(state, "p_pl", "item.store", object_payload("box")));
    ASSERT_TRUE(run(state, "p_pl", "item.store", object_payload("cup")));
    EXPECT_EQ(state["items"]["box"]["name"], "アイテム");
    EXPECT_EQ(state["items"]["cup"]["name"], "");
    EXPECT_EQ(state["items"]["cup"]["description"], "");
}

// The shelf is at (0, 1, 0) and the cup is offset from it by (0.5, 0, 0), so the cup's world place
// is (0.5, 1, 0). Storing moves it from the shelf to the root, and with the root at the origin the
// new local position must equal that sum.
TEST(ItemStore, ChildKeepsItsWorldPlaceUnderTheRoot) {
    Json state = item_session();
    ASSERT_TRUE(run(state, "p_pl", "item.store", object_payload("cup")));
    EXPECT_EQ(compact(runtime(state, "cup")["transform"]["position"]), "[0.5,1.0,0.0]");
    EXPECT_EQ(runtime(state, "cup")["parent_id"], "root");
}

TEST(ItemRetrieve, RefusalsInCheckOrder) {
    // Stores the box first and spoils the state second, since damage done earlier could make the
    // store itself fail. An empty function is accepted and leaves a plain stored box.
    const auto stored = [](std::function<void(Json&)> then) {
        return [then](Json& s) {
            store_box(s);
            if (then) then(s);
        };
    };
    // An item that is not stored and one stored by somebody else give the same refusal, and the GM
    // role does not help. Reach is measured to the target: (0, 3.0000001, 0) is too far straight
    // up. When the stored transform is missing, the error names the rotation and not the position,
    // because the position comes from the payload.
    expect_failures({
        {"spectator before position", stored([](Json& s) { set(s, "p_spec", "body_position", nullptr); }), "p_spec",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized", "観戦者は状態変更できません"},
        {"pending teleport", stored([](Json& s) { set(s, "p_pl", "pending_teleport", Json::object()); }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized",
         "移動が完了してからアイテムを操作してください"},
        {"no body position", stored([](Json& s) { s["participants"]["p_pl"].erase("body_position"); }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "invalid_position", "位置が不正です"},
        {"empty owner", stored([](Json& s) { s["items"]["box"]["owner_participant_id"] = ""; }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "invalid_item_state", "アイテムの参加者IDが不正です"},
        {"not stored", nullptr, "p_pl", "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized",
         "自分のアイテムだけを取り出せます"},
        {"a GM and a player's item", stored(nullptr), "p_gm", "item.retrieve", retrieve_payload("box", 1, 0, 0),
         "not_authorized", "自分のアイテムだけを取り出せます"},
        {"target missing", stored(nullptr), "p_pl", "item.retrieve", object_payload("box"), "invalid_position",
         "位置が不正です"},
        {"target out of reach", stored(nullptr), "p_pl", "item.retrieve", retrieve_payload("box", 0, 3.0000001, 0),
         "not_authorized", "アイテムの近くで操作してください（3m以内）"},
        {"record without its own id", stored([](Json& s) { s["items"]["box"]["object_ids"] = json(R"(["lid", 4])"); }),
         "p_pl", "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized", "アイテムの収納状態が不正です"},
        {"object gone", stored([](Json& s) { s["runtime_objects"]["lid"]["deleted"] = true; }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_found", "物体がありません"},
        {"hidden object",
         stored([](Json& s) {
             // The audience changes after the store, so owning the record is not enough:
             // visibility is checked again on the way out, children included.
             s["document"]["objects"]["lid"]["components"]["visibility"]["audience"] = json(R"({"scope": "gm"})");
         }),
         "p_pl", "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized",
         "このアイテムを取り出す権限がありません"},
        {"no root id", stored([](Json& s) { s["document"].erase("root_object_id"); }), "p_pl", "item.retrieve",
         retrieve_payload("box", 1, 0, 0), "invalid_command", "root_object_idが必要です"},
        {"no stored transform", stored([](Json& s) { s["items"]["box"].erase("world_transform"); }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "invalid_transform", "transform.rotationが必要です"},
        {"stored transform not an object", stored([](Json& s) { s["items"]["box"]["world_transform"] = 7; }), "p_pl",
         "item.retrieve", retrieve_payload("box", 1, 0, 0), "not_authorized", "アイテムの収納状態が不正です"},
    });
}

TEST(ItemRetrieve, PutsTheItemDownAndStartsItsFall) {
    Json state = item_session();
    store_box(state);
    auto result = run(state, "p_pl", "item.retrieve", retrieve_payload("box", 0, 0.5, 2));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"object_id":"box"})");
    EXPECT_FALSE(state["items"].contains("box"));
    // A reference into the state, not a copy. It stays usable here because no further command runs
    // before its last use.
    const Json& box = runtime(state, "box");
    EXPECT_EQ(compact(box["transform"]["position"]), "[0.0,0.5,2.0]");
    // Nothing has fallen yet, so the recorded origin of the drop is the same as the current
    // transform.
    EXPECT_EQ(compact(box["item_drop_origin"]), compact(box["transform"]));
    EXPECT_EQ(box["item_dropping"], true);
    EXPECT_EQ(box["sleeping"], false);
    // 2 m away on z: length 1.2 towards the target, nothing vertical.
    EXPECT_EQ(compact(box["velocity"]), "[0.0,0.0,1.2]");
    EXPECT_EQ(audit_kinds(state), (std::vector<std::string>{"item.store", "item.retrieve"}));
    // The audit data carries the scene as well, which the command's own result leaves out.
    EXPECT_EQ(compact(state["audit"][1]["data"]), R"({"object_id":"box","scene_id":"s1"})");
}

// The target (1, -1, 1) loses its height first. The remaining horizontal part, 1 on x and 1 on z,
// has length 1.414 and is scaled to 1.2, which gives about 0.849 on each axis.
TEST(ItemRetrieve, DiagonalTargetGivesALengthOfOnePointTwo) {
    Json state = item_session();
    store_box(state);
    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("box", 1, -1, 1)));
    const Json& velocity = runtime(state, "box")["velocity"];
    const double x = velocity[0].get<double>(), y = velocity[1].get<double>(), z = velocity[2].get<double>();
    // The square roots round, hence the tolerances. The vertical part is compared exactly because
    // it is left at zero and not computed.
    EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), 1.2, 1e-12);
    EXPECT_EQ(y, 0.0);
    EXPECT_NEAR(x, z, 1e-15);
}

// A target straight above has no horizontal direction, and normalising it would divide zero by
// zero. The velocity must be plain zeros and not NaN.
TEST(ItemRetrieve, TargetStraightAboveGivesNoVelocity) {
    Json state = item_session();
    store_box(state);
    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("box", 0, 2, 0)));
    EXPECT_EQ(compact(runtime(state, "box")["velocity"]), "[0.0,0.0,0.0]");
}

// States come back from disk; a member of a kind the rules never write is
// refused by every item command instead of being indexed into.
TEST(ItemCommand, BrokenStateIsRefusedNotReadPast) {
    const char* const broken = "アイテムの収納状態が不正です";
    // Two rows damage the statue's entries although the commands name the box, so the check has to
    // cover entire maps and not just the entries a command is about to use.
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> breaches = {
        {"items a list", [](Json& s) { s["items"] = Json::array(); }},
        {"leases a text", [](Json& s) { s["leases"] = "x"; }},
        {"runtime_objects a list", [](Json& s) { s["runtime_objects"] = Json::array(); }},
        {"runtime entry a number", [](Json& s) { s["runtime_objects"]["statue"] = 3; }},
        {"document objects missing", [](Json& s) { s["document"].erase("objects"); }},
        {"document object a list", [](Json& s) { s["document"]["objects"]["statue"] = Json::array(); }},
    };
    for (const auto& [name, breach] : breaches) {
        // A GM and a payload with a position serve all five types, so that neither the role nor an
        // absent target can explain the refusal.
        for (const char* type : {"item.store", "item.retrieve", "item.collect", "item.reset", "item.reclaim"}) {
            SCOPED_TRACE(std::string(name) + " " + type);
            Json state = item_session();
            breach(state);
            const std::string before = compact(state);
            EXPECT_TRUE(fails_with(run(state, "p_gm", type, retrieve_payload("box", 1, 0, 0)), "not_authorized", broken));
            EXPECT_EQ(compact(state), before);
        }
        // These two functions are called here without going through the command dispatch, so they
        // have to refuse the broken state on their own.
        Json state = item_session();
        breach(state);
        EXPECT_TRUE(fails_with(settle_dropped_item(state, "box"), "not_authorized", broken)) << name;
        EXPECT_TRUE(fails_with(reclaim_item(state, member(state, "p_gm"), "box", kNow, std::nullopt, kRules),
                               "not_authorized", broken))
            << name;
    }
}

// A number in place of a transform is reported as a missing position, the first part looked for.
// With no rotation and unit scale, the matrix's translation is the position itself. A position
// takes exactly three numbers, whole or fractional; a null or a fourth element is refused.
TEST(ItemTransformMatrix, ChecksTheTransformThenThePositions) {
    EXPECT_TRUE(fails_with(item_transform_matrix(json("5"), kRules), "invalid_transform", "transform.positionが必要です"));
    const auto matrix = item_transform_matrix(json(at(1, 2, 3)), kRules);
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix_translation(*matrix), (runtime_core::Vec3{1, 2, 3}));
    EXPECT_TRUE(fails_with(position_from_json(json("[1, 2, null]")), "invalid_position", "位置が不正です"));
    EXPECT_TRUE(fails_with(position_from_json(json("[1, 2, 3, 4]")), "invalid_position", "位置が不正です"));
    EXPECT_EQ(*position_from_json(json("[1, 2.5, -3]")), (runtime_core::Vec3{1, 2.5, -3}));
}

}  // namespace
}  // namespace corvalen::domain
