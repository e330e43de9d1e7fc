/*
 * Covers what happens to stored items when someone other than their owner has to deal with them.
 * Reclaim puts an item back at its stored world place, whether asked for by a GM's command, by a
 * direct call or by an action; reclaim_orphaned_items does so for owners who are gone.
 * guard_stored_items compares the state before and after an operation and refuses changes to items
 * still stored, and project_items decides which records a viewer sees. Most tests store items with
 * the fixture's store, alter the JSON, and then check result, state and audit trail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/domain/action_executor.h"
#include "corvalen/domain/item_recovery.h"
#include "corvalen/domain/item_view.h"
#include "corvalen/domain/items.h"
#include "item_fixture.h"

namespace corvalen::domain {
namespace {

using namespace testing;

// Passed to the functions called directly here; run supplies the same object to commands.
const DocumentRules& kReclaimRules = item_test_rules();

// The role check belongs to the command and not to reclaim_item. The same player is refused
// through run, even for an item they own, and succeeds when reclaim_item is called directly. The
// audit entry holds the same data as the returned result.
TEST(ItemReclaim, NeedsAGmForTheCommandButNotForTheAutomation) {
    Json state = item_session();
    store(state, "p_pl", "box");
    const std::string stored = compact(state);
    EXPECT_TRUE(fails_with(run(state, "p_pl", "item.reclaim", object_payload("box")), "not_authorized", "GM権限が必要です"));
    EXPECT_EQ(compact(state), stored);

    auto automation = reclaim_item(state, member(state, "p_pl"), "box", kNow, std::nullopt, kReclaimRules);
    ASSERT_TRUE(automation) << automation.error().message;
    EXPECT_EQ(compact(*automation), R"({"object_id":"box","owner_participant_id":"p_pl","reclaimed":true,"scene_id":"s1"})");
    EXPECT_FALSE(state["items"].contains("box"));
    EXPECT_EQ(audit_kinds(state), (std::vector<std::string>{"item.store", "item.reclaim"}));
    EXPECT_EQ(compact(state["audit"][1]["data"]), compact(*automation));
}

// Store and retrieve refuse an actor with a pending teleport. Reclaim does not depend on where the
// GM stands, so the same field must not stop it.
TEST(ItemReclaim, PendingTeleportOfTheGmIsNotLookedAt) {
    Json state = item_session();
    store(state, "p_pl", "box");
    state["participants"]["p_gm"]["pending_teleport"] = Json::object();
    EXPECT_TRUE(run(state, "p_gm", "item.reclaim", object_payload("box")));
}

// Reclaiming something that exists but is not stored succeeds with reclaimed false and leaves no
// audit entry, so repeating a reclaim does no harm.
TEST(ItemReclaim, ObjectNotStored) {
    Json state = item_session();
    auto result = run(state, "p_gm", "item.reclaim", object_payload("statue"));
    ASSERT_TRUE(result);
    EXPECT_EQ(compact(*result), R"({"object_id":"statue","reclaimed":false})");
    EXPECT_TRUE(state["audit"].empty());

    EXPECT_TRUE(fails_with(run(state, "p_gm", "item.reclaim", object_payload("ghost")), "not_found", "物体がありません"));
    // An id without a document object is normally not found, but a runtime entry marked as out of
    // bounds is enough to get the "nothing to reclaim" answer instead.
    state["runtime_objects"]["ghost"] = json(R"({"item_out_of_bounds": true})");
    EXPECT_EQ(compact(*run(state, "p_gm", "item.reclaim", object_payload("ghost"))),
              R"({"object_id":"ghost","reclaimed":false})");
}

TEST(ItemReclaim, RestoresTheStoredWorldPlaceUnderAMovedRoot) {
    Json state = item_session();
    store(state, "p_pl", "cup");
    // At the time of the store the root was at the origin, so local and world positions were
    // equal. Moving the root separates them: reusing the local position would put the cup at x =
    // 10.5, and keeping x = 0.5 in the world needs 0.5 - 10 = -9.5.
    state["runtime_objects"]["root"]["transform"] = json(at(10, 0, 0));
    ASSERT_TRUE(run(state, "p_gm", "item.reclaim", object_payload("cup")));
    // The cup was stored at (0.5, 1, 0) in the world; the root now stands
    // at x = 10.
    EXPECT_EQ(compact(runtime(state, "cup")["transform"]["position"]), "[-9.5,1.0,0.0]");
    EXPECT_EQ(runtime(state, "cup")["parent_id"], "root");
    // Unlike retrieve, which wakes the item and lets it fall, reclaim leaves it at rest.
    EXPECT_EQ(runtime(state, "cup")["sleeping"], true);
}

// The box is stored properly and the state is spoiled afterwards, so each row meets a record that
// was valid once. A single zero in the stored scale is enough to make the transform invalid.
TEST(ItemReclaim, RefusalsLeaveTheStateAsItWas) {
    struct Case {
        const char* name;
        std::function<void(Json&)> breach;
        const char* code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty owner", [](Json& s) { s["items"]["box"]["owner_participant_id"] = ""; }, "invalid_item_state",
         "アイテムの参加者IDが不正です"},
        {"scene removed", [](Json& s) { s["document"]["scene_presets"].erase("s1"); }, "not_authorized",
         "アイテムの元のシーンがありません"},
        {"own id not listed", [](Json& s) { s["items"]["box"]["object_ids"] = json(R"(["lid"])"); }, "not_authorized",
         "アイテムの収納状態が不正です"},
        {"object of the item gone", [](Json& s) { s["runtime_objects"]["lid"]["deleted"] = true; }, "not_found",
         "物体がありません"},
        {"stored scale of zero", [](Json& s) { s["items"]["box"]["world_transform"]["scale"] = json("[0, 1, 1]"); },
         "invalid_transform", "不正なtransform.scale"},
        {"soundproof parent hidden after the restore",
         [](Json& s) {
             // The box becomes soundproof and its parent, the root, is shown to GMs alone. The
             // conflict concerns the item in its restored place, and a refusal on that ground must
             // still leave the record and the runtime entries as they were.
             s["document"]["objects"]["box"]["components"]["soundproof"] = Json::object();
             s["resource_acl"]["object:root"] = json(R"({"scope": "gm"})");
         },
         "not_authorized", "遮音空間と親の公開範囲は全員にしてください"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json state = item_session();
        store(state, "p_pl", "box");
        c.breach(state);
        // Taken after the breach, so only changes made by the refused command would show.
        const std::string before = compact(state);
        EXPECT_TRUE(fails_with(run(state, "p_gm", "item.reclaim", object_payload("box")), c.code, c.message));
        EXPECT_EQ(compact(state), before);
    }
}

// A null scene is not treated as a removed one: the restore goes through, and the null is passed
// on to the result and to the box and its child.
TEST(ItemReclaim, NullSceneRestoresWithNullScenes) {
    Json state = item_session();
    store(state, "p_pl", "box");
    state["items"]["box"]["scene_id"] = nullptr;
    auto result = run(state, "p_gm", "item.reclaim", object_payload("box"));
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["scene_id"].is_null());
    EXPECT_TRUE(runtime(state, "box")["scene_id"].is_null());
    EXPECT_TRUE(runtime(state, "lid")["scene_id"].is_null());
}

// A ban restores what the banned player stored. A record without an owner
// and an item whose scene is gone must not hold the ban up: they stay
// stored, and the commands that recover items still reach them.
TEST(ReclaimOrphanedItems, BanRestoresWhatItCanAndLeavesTheRest) {
    Json state = item_session();
    store(state, "p_pl", "box");
    store(state, "p_pl", "cup");
    // Storing needs the same scene and a body within reach, so this player is moved into "s2" and
    // onto the spot where "far" stands.
    state["participants"]["p_pl2"]["scene_id"] = "s2";
    state["participants"]["p_pl2"]["body_position"] = json("[1, 0, 0]");
    store(state, "p_pl2", "far");
    state["items"]["zz_ownerless"] = json(R"({"owner_participant_id": "", "object_ids": ["zz_ownerless"]})");
    // The cup's scene went away after it was stored.
    state["items"]["cup"]["scene_id"] = "s_removed";

    // Kept from just before the ban, to show below what the ban did and did not change.
    const Json before = state;
    state["participants"]["p_pl"]["banned"] = true;
    const OrphanedItemsReport report = reclaim_orphaned_items(state, kReclaimRules);

    EXPECT_EQ(report.restored, std::vector<std::string>{"box"});
    ASSERT_EQ(report.left_stored.size(), 2u);
    // The record without an owner is reported ahead of the cup, although its id sorts after it, so
    // the report is not simply in order of ids.
    EXPECT_EQ(report.left_stored[0].object_id, "zz_ownerless");
    EXPECT_EQ(report.left_stored[0].error, domain_error("invalid_item_state", "アイテムの参加者IDが不正です"));
    EXPECT_EQ(report.left_stored[1].object_id, "cup");
    EXPECT_EQ(report.left_stored[1].error, domain_error("FORBIDDEN", "アイテムの元のシーンがありません"));

    EXPECT_FALSE(state["items"].contains("box"));
    // The failed attempt on the cup must leave both its record and its runtime entry untouched.
    EXPECT_EQ(compact(state["items"]["cup"]), compact(before["items"]["cup"]));
    EXPECT_EQ(compact(runtime(state, "cup")), compact(runtime(before, "cup")));
    EXPECT_TRUE(state["items"].contains("far"));
    EXPECT_TRUE(state["items"].contains("zz_ownerless"));
    // These restores add no audit entry, whereas a reclaim by command or by direct call adds one.
    EXPECT_EQ(audit_kinds(state), audit_kinds(before));
    // The ban changed stored objects only by restoring them.
    EXPECT_TRUE(guard_stored_items(BeforeOperation(before), state));

    // The GM still recovers the cup: reclaim reports its error, reset works.
    EXPECT_TRUE(fails_with(run(state, "p_gm", "item.reclaim", object_payload("cup")), "not_authorized",
                           "アイテムの元のシーンがありません"));
    // Reset does not depend on the scene the cup was stored from, so it still frees an item that
    // reclaim has to refuse.
    auto reset = run(state, "p_gm", "item.reset", object_payload("cup"));
    EXPECT_TRUE(reset) << reset.error().code << " " << reset.error().message;
    EXPECT_FALSE(state["items"].contains("cup"));
}

// Each row removes the owner in a different way, and a missing or null participant record counts
// as gone just like a ban. The cup is stored before the box but reported after it: the report does
// not follow the order of storing.
TEST(ReclaimOrphanedItems, OwnersThatAreGone) {
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> gone = {
        {"banned", [](Json& s) { s["participants"]["p_pl"]["banned"] = true; }},
        {"removed", [](Json& s) { s["participants"]["p_pl"]["removed"] = true; }},
        {"spectator", [](Json& s) { s["participants"]["p_pl"]["role"] = "spectator"; }},
        {"record missing", [](Json& s) { s["participants"].erase("p_pl"); }},
        {"record null", [](Json& s) { s["participants"]["p_pl"] = nullptr; }},
    };
    for (const auto& [name, leave] : gone) {
        SCOPED_TRACE(name);
        Json state = item_session();
        store(state, "p_pl", "cup");
        store(state, "p_pl", "box");
        leave(state);
        const OrphanedItemsReport report = reclaim_orphaned_items(state, kReclaimRules);
        EXPECT_EQ(report.restored, (std::vector<std::string>{"box", "cup"}));
        EXPECT_TRUE(report.left_stored.empty());
        EXPECT_TRUE(state["items"].empty());
    }
    Json state = item_session();
    store(state, "p_pl", "box");
    // A player who becomes a GM still owns their items, so a change of role alone does not release
    // them.
    state["participants"]["p_pl"]["role"] = "gm";
    EXPECT_TRUE(reclaim_orphaned_items(state, kReclaimRules).restored.empty());
    EXPECT_TRUE(state["items"].contains("box"));
}

// The rows cover the box and its child alike, in the document, the runtime entries and the spawned
// objects. Changing x from 1.0 to the integer 1 counts as a change although the numbers are equal,
// and losing the whole runtime map counts as well.
TEST(GuardStoredItems, RefusesChangesToStoredObjectsOnly) {
    Json before = item_session();
    store(before, "p_pl", "box");
    const char* const refused = "収納中のアイテムは変更できません。先に取り出してください";
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> changes = {
        {"runtime transform", [](Json& s) { s["runtime_objects"]["box"]["transform"]["position"][0] = 2.0; }},
        {"integer for float", [](Json& s) { s["runtime_objects"]["box"]["transform"]["position"][0] = 1; }},
        {"child document record", [](Json& s) { s["document"]["objects"]["lid"]["name"] = "蓋"; }},
        {"child runtime entry removed", [](Json& s) { s["runtime_objects"].erase("lid"); }},
        {"spawned under the item's id", [](Json& s) { s["runtime_spawned"]["lid"] = Json::object(); }},
        {"maps missing after", [](Json& s) { s.erase("runtime_objects"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Json after = before;
        change(after);
        EXPECT_TRUE(fails_with(guard_stored_items(BeforeOperation(before), after), "not_authorized", refused));
    }
    Json after = before;
    // Neither the statue nor the cup is stored, so both may change while the box is still in
    // storage.
    after["runtime_objects"]["statue"]["transform"] = json(at(5, 5, 5));
    after["document"]["objects"]["cup"]["name"] = "湯呑";
    EXPECT_TRUE(guard_stored_items(BeforeOperation(before), after));
    // An item that is no longer stored afterwards is not guarded.
    after["items"]["box"] = nullptr;
    // The null record set above counts as not stored even though its key is still there, so the
    // box may move again.
    after["runtime_objects"]["box"]["transform"] = json(at(5, 5, 5));
    EXPECT_TRUE(guard_stored_items(BeforeOperation(before), after));
    // States without any of the maps hold nothing to guard and must pass.
    const Json empty = Json::object();
    EXPECT_TRUE(guard_stored_items(BeforeOperation(empty), empty));
}

// A GM sees other people's items, while players and the spectator see just their own. The record
// with an empty owner is hidden even from the GM, but the malformed "odd" entry is shown to the GM
// so that it can be noticed.
TEST(ProjectItems, ViewsByRole) {
    Json state = item_session();
    store(state, "p_pl", "box");
    store(state, "p_pl2", "cup");
    state["items"]["spec_item"] = json(R"({"owner_participant_id": "p_spec", "description": 5, "name": "札"})");
    state["items"]["ownerless"] = json(R"({"owner_participant_id": ""})");
    state["items"]["odd"] = 3;
    struct Case {
        const char* viewer;
        std::vector<std::string> sees;
    };
    const std::vector<Case> cases = {
        {"p_gm", {"box", "cup", "odd", "spec_item"}},
        {"p_pl", {"box"}},
        {"p_pl2", {"cup"}},
        {"p_spec", {"spec_item"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewer);
        std::vector<std::string> seen;
        const Json view = project_items(state, member(state, c.viewer));
        for (const auto& [id, entry] : view.items()) seen.push_back(id);
        EXPECT_EQ(seen, c.sees);
    }
    // A viewer record without an id gets an empty view, even with the GM role.
    EXPECT_TRUE(project_items(state, json(R"({"role": "gm"})")).empty());

    const Json gm_view = project_items(state, member(state, "p_gm"));
    // The view leaves out object_ids, scene_id and world_transform, which serve the restore and
    // not the viewer.
    EXPECT_EQ(compact(gm_view["box"]), R"({"description":"木の箱","name":"箱","object_id":"box",)"
                                       R"("owner_participant_id":"p_pl","stored_at":1700000000000})");
    EXPECT_EQ(compact(gm_view["spec_item"]["description"]), R"("")");
    // An entry that is a bare number still gets the full set of members, with nulls and an empty
    // description, so a reader of the view finds the same shape for it.
    EXPECT_EQ(compact(gm_view["odd"]),
              R"({"description":"","name":null,"object_id":"odd","owner_participant_id":null,"stored_at":null})");
}

// Records may lack a description, and the live object's text then fills in. That text is subject
// to the object's audience: once it is narrowed to GMs, the owner gets an empty string and the GM
// still gets the text. An unknown object also gives an empty string.
TEST(ProjectItems, DescriptionFromTheLiveObjectOnlyWhenVisible) {
    Json state = item_session();
    store(state, "p_pl", "box");
    state["items"]["box"].erase("description");
    EXPECT_EQ(item_description_for(state, member(state, "p_pl"), "box", state["items"]["box"]), "木の箱");
    state["document"]["objects"]["box"]["components"]["visibility"]["audience"] = json(R"({"scope": "gm"})");
    EXPECT_EQ(item_description_for(state, member(state, "p_pl"), "box", state["items"]["box"]), "");
    EXPECT_EQ(item_description_for(state, member(state, "p_gm"), "box", state["items"]["box"]), "木の箱");
    EXPECT_EQ(item_description_for(state, member(state, "p_gm"), "ghost", json("{}")), "");
}

}  // namespace
}  // namespace corvalen::domain

namespace corvalen::domain {
namespace {

// The action runs as the player and still reclaims the box, although the item.reclaim command
// refuses the same player. The GM check therefore must not move into the code that both share.
TEST(ItemReclaim, AGimmickActingForAPlayerReclaims) {
    Json state = testing::item_session();
    testing::store(state, "p_pl", "box");
    // Does nothing and reports success; execute_action takes a hook for starting scenes, and this
    // test has no use for one.
    const SceneStartHook no_start = [](Json&, const Json&, const Json&, std::int64_t, bool)
        -> std::expected<void, DomainError> { return {}; };
    auto events = execute_action(state, testing::member(state, "p_pl"),
                                 testing::json(R"({"type": "item.reclaim", "target_object_id": "box"})"), testing::kNow,
                                 no_start);
    ASSERT_TRUE(events.has_value()) << events.error().message;
    // The reclaim shows in the state alone: the action hands back no events.
    EXPECT_TRUE(events->empty());
    EXPECT_FALSE(state["items"].contains("box"));
}

}  // namespace
}  // namespace corvalen::domain
