/*
 * Exercises the GM commands that bring an item back, the parking of items that fall out of the
 * world, and the GM's view of items. A test builds a JSON session, edits its layers directly
 * (authored objects, initial layout, run-time entries, spawned objects, item records), and then
 * sends a command through run() or calls the domain function itself. Results are read back from
 * the same state: the run-time entry, the item record, the audit list and item_location(). Items
 * pass between World, Stored and OutOfBounds, so several tests must store, retrieve and settle in
 * that order before the step under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "item_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// For the calls that take the rules as an argument; run() has no such parameter.
const DocumentRules& kRecoveryRules = item_test_rules();

// Gives text, so a comparison also sees how the numbers are written: a computed position reads
// "[1.0,0.0,0.0]", while one copied from integer JSON reads "[0,2,0]".
std::string position_of(const Json& state, std::string_view id) {
    return compact(runtime(state, id)["transform"]["position"]);
}

// A world pose checked through the world matrix the rules compute.
runtime_core::Vec3 world_position(const Json& state, std::string_view id) {
    // A failed computation is recorded as a test failure and answered with a zero vector, so the
    // caller can go on without reading a value that is not there.
    auto matrix = compute_object_world_matrix(state, id, 0, kRecoveryRules);
    EXPECT_TRUE(matrix) << matrix.error().message;
    return matrix ? matrix_translation(*matrix) : runtime_core::Vec3{};
}

// World poses come out of matrix products, so exact equality would be too strict. The streamed
// index names the axis that is off.
void expect_near(const runtime_core::Vec3& a, const runtime_core::Vec3& b) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

// The state of each row has to pass the checks that come before the one it is about, or an earlier
// refusal would answer instead. Both the code and the message are compared, as several refusals
// share the code not_authorized.
TEST(ItemReset, RefusalsInCheckOrder) {
    struct Case {
        const char* name;
        // Left empty when the fresh session already leads to the refusal. A nullptr makes an empty
        // std::function, and calling that would throw, so the loop tests it first.
        std::function<void(Json&)> prepare;
        const char* actor;
        const char* object_id;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty owner before the actor",
         [](Json& s) {
             s["items"]["box"] = json(R"({"owner_participant_id": ""})");
             s["participants"]["p_gm"].erase("id");
         },
         "p_gm", "box", "invalid_item_state", "アイテムの参加者IDが不正です"},
        {"no actor id", [](Json& s) { s["participants"]["p_gm"].erase("id"); }, "p_gm", "box", "invalid_item_state",
         "アイテムの参加者IDが不正です"},
        {"player, even for its own item", [](Json& s) { store(s, "p_pl", "box"); }, "p_pl", "box", "not_authorized",
         "GM権限が必要です"},
        {"no location", nullptr, "p_gm", "ghost", "not_found", "回収できるアイテムがありません"},
        {"inside a stored item", [](Json& s) { store(s, "p_pl", "box"); }, "p_gm", "lid", "not_found",
         "回収できるアイテムがありません"},
        {"not storable", nullptr, "p_gm", "statue", "not_authorized", "収納可能なアイテムを選んでください"},
        {"spawned during play",
         [](Json& s) {
             // The token is storable and in the world, but it exists only as a spawned object. The
             // initial layout has no entry for it, so there is no place to reset it to.
             s["runtime_spawned"]["token"] = json(R"({"id": "token", "kind": "mesh", "parent_id": "root",
                 "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
                 "components": {"interaction": {"storable": true}}})");
         },
         "p_gm", "token", "not_authorized", "このアイテムには初期配置がありません"},
        {"spawn point inside", nullptr, "p_gm", "bag", "not_authorized", "開始地点やキャラクターは回収できません"},
        {"another stored item inside",
         [](Json& s) {
             // The flag is set first so that store() can take the lid as an item of its own.
             // Resetting the box would then reach into something a player is holding.
             s["document"]["objects"]["lid"]["components"]["interaction"]["storable"] = true;
             store(s, "p_pl", "lid");
         },
         "p_gm", "box", "not_authorized", "別の収納中のアイテムを含んでいます"},
        {"initial scene gone", [](Json& s) { s["document"]["scene_presets"].erase("s1"); }, "p_gm", "box",
         "not_authorized", "初期配置のシーンがありません"},
        {"no root id", [](Json& s) { s["document"]["root_object_id"] = ""; }, "p_gm", "box", "invalid_command",
         "root_object_idが必要です"},
        {"initial parent loop",
         [](Json& s) {
             // In the initial layout the box now hangs under the root and the root under the box,
             // so a walk up the parents would never end. Scene s1 is gone from the document as
             // well, yet the loop is what gets reported.
             s["base_document"]["objects"]["root"]["parent_id"] = "box";
             s["base_document"]["objects"]["box"].erase("scene_id");
             s["document"]["scene_presets"].erase("s1");
         },
         "p_gm", "box", "not_authorized", "初期配置の親子関係が不正です"},
        {"initial transform invalid",
         [](Json& s) { s["base_document"]["objects"]["box"]["transform"]["scale"] = json("[1, 1]"); }, "p_gm", "box",
         "invalid_transform", "不正なtransform.scale"},
        {"soundproof under a hidden parent",
         [](Json& s) {
             // Visibility is checked at the target place: the box would be a soundproof space
             // under a root that only GMs may see. The GM sending the command can see that root
             // and is refused all the same.
             s["document"]["objects"]["box"]["components"]["soundproof"] = Json::object();
             s["resource_acl"]["object:root"] = json(R"({"scope": "gm"})");
         },
         "p_gm", "box", "not_authorized", "遮音空間と親の公開範囲は全員にしてください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each row, so that one row's damage cannot cause the next row's
        // refusal.
        Json state = item_session();
        if (c.prepare) c.prepare(state);
        // Taken after the preparation, so the comparison covers the command alone. A refusal must
        // leave the whole state as it was, audit list included.
        const std::string before = compact(state);
        EXPECT_TRUE(fails_with(run(state, c.actor, "item.reset", object_payload(c.object_id)), c.code, c.message));
        EXPECT_EQ(compact(state), before);
    }
}

// Resetting an item that is already in place still counts as a reset: parent and position are
// written to its run-time entry, the lid inside it gets the scene too, and an audit entry is added
// whose data equals the command's result.
TEST(ItemReset, NeverMovedItemIsRewrittenAndAudited) {
    Json state = item_session();
    auto result = run(state, "p_gm", "item.reset", object_payload("box"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"object_id":"box","scene_id":"s1"})");
    EXPECT_EQ(position_of(state, "box"), "[1.0,0.0,0.0]");
    EXPECT_EQ(runtime(state, "box")["parent_id"], "root");
    EXPECT_EQ(runtime(state, "lid")["scene_id"], "s1");
    EXPECT_EQ(audit_kinds(state), std::vector<std::string>{"item.reset"});
    EXPECT_EQ(compact(state["audit"][0]["data"]), compact(*result));
}

TEST(ItemReset, StoredItemReturnsToItsInitialPlace) {
    Json state = item_session();
    store(state, "p_pl", "cup");
    // The trip to (0, 0, 2) gives the cup a last place in the world that differs from its initial
    // one. The reset must go back to the offset 0.5 under the shelf, not to where the cup was last
    // stored from.
    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("cup", 0, 0, 2)));
    store(state, "p_pl", "cup");
    ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("cup")));
    EXPECT_FALSE(state["items"].contains("cup"));
    EXPECT_EQ(runtime(state, "cup")["parent_id"], "shelf");
    EXPECT_EQ(position_of(state, "cup"), "[0.5,0.0,0.0]");
    EXPECT_EQ(runtime(state, "cup")["sleeping"], true);
}

// The parent stays the shelf, but the world pose is what is kept. The cup belongs at world (0.5,
// 1, 0). With the shelf now at x = 3, its local x has to become 0.5 - 3 = -2.5, not the authored
// 0.5. The run-time place (9, 9, 9) plays no part.
TEST(ItemReset, UnderAMovedInitialParentKeepsTheInitialWorldPose) {
    Json state = item_session();
    state["runtime_objects"]["shelf"]["transform"] = json(at(3, 1, 0));
    state["runtime_objects"]["cup"]["transform"] = json(at(9, 9, 9));
    ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("cup")));
    EXPECT_EQ(runtime(state, "cup")["parent_id"], "shelf");
    expect_near(world_position(state, "cup"), {0.5, 1, 0});
}

// A parent that is stored or in another scene cannot carry the item, so the cup falls back to the
// root. Its world pose must come out the same as if the shelf had never changed.
TEST(ItemReset, UnderAStoredOrOtherSceneParentGoesUnderTheRoot) {
    for (const char* how : {"stored", "other scene"}) {
        SCOPED_TRACE(how);
        Json state = item_session();
        state["document"]["objects"]["shelf"]["components"]["interaction"]["storable"] = true;
        // The cup is not part of the shelf's subtree at storing time.
        state["runtime_objects"]["cup"]["parent_id"] = "root";
        // Compared as std::string, because == on two const char* values would compare addresses,
        // not text.
        if (std::string(how) == "stored") {
            store(state, "p_pl", "shelf");
        } else {
            state["runtime_objects"]["shelf"]["scene_id"] = "s2";
        }
        ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("cup")));
        EXPECT_EQ(runtime(state, "cup")["parent_id"], "root");
        expect_near(world_position(state, "cup"), {0.5, 1, 0});
    }
}

TEST(ItemReset, SceneOverrideWins) {
    Json state = item_session();
    // Three places compete for the box: x = 1 in the initial layout, x = 2 in the scene's override
    // and x = 7 at run time. The reset takes the override.
    state["base_document"]["scene_presets"]["s1"]["object_overrides"]["box"] =
        json(R"({"transform": {"position": [2, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    state["base_document"]["scene_presets"]["s1"]["object_overrides"]["lid"] =
        json(R"({"parent_id": "box", "transform": {"position": [0, 2, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    // At run time the lid hangs under the root, so following only the current parents would miss
    // it as part of the box.
    state["runtime_objects"]["lid"] = json(R"({"parent_id": "root"})");
    state["runtime_objects"]["box"] = json(R"({"transform": {"position": [7, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})");
    ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("box")));
    expect_near(world_position(state, "box"), {2, 0, 0});
    // The lid lies inside the item by its initial parent and is put back
    // under the box with the override's transform.
    EXPECT_EQ(runtime(state, "lid")["parent_id"], "box");
    // Integers in the text show that the transform was copied from the override as it stands. Only
    // the item itself gets a computed one, children keep theirs relative to their parent.
    EXPECT_EQ(compact(runtime(state, "lid")["transform"]["position"]), "[0,2,0]");
}

// The cup leaves its place under the shelf, so a lease on the shelf is dropped although it does
// not name the cup. The statue is not on the cup's chain; its lease has the same expiry and
// survives, so expiry is not what ends the other one.
TEST(ItemReset, ReleasesLeasesOnFormerAncestors) {
    Json state = item_session();
    state["leases"]["on_shelf"] = Json::object({{"holder", "p_pl2"}, {"object_ids", Json::array({"shelf"})},
                                                {"expires_at", kNow + 1}});
    state["leases"]["on_statue"] = Json::object({{"holder", "p_pl2"}, {"object_ids", Json::array({"statue"})},
                                                 {"expires_at", kNow + 1}});
    ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("cup")));
    EXPECT_FALSE(state["leases"].contains("on_shelf"));
    EXPECT_TRUE(state["leases"].contains("on_statue"));
}

TEST(ItemReset, NoSceneOnTheChainGivesNullScenes) {
    Json state = item_session();
    for (const char* doc : {"document", "base_document"}) {
        state[doc]["objects"]["box"].erase("scene_id");
    }
    // With the box's own scene gone from both documents, the actor's scene is cleared as well, so
    // that no scene can be found. That is not an error: the result and the objects inside the item
    // get an explicit null.
    state["participants"]["p_gm"]["scene_id"] = nullptr;
    auto result = run(state, "p_gm", "item.reset", object_payload("box"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(compact(*result), R"({"object_id":"box","scene_id":null})");
    EXPECT_TRUE(runtime(state, "lid")["scene_id"].is_null());
}

// Collecting a stored item only hands the record over: the owner changes and the list of objects
// stays. The refused attempt by the player adds no audit entry.
TEST(ItemCollect, StoredItemChangesOwnerOnce) {
    Json state = item_session();
    store(state, "p_pl", "box");
    // A copy, since the collect below changes the record in place.
    const Json record = state["items"]["box"];
    EXPECT_TRUE(fails_with(run(state, "p_pl", "item.collect", object_payload("box")), "not_authorized",
                           "GM権限が必要です"));
    EXPECT_EQ(compact(*run(state, "p_gm", "item.collect", object_payload("box"))), R"({"object_id":"box"})");
    EXPECT_EQ(state["items"]["box"]["owner_participant_id"], "p_gm");
    EXPECT_EQ(compact(state["items"]["box"]["object_ids"]), compact(record["object_ids"]));
    // The GM already owns the box, so this succeeds without doing anything, and the audit list
    // below holds a single item.collect.
    EXPECT_TRUE(run(state, "p_gm", "item.collect", object_payload("box")));
    EXPECT_EQ(audit_kinds(state), (std::vector<std::string>{"item.store", "item.collect"}));
}

// A parked item is hidden by its deleted mark, so collecting has to lift the marks before storing.
// The whole step is audited as one item.collect, with no item.store of its own, and settling the
// item adds no entry.
TEST(ItemCollect, ParkedItemIsShownAgainAndStored) {
    Json state = item_session();
    store(state, "p_pl", "box");
    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("box", 0, 0, 2)));
    ASSERT_TRUE(settle_dropped_item(state, "box"));
    ASSERT_EQ(item_location(state, "box"), ItemLocation::OutOfBounds);
    auto result = run(state, "p_gm", "item.collect", object_payload("box"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(item_location(state, "box"), ItemLocation::Stored);
    EXPECT_FALSE(runtime(state, "box").contains("deleted"));
    EXPECT_FALSE(runtime(state, "box").contains("item_out_of_bounds"));
    EXPECT_EQ(state["items"]["box"]["owner_participant_id"], "p_gm");
    // Parked at its drop origin, and stored from there.
    EXPECT_EQ(compact(state["items"]["box"]["world_transform"]["position"]), "[0.0,0.0,2.0]");
    EXPECT_EQ(audit_kinds(state), (std::vector<std::string>{"item.store", "item.retrieve", "item.collect"}));
}

// A reset needs an initial place and a collect does not, so the same token is refused by one and
// accepted by the other. Its name comes from the spawned record, and with no scene on the token
// the stored scene is null.
TEST(ItemCollect, SpawnedObjectCanBeCollectedButNotReset) {
    Json state = item_session();
    state["runtime_spawned"]["token"] = json(R"({"id": "token", "kind": "mesh", "parent_id": "root", "name": "駒",
        "transform": {"position": [0, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
        "components": {"interaction": {"storable": true}}})");
    EXPECT_TRUE(fails_with(run(state, "p_gm", "item.reset", object_payload("token")), "not_authorized",
                           "このアイテムには初期配置がありません"));
    ASSERT_TRUE(run(state, "p_gm", "item.collect", object_payload("token")));
    EXPECT_EQ(state["items"]["token"]["name"], "駒");
    EXPECT_TRUE(state["items"]["token"]["scene_id"].is_null());
}

// The marks of an item that falls out of the world, step by step.
TEST(ItemLocation, MarksOfAFallingItem) {
    Json state = item_session();
    store(state, "p_pl", "box");
    EXPECT_EQ(item_location(state, "box"), ItemLocation::Stored);
    // The lid went into storage as part of the box. Only the item itself has a location, its parts
    // answer with nothing.
    EXPECT_EQ(item_location(state, "lid"), std::nullopt);

    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("box", 0, 0, 2)));
    // Copied now, because settling removes the origin from the entry after moving the item back to
    // it.
    const Json origin = runtime(state, "box")["item_drop_origin"];
    EXPECT_EQ(runtime(state, "box")["item_dropping"], true);
    EXPECT_EQ(item_location(state, "box"), ItemLocation::World);

    // Comes to rest inside the world: the host drops `item_dropping`, the
    // origin stays and still makes it a dropped item.
    state["runtime_objects"]["box"].erase("item_dropping");
    // Far from the drop origin, so that the return to it can be seen. The height does not decide
    // anything here: other tests settle an item straight after item.retrieve and it is parked just
    // the same, so judging that an item is out of the world is up to the caller.
    state["runtime_objects"]["box"]["transform"] = json(at(0, -50, 2));
    ASSERT_TRUE(settle_dropped_item(state, "box"));
    const Json& box = runtime(state, "box");
    EXPECT_FALSE(box.contains("item_dropping"));
    EXPECT_FALSE(box.contains("item_drop_origin"));
    EXPECT_EQ(box["deleted"], true);
    EXPECT_EQ(box["item_out_of_bounds"], true);
    EXPECT_EQ(compact(box["transform"]), compact(origin));
    EXPECT_EQ(item_location(state, "box"), ItemLocation::OutOfBounds);
    // The lid is at rest but not hidden; its parked ancestor hides it.
    EXPECT_EQ(compact(runtime(state, "lid")["velocity"]), "[0,0,0]");
    EXPECT_FALSE(runtime(state, "lid").contains("deleted"));
    EXPECT_EQ(item_location(state, "lid"), std::nullopt);

    // Settling an item that is already parked succeeds and changes nothing, so the host may repeat
    // the call.
    const std::string parked = compact(state);
    ASSERT_TRUE(settle_dropped_item(state, "box"));
    EXPECT_EQ(compact(state), parked);

    // Resetting a parked item must remove both marks. With only one lifted, it would stay hidden
    // or still count as out of bounds.
    ASSERT_TRUE(run(state, "p_gm", "item.reset", object_payload("box")));
    EXPECT_FALSE(runtime(state, "box").contains("deleted"));
    EXPECT_FALSE(runtime(state, "box").contains("item_out_of_bounds"));
    EXPECT_EQ(item_location(state, "box"), ItemLocation::World);
}

TEST(SettleDroppedItem, Refusals) {
    Json state = item_session();
    const std::string before = compact(state);
    EXPECT_TRUE(fails_with(settle_dropped_item(state, "box"), "not_authorized", "落下中のアイテムではありません"));
    store(state, "p_pl", "box");
    // Forces a state with both signs, stored and dropping. The item record wins: a stored item is
    // refused even with the mark set, and the state stays untouched.
    state["runtime_objects"]["box"]["item_dropping"] = true;
    const std::string stored = compact(state);
    EXPECT_TRUE(fails_with(settle_dropped_item(state, "box"), "not_authorized", "収納中のアイテムです"));
    EXPECT_EQ(compact(state), stored);
    EXPECT_NE(before, stored);
}

// The dropping mark alone is enough to be parked. With no origin to return to, no transform is
// written, so the entry does not gain a made-up position.
TEST(SettleDroppedItem, DroppingWithoutOriginKeepsItsTransform) {
    Json state = item_session();
    state["runtime_objects"]["cup"] = json(R"({"item_dropping": true})");
    ASSERT_TRUE(settle_dropped_item(state, "cup"));
    EXPECT_FALSE(runtime(state, "cup").contains("transform"));
    EXPECT_EQ(runtime(state, "cup")["deleted"], true);
}

// An object is in the world only if its chain of parents reaches the top with nothing deleted on
// the way. A deleted shelf hides the token below it, and an unknown id has no location.
TEST(ItemLocation, WorldChains) {
    Json state = item_session();
    state["runtime_spawned"]["token"] = json(R"({"id": "token", "parent_id": "shelf"})");
    EXPECT_EQ(item_location(state, "token"), ItemLocation::World);
    state["runtime_objects"]["shelf"]["deleted"] = true;
    EXPECT_EQ(item_location(state, "token"), std::nullopt);
    // Token to shelf to token is a loop, and the walk must end with no location instead of running
    // on. The deleted mark is erased afterwards so that the loop alone accounts for the answer.
    state["runtime_objects"]["shelf"]["parent_id"] = "token";
    state["runtime_objects"]["shelf"].erase("deleted");
    EXPECT_EQ(item_location(state, "token"), std::nullopt);
    EXPECT_EQ(item_location(state, "ghost"), std::nullopt);
}

// Without the out-of-bounds mark, deleted was set for some other reason and must stay, or an
// object removed on purpose would come back. The mark counts by being there: even the value false
// gets both keys removed.
TEST(ClearOutOfBounds, OnlyWithTheMark) {
    Json state = item_session();
    state["runtime_objects"]["box"] = json(R"({"deleted": true})");
    clear_out_of_bounds(state, "box");
    EXPECT_EQ(compact(runtime(state, "box")), R"({"deleted":true})");
    state["runtime_objects"]["box"]["item_out_of_bounds"] = false;
    clear_out_of_bounds(state, "box");
    EXPECT_EQ(compact(runtime(state, "box")), "{}");
}

TEST(GmItemView, Entries) {
    Json state = item_session();
    store(state, "p_pl", "cup");
    // Taken away after storing: an item in storage stays in the GM's list even if its object is no
    // longer storable. The box without a name shows the default name instead, and bag_spawn stays
    // out although it is made storable.
    state["document"]["objects"]["cup"]["components"]["interaction"]["storable"] = false;
    state["document"]["objects"]["box"].erase("name");
    state["document"]["objects"]["bag_spawn"]["components"]["interaction"]["storable"] = true;
    // Reads the state by reference, so it sees the edits above. An object that is not listed gives
    // "none", which no JSON entry can equal.
    const auto view = [&](std::string_view id) {
        const Json& object = state["document"]["objects"][std::string(id)];
        const auto item = gm_item_view(state, id, object);
        return item ? compact(protocol::write_gm_item(*item)) : std::string("none");
    };
    EXPECT_EQ(view("box"), R"({"can_reset":true,"location":"world","name":"アイテム","object_id":"box"})");
    EXPECT_EQ(view("cup"),
              R"({"can_reset":true,"location":"stored","name":"アイテム","object_id":"cup","owner_participant_id":"p_pl"})");
    EXPECT_EQ(view("statue"), "none");
    EXPECT_EQ(view("bag_spawn"), "none");
    EXPECT_EQ(view("lid"), "none");
}

// Gathering the item objects once gives every object the same answer as
// asking per object.
TEST(GmItemView, GatheredItemObjectsAnswerAlike) {
    Json state = item_session();
    store(state, "p_pl", "box");
    store(state, "p_pl", "cup");
    ASSERT_TRUE(run(state, "p_pl", "item.retrieve", retrieve_payload("cup", 0, 0, 2)));
    ASSERT_TRUE(settle_dropped_item(state, "cup"));
    // A record with a member that is not a string: gathering must pass over the 3 and still count
    // the statue as part of an item.
    state["items"]["odd"] = json(R"({"object_ids": ["statue", 3]})");
    // Members read from every layer: a run-time entry's components and name,
    // a spawned record in place of an authored one, a spawned object alone.
    state["runtime_objects"]["far"]["components"] = json(R"({"interaction": {"storable": true}})");
    state["runtime_objects"]["far"]["name"] = "遠景";
    state["runtime_spawned"]["shelf"] = json(R"({"id": "shelf", "kind": "group", "parent_id": "root",
        "name": "棚", "components": {"interaction": {"storable": true}}})");
    state["runtime_spawned"]["token"] = json(R"({"id": "token", "kind": "mesh", "parent_id": "root",
        "components": {"interaction": {"storable": true}}})");
    // Gathered after the last change to the state. It describes the items at this moment, so a
    // later store or retrieve would leave it out of date.
    const ItemObjectIds gathered = ItemObjectIds::of(state);
    std::vector<std::pair<std::string, const Json*>> objects;
    for (const auto& [id, object] : state["document"]["objects"].items()) {
        // A spawned record takes the place of an authored object with the same id, so the view has
        // to be given that one. The token has no authored object and is added after the loop.
        const Json* spawned = find_member(state["runtime_spawned"], id);
        objects.emplace_back(id, spawned != nullptr ? spawned : &object);
    }
    objects.emplace_back("token", &state["runtime_spawned"]["token"]);
    for (const auto& [id, object] : objects) {
        SCOPED_TRACE(id);
        EXPECT_EQ(item_location(state, id, gathered), item_location(state, id));
        EXPECT_EQ(gm_item_view(state, id, *object, gathered), gm_item_view(state, id, *object));
    }
    // Two equal answers could both be wrong, so a few are pinned to fixed values as well.
    EXPECT_EQ(item_location(state, "statue", gathered), std::nullopt);
    EXPECT_EQ(item_location(state, "cup", gathered), ItemLocation::OutOfBounds);
    // The authored object is passed in, yet the name has to come from the run-time entry laid over
    // it.
    const auto far = gm_item_view(state, "far", state["document"]["objects"]["far"], gathered);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->name, "遠景");
    const auto shelf = gm_item_view(state, "shelf", state["runtime_spawned"]["shelf"], gathered);
    ASSERT_TRUE(shelf);
    EXPECT_EQ(shelf->name, "棚");
    // The spawned shelf hides the authored one, and a spawned object has no initial place to go
    // back to.
    EXPECT_FALSE(shelf->can_reset);
    EXPECT_TRUE(gm_item_view(state, "token", state["runtime_spawned"]["token"], gathered));
}

// A session made the way the host makes it: the GM stores an item, puts it
// down 2 m away, the item falls out of the world and is parked, and the GM
// resets it.
TEST(ItemLifecycle, StoreRetrieveParkReset) {
    Json state = create_session_state("session_1", "world_1", "version_1", "owner", "試遊", item_world());
    ASSERT_EQ(state["active_scene_id"], "s1");
    ASSERT_EQ(state["participants"].size(), 1u);
    // The participant id is made when the session is created, so it is read from the state, where
    // the owner is the only entry.
    const std::string gm_id = state["participants"].begin().key();
    state["participants"][gm_id]["body_position"] = json("[0, 0, 0]");
    // A copy, because the commands change the state while the actor is in use. It is taken after
    // the body position is set, so that it carries that position too.
    const Json gm = state["participants"][gm_id];

    ASSERT_TRUE(apply_item_command(state, gm, "item.store", object_payload("box"), kNow, kRecoveryRules));
    ASSERT_TRUE(apply_item_command(state, gm, "item.retrieve", retrieve_payload("box", 2, 0, 0), kNow + 1, kRecoveryRules));
    // The item leaves the hand in the direction from the body at the origin to the chosen spot at
    // (2, 0, 0), hence along x only.
    EXPECT_EQ(compact(runtime(state, "box")["velocity"]), "[1.2,0.0,0.0]");
    ASSERT_TRUE(settle_dropped_item(state, "box"));
    EXPECT_EQ(item_location(state, "box"), ItemLocation::OutOfBounds);
    auto reset = apply_item_command(state, gm, "item.reset", object_payload("box"), kNow + 2, kRecoveryRules);
    ASSERT_TRUE(reset) << reset.error().message;
    EXPECT_EQ(item_location(state, "box"), ItemLocation::World);
    expect_near(world_position(state, "box"), {1, 0, 0});

    EXPECT_EQ(audit_kinds(state), (std::vector<std::string>{"item.store", "item.retrieve", "item.reset"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(state["audit"][i]["actor"], gm_id);
        // The commands ran at kNow, kNow + 1 and kNow + 2, so each entry must carry the time of
        // its own command. Settling came in between and left no entry.
        EXPECT_EQ(state["audit"][i]["at"], kNow + static_cast<std::int64_t>(i));
    }
}

}  // namespace
}  // namespace corvalen::domain
