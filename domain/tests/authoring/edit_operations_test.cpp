/*
 * Applies edit batches straight to a draft's state, without the command around them, and checks
 * the result, the document, the history and the entity revisions. run builds the payload from a
 * JSON list, calls apply_edit_operations at the fixed time 1000 and turns the result or the error
 * into text; the state passed in is changed in place, so calls on one state build on each other.
 * The ObjectPermission tests call check_object_edit directly to try visibility, stored items and
 * leases. The last two tests cover the helpers that map kinds, rewrite ids and prepare the copy of
 * a scene.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_scene_copy.h"
#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::editing_doubles;
using testing::json;
using testing::new_draft;

// The default participant, with the rights that most tests need. The permission tests pass others
// with fewer capabilities or another role to reach the refusals.
const Json kEditor = json(R"({"id": "alice", "role": "gm", "capabilities": ["session_editor", "source_editor"]})");

std::string error_text(const DomainError& error) { return error.code + ": " + error.message; }

// Applies one batch of operations (a JSON list text) to `state`; the
// result as compact JSON or "code: message".
std::string run(Json& state, std::string_view operations, const Json& participant = kEditor,
                std::string_view extra = "") {
    // operations is pasted in as it stands, so a test can also hand over something that is not a
    // list, such as {}.
    Json payload = json(std::string(R"({"operations": )") + std::string(operations) + "}");
    if (!extra.empty()) {
        const Json extras = json(extra);
        // The extra members go beside "operations" at the top of the payload, which is where a
        // batch lease puts its token and generation.
        for (const auto& [key, value] : extras.items()) payload[key] = value;
    }
    // The actor stays "alice" even when a test passes another participant. The time 1000 lies
    // before the expires_at of 5000 used by the leases below, so they are live.
    auto result = apply_edit_operations(state, "alice", payload, participant, 1000, editing_doubles());
    if (!result) return error_text(result.error());
    return compact(*result);
}

bool is_object_id(const std::string& text) {
    static const std::regex form("object_[0-9a-f]{32}");
    // The whole text must match, so the short ids that tests choose themselves, such as a or
    // outside, do not count as generated.
    return std::regex_match(text, form);
}

// A batch may hold 1 to 128 operations; the test tries 128, 129 and none.
TEST(EditBatch, SizeLimitsFromBothSides) {
    Json state = new_draft({{"a", "{}"}});
    // Left without its closing bracket, so the same text can serve for 128 operations and be
    // extended to 129.
    std::string ops = "[";
    for (int i = 0; i < 128; ++i) {
        // The comma goes before every entry but the first. The names run from n0 to n127.
        ops += (i ? "," : "") + std::string(R"({"type": "object.rename", "target_object_id": "a", "name": "n)") +
               std::to_string(i) + "\"}";
    }
    // The first 17 characters end right after the list of changed ids, before the random
    // history_id. Although a was renamed 128 times, it is listed once.
    EXPECT_EQ(run(state, ops + "]").substr(0, 17), R"({"changed":["a"],)");
    // The last name wins, so the operations were applied in the order of the list.
    EXPECT_EQ(state["document"]["objects"]["a"]["name"], "n127");
    // Adds the 129th operation, valid in itself, so that the count alone can be the reason for the
    // refusal.
    const std::string too_many = ops + R"(, {"type": "object.rename", "target_object_id": "a", "name": "x"}])";
    EXPECT_EQ(run(state, too_many), "limit_exceeded: 編集は1件から128件です");
    EXPECT_EQ(run(state, "[]"), "limit_exceeded: 編集は1件から128件です");
    // An empty list breaks the limit, but a value that is no list at all is a malformed command
    // with another code.
    EXPECT_EQ(run(state, "{}"), "invalid_command: operationsが必要です");
}

// Each row gives one batch that must fail and the exact code and message. Where several things are
// wrong with a batch, the row also fixes which one is reported.
TEST(EditBatch, OperationErrorsTable) {
    struct Case {
        const char* operations;
        const char* expected;
    };
    // Operations see the work of those before them in the same batch: creating n twice ends in a
    // conflict, although the draft had no n at the start. The reverse holds as well: setting a
    // component on n before the operation that creates it gives not_found. A number as a handout
    // value is reported as not_authorized, not as invalid_command, so code that sorts errors by
    // their code has to expect that.
    const Case cases[] = {
        {R"([{"target_object_id": "a"}])", "invalid_command: typeが必要です"},
        {R"([{"type": "chapter.upsert"}])", "unknown_command: 未対応制作種別です"},
        {R"([{"type": "object.spin", "target_object_id": "a"}])", "unknown_command: 未対応Object編集です"},
        {R"([{"type": "object.rename", "name": "x"}])", "invalid_command: target_object_idが必要です"},
        {R"([{"type": "object.rename", "target_object_id": "ghost", "name": "x"}])", "not_found: 物体が見つかりません"},
        {R"([{"type": "object.rename", "target_object_id": "a", "name": ""}])", "invalid_command: nameが必要です"},
        {R"([{"type": "object.reparent", "target_object_id": "root", "parent_id": "root"}])",
         "root_protected: rootは移動できません"},
        {R"([{"type": "object.reparent", "target_object_id": "a"}])", "invalid_command: parent_idが必要です"},
        {R"([{"type": "object.delete", "target_object_id": "root"}])", "root_protected: rootは削除できません"},
        {R"([{"type": "object.create", "object": {"id": "a", "kind": "group"}}])", "conflict: Object IDが存在します"},
        {R"([{"type": "object.create", "object": {"id": "n", "kind": "group"}}, {"type": "object.create", "object": {"id": "n"}}])",
         "conflict: Object IDが存在します"},
        {R"([{"type": "object.set_component", "target_object_id": "n", "component": "light", "value": {}}, {"type": "object.create", "object": {"id": "n"}}])",
         "not_found: 物体が見つかりません"},
        {R"([{"type": "object.set_component", "target_object_id": "a", "component": "text", "value": {}}])",
         "invalid_component: 未対応componentです"},
        {R"([{"type": "object.set_component", "target_object_id": "a", "value": {}}])", "invalid_command: componentが必要です"},
        {R"([{"type": "object.set_transform", "target_object_id": "a", "transform": {"fail_with": "不正なtransform.scale"}}])",
         "invalid_transform: 不正なtransform.scale"},
        {R"([{"type": "collection.upsert", "collection": "objects", "entity": {"id": "a"}}])",
         "invalid_collection: このcollectionは編集できません"},
        {R"([{"type": "collection.upsert", "entity": {"id": "a"}}])", "invalid_command: collectionが必要です"},
        {R"([{"type": "handout.upsert", "handout_id": "h", "value": 3}])", "not_authorized: valueはオブジェクトです"},
        {R"([{"type": "document.set_model_lod", "levels": []}])", "invalid_command: base_asset_idが必要です"},
        {R"([{"type": "document.set_initial_scene", "scene_id": "s"}])", "invalid_scene: シーンが存在しません"},
        {R"([{"type": "document.set_initial_scene"}])", "invalid_command: scene_idが必要です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operations);
        // Every case gets its own draft, so what one batch does cannot change the outcome of the
        // next.
        Json state = new_draft({{"a", "{}"}});
        // Compared without masking, since these messages hold no random ids.
        EXPECT_EQ(run(state, c.operations), c.expected);
    }
}

// Checks that an object created in a batch can be edited by the next operation, and that one
// created without an id gets a generated one.
TEST(EditBatch, CreateWithoutIdAndLaterEditInSameBatch) {
    Json state = new_draft();
    const std::string result =
        run(state, R"([{"type": "object.create", "object": {"id": "n", "kind": "light"}},
                       {"type": "object.set_component", "target_object_id": "n", "component": "light", "value": {"k": 1}},
                       {"type": "object.create", "object": {"kind": "group"}}])");
    const Json parsed = json(result);
    // Three operations give two entries, because n was created and then edited and counts once.
    // The next lines index the list, so a wrong size must stop the test.
    ASSERT_EQ(parsed["changed"].size(), 2u) << result;
    EXPECT_EQ(parsed["changed"][0], "n");
    // The generated id is known from the result alone, so it is read here and used to find the
    // object.
    const std::string generated = parsed["changed"][1].get<std::string>();
    EXPECT_TRUE(is_object_id(generated)) << generated;
    // The operation gave just a kind; the parent root and the transform at the origin with scale 1
    // were filled in.
    EXPECT_EQ(compact(state["document"]["objects"][generated]),
              R"({"id":")" + generated +
                  R"(","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})");
    EXPECT_EQ(compact(state["document"]["objects"]["n"]["components"]), R"({"light":{"k":1}})");
    // The declarations are worked out again from the document by feature_double, which gives
    // object.transform while there are objects and lua.execute while there are scripts.
    EXPECT_EQ(compact(state["document"]["feature_declarations"]), R"(["object.transform"])");
}

// A name is cut at 256 characters, and a rename to the name already held still counts as an edit.
TEST(EditBatch, RenameCutsByCharactersAndSameNameStillCounts) {
    Json state = new_draft({{"a", R"({"name": "same"})"}});
    std::string long_name;
    // Each of these characters takes three bytes in UTF-8, so the name has 300 characters and 900
    // bytes.
    for (int i = 0; i < 300; ++i) long_name += "あ";
    run(state, std::string(R"([{"type": "object.rename", "target_object_id": "a", "name": ")") + long_name + "\"}]");
    const std::string stored = state["document"]["objects"]["a"]["name"].get<std::string>();
    // 256 characters of three bytes each make 768 bytes. A cut by bytes would leave 256 and split
    // the last character, as 256 is not a multiple of three.
    EXPECT_EQ(stored.size(), 256u * 3);

    Json same = new_draft({{"a", R"({"name": "same"})"}});
    const std::string result = run(same, R"([{"type": "object.rename", "target_object_id": "a", "name": "same"}])");
    // The object is reported as changed although its content stayed the same.
    EXPECT_EQ(result.substr(0, 17), R"({"changed":["a"],)");
    // The history still gets an entry, but with no changes in it.
    EXPECT_EQ(compact(same["history"][0]["changes"]), "[]");
    // The revision rises too, so a precondition that names revision 0 of this object would no
    // longer hold.
    EXPECT_EQ(compact(same["entity_revisions"]), R"({"object:a":1})");
    // An edit leaves the editor with an empty redo list, even when it changed nothing.
    EXPECT_EQ(compact(same["redo"]), R"({"alice":[]})");
}

// p has the children c1 and c2, while outside stands apart from them. Names and references are
// chosen equal to ids, to show which of them follow the copy and which stay.
TEST(EditBatch, DuplicateCopiesTheSubtreeWithNewIds) {
    Json state = new_draft({{"p", R"({"name": "c1", "order": 3, "transform": {"position": [1.5, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})"},
                            {"c1", R"({"parent_id": "p", "name": "c2", "components": {"socket": {"target": "c2"}}})"},
                            {"c2", R"({"parent_id": "p", "components": {"note": {"ref": "outside"}}})"},
                            {"outside", "{}"}});
    const std::string result = run(state, R"([{"type": "object.duplicate", "target_object_id": "p"}])");
    const Json changed = json(result)["changed"];
    // The source and the three copies.
    ASSERT_EQ(changed.size(), 4u) << result;
    // A copy of the objects, so the lookups below cannot add members to the state.
    Json objects = state["document"]["objects"];
    // The root, the four objects given and three copies make eight.
    EXPECT_EQ(objects.size(), 8u);
    std::string new_p, new_c1, new_c2;
    for (const auto& [id, object] : objects.items()) {
        // The given ids do not have the generated form, so a generated id directly under the root
        // can only be the copy of p.
        if (is_object_id(id) && member_or_null(object, "parent_id") == "root") new_p = id;
    }
    ASSERT_FALSE(new_p.empty());
    for (const auto& [id, object] : objects.items()) {
        // The two copied children are told apart by their components: the one with a socket comes
        // from c1, the other from c2.
        if (member_or_null(object, "parent_id") != new_p) continue;
        (member_or_null(member_or_null(object, "components"), "socket").is_null() ? new_c2 : new_c1) = id;
    }
    ASSERT_FALSE(new_c1.empty());
    ASSERT_FALSE(new_c2.empty());
    // The copy is shifted by 0.5 along the first axis, from 1.5 to 2.0, so it does not lie exactly
    // on its source.
    EXPECT_EQ(compact(objects[new_p]["transform"]["position"]), "[2.0,0,0]");
    EXPECT_EQ(objects[new_p]["order"], 3);
    EXPECT_EQ(objects[new_p]["name"], "c1");  // free text equal to an id stays
    EXPECT_EQ(objects[new_c1]["name"], "c2");
    // A reference inside the components to an object that was copied too is turned to the new
    // copy, so the copied subtree points into itself.
    EXPECT_EQ(objects[new_c1]["components"]["socket"]["target"], new_c2);
    // The object referred to was not part of the subtree, so the reference keeps pointing at it.
    EXPECT_EQ(objects[new_c2]["components"]["note"]["ref"], "outside");
    // The shift must not reach the source.
    EXPECT_EQ(compact(objects["p"]["transform"]["position"]), "[1.5,0,0]");
}

// When an object's scene holds an override for it, an edit can land in the override instead of the
// object. Which of the two it is depends on the part edited.
TEST(EditBatch, SceneOverridesReceiveTransformAndDescriptionEdits) {
    Json state = new_draft({{"a", R"({"scene_id": "s"})"}});
    // The override already has a transform, and null entries for description and light, so each of
    // the three edits below finds its member there.
    state["document"]["scene_presets"] = json(R"({"s": {"order": 0, "object_overrides": {"a": {
        "transform": {"position": [9, 9, 9], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]},
        "components": {"description": null, "light": null}}}}})");
    const std::string result = run(state, R"([
        {"type": "object.set_transform", "target_object_id": "a", "transform": {"position": [1, 1, 1], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}},
        {"type": "object.set_component", "target_object_id": "a", "component": "description", "value": "d"},
        {"type": "object.set_component", "target_object_id": "a", "component": "light", "value": {"on": true}}])");
    // One object was addressed, but the scene that holds its override counts as changed as well.
    EXPECT_EQ(compact(json(result)["changed"]), R"(["a","s"])") << result;
    const Json& override_record = state["document"]["scene_presets"]["s"]["object_overrides"]["a"];
    EXPECT_EQ(compact(override_record["transform"]["position"]), "[1,1,1]");
    EXPECT_EQ(override_record["components"]["description"], "d");
    // Unlike the description, the light goes to the object, and the null in the override stays.
    EXPECT_TRUE(override_record["components"]["light"].is_null());
    // The object keeps its own position, since the transform went to the override.
    EXPECT_EQ(compact(state["document"]["objects"]["a"]["transform"]["position"]), "[0,0,0]");
    EXPECT_EQ(compact(state["document"]["objects"]["a"]["components"]), R"({"light":{"on":true}})");
    const Json& changes = state["history"][0]["changes"];
    // The entries are indexed next, so the size is checked first. The object comes at 0 and the
    // scene at 1.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1]["collection"], "scene_presets");
    // The scene's entry names the object whose edit changed it; the object's own entry has null
    // there.
    EXPECT_EQ(compact(changes[1]["origin_object_ids"]), R"(["a"])");
    EXPECT_TRUE(changes[0]["origin_object_ids"].is_null());
}

// Covers the generic collection operations, and what happens to scene orders when another scene
// becomes the first.
TEST(EditBatch, CollectionOperationsAndFirstSceneFollowUp) {
    Json state = new_draft();
    state["document"]["initial_scene_id"] = "A";
    // A is first with order 0 and B follows with 3, so making B the initial scene has to move it
    // below 0.
    state["document"]["scene_presets"] = json(R"({"A": {"order": 0}, "B": {"order": 3}})");
    // The handout comes without an id, and the cutin to delete does not exist; neither is an
    // error.
    const std::string result = run(state, R"([
        {"type": "collection.upsert", "collection": "handouts", "entity": {"title": "t"}},
        {"type": "collection.delete", "collection": "cutins", "id": "missing"},
        {"type": "document.set_initial_scene", "scene_id": "B"}])");
    const Json parsed = json(result);
    ASSERT_TRUE(parsed.contains("changed")) << result;
    const Json& handouts = state["document"]["handouts"];
    ASSERT_EQ(handouts.size(), 1u);
    // The handout is the single entry, so its generated id can be read from the first key.
    const std::string handout_id = handouts.begin().key();
    EXPECT_TRUE(std::regex_match(handout_id, std::regex("entity_[0-9a-f]{32}")));
    EXPECT_EQ(handouts[handout_id]["id"], handout_id);
    // B is placed one below the lowest order: 0 - 1 = -1. The result is a floating-point number,
    // hence the text -1.0, and A keeps its order.
    EXPECT_EQ(compact(state["document"]["scene_presets"]["B"]["order"]), "-1.0");
    EXPECT_EQ(state["document"]["initial_scene_id"], "B");
    // The order is not that of the operations: the handout was written first but comes third. It
    // matches the sorted revision keys, cutin:, document:, handout: and scene:.
    EXPECT_EQ(compact(parsed["changed"]), R"(["missing","initial_scene_id",")" + handout_id + R"(","B"])");
    // Deleting something that does not exist still raises its revision.
    EXPECT_EQ(state["entity_revisions"]["cutin:missing"], 1);
    // The setting itself is tracked as an entity of the kind document, apart from the scene it
    // names.
    EXPECT_EQ(state["entity_revisions"]["document:initial_scene_id"], 1);

    // Already first: nothing changes and nothing is touched.
    Json again = state;
    run(again, R"([{"type": "document.set_initial_scene", "scene_id": "B"}])");
    // The batch still adds a history entry, which is why the last one is read here.
    EXPECT_EQ(compact(again["history"].back()["changes"]), "[]");

    // No room below the lowest order: renumber.
    Json low = new_draft();
    // This is the lowest finite double. Taking 1 from it gives the same value again, so no order
    // below it can be reached by subtracting.
    low["document"]["scene_presets"] = json(R"({"A": {"order": -1.7976931348623157e308}, "B": {"order": 5}})");
    run(low, R"([{"type": "document.set_initial_scene", "scene_id": "B"}])");
    // The scenes are numbered from 0 with the new first scene in front, so B goes from 5 to 0 and
    // A gets 1.
    EXPECT_EQ(compact(low["document"]["scene_presets"]), R"({"A":{"order":1},"B":{"order":0}})");
}

// A batch that names a lease may change just what the lease lists; without the lease the same
// editor is free again.
TEST(EditBatch, ModelLodSetsAndLuaUnderABatchLease) {
    Json state = new_draft();
    state["document"]["lua_scripts"] = json(R"({"s1": {"source": ""}})");
    // The lease lists one script and no objects. It ends at 5000, and run works at 1000, so it is
    // live.
    state["leases"]["lease_t"] = json(R"({"token": "lease_t", "generation": 4, "holder": "alice", "mode": "edit",
        "object_ids": [], "resource_ids": [{"collection": "lua_scripts", "id": "s1"}], "lifetime": "timed", "expires_at": 5000})");
    // Both values must fit the stored lease. They are passed as extra members of the payload.
    const std::string lease = R"({"lease_token": "lease_t", "lease_generation": 4})";
    // The script is on the lease's list. 18 characters reach up to the comma before the random
    // history_id.
    EXPECT_EQ(run(state, R"([{"type": "lua.upsert", "script_id": "s1", "value": {"source": "return 1"}}])", kEditor, lease).substr(0, 18),
              R"({"changed":["s1"],)");
    EXPECT_EQ(run(state, R"([{"type": "lua.upsert", "script_id": "s2", "value": {"source": "x"}}])", kEditor, lease),
              "not_authorized: この操作では指定した制作情報を変更できません");
    // The levels are malformed as well, but the lease is the reason given, so that check comes
    // before the one on the value.
    EXPECT_EQ(run(state, R"([{"type": "document.set_model_lod", "base_asset_id": "m", "levels": "x"}])", kEditor, lease),
              "not_authorized: この操作では指定した制作情報を変更できません");
    // Creating an object is refused too, since the lease holds no object that it could belong to.
    EXPECT_EQ(run(state, R"([{"type": "object.create", "object": {"kind": "group"}}])", kEditor, lease),
              "not_authorized: 保持していない物体はこの操作で変更できません");
    // Sent without the lease's token, this goes through although alice still holds the lease.
    run(state, R"([{"type": "document.set_model_lod", "base_asset_id": "m", "levels": [{"asset_id": "m1"}]}])");
    EXPECT_EQ(compact(state["document"]["model_lod_sets"]), R"({"m":[{"asset_id":"m1"}]})");
    // An empty list of levels removes the entry for the model instead of storing an empty one.
    run(state, R"([{"type": "document.set_model_lod", "base_asset_id": "m", "levels": []}])");
    EXPECT_EQ(compact(state["document"]["model_lod_sets"]), "{}");
    // Setting and removing count once each; the batch refused under the lease did not count.
    EXPECT_EQ(state["entity_revisions"]["model_lod_sets:m"], 2);
    EXPECT_EQ(state["entity_revisions"]["lua:s1"], 1);
    EXPECT_EQ(compact(state["document"]["feature_declarations"]), R"(["lua.execute","object.transform"])");
}

// A lease on an object also covers what lies below it, but not its parent.
TEST(EditBatch, ObjectLeaseCoversDescendantsOnly) {
    Json state = new_draft({{"a", "{}"}, {"child", R"({"parent_id": "a"})"}});
    // The lease names a alone; child is reached through its parent_id.
    state["leases"]["lease_t"] = json(R"({"token": "lease_t", "generation": 1, "holder": "alice", "mode": "edit",
        "object_ids": ["a"], "resource_ids": [], "lifetime": "timed", "expires_at": 5000})");
    const std::string lease = R"({"lease_token": "lease_t", "lease_generation": 1})";
    // The prefix {"changed":["child"], is 21 characters long; the random history_id comes after
    // it.
    EXPECT_EQ(run(state, R"([{"type": "object.rename", "target_object_id": "child", "name": "x"}])", kEditor, lease).substr(0, 21),
              R"({"changed":["child"],)");
    // The root lies above a, so holding a gives no right to change it.
    EXPECT_EQ(run(state, R"([{"type": "object.rename", "target_object_id": "root", "name": "x"}])", kEditor, lease),
              "not_authorized: 保持していない物体はこの操作で変更できません");
    // A lease held by someone else is no batch lease for this editor: the
    // whole batch fails before any operation.
    EXPECT_EQ(run(state, R"([{"type": "object.rename", "target_object_id": "child", "name": "x"}])",
                  json(R"({"id": "bob", "role": "gm", "capabilities": ["source_editor"]})"), lease),
              "not_authorized: この物体の操作は終了しています。もう一度選択してください");
}

// Tries who may edit an object at all: hidden objects, children that the editor may not edit, and
// objects stored in an item.
TEST(ObjectPermission, PlayersNeedVisibilityAndItemsAreRefused) {
    EditingServices services = editing_doubles();
    // Replaces one hook in this test's own services: a thing is visible unless it carries an
    // audience that is not null. The participant is ignored, so what sets the editors below apart
    // does not come from this hook.
    services.resource_visible_to = [](const Json&, std::string_view, const Json& object, const Json&) {
        return !object.contains("audience") || object["audience"].is_null();
    };
    Json state = new_draft({{"hidden", R"({"components": {"visibility": {"audience": {"scope": "gm"}}}})"},
                            {"box", "{}"}, {"in_box", R"({"parent_id": "box"})"}});
    // in_box is recorded as the content of an item, while box is merely its parent.
    state["items"] = json(R"({"item_1": {"object_ids": ["in_box"]}})");
    const Json player = json(R"({"id": "p", "role": "pl"})");
    const Json empty = Json::object();
    // The role pl, without capabilities, meets an object whose audience is limited to gm.
    EXPECT_EQ(error_text(check_object_edit(state, player, "hidden", "object.set_transform", empty, 0, services).error()),
              "not_authorized: この物体を編集できません");
    // The same object and the same edit pass for the default editor, so the refusal above came
    // from the participant.
    EXPECT_TRUE(check_object_edit(state, kEditor, "hidden", "object.set_transform", empty, 0, services).has_value());
    // box is not stored itself, but deleting it would take in_box along.
    EXPECT_EQ(error_text(check_object_edit(state, kEditor, "box", "object.delete", empty, 0, services).error()),
              "not_authorized: 収納中のアイテムです。先に取り出してください");
    // x does not exist yet, so the check has to look at the parent it would get, and that one is
    // stored.
    EXPECT_EQ(error_text(check_object_edit(state, kEditor, "x", "object.create", json(R"({"object": {"parent_id": "in_box"}})"),
                                           0, services)
                             .error()),
              "not_authorized: 収納中のアイテムです。先に取り出してください");
    Json parent_hidden = new_draft({{"top", "{}"}, {"secret", R"({"parent_id": "top", "components": {"visibility": {"audience": {"scope": "gm"}}}})"}});
    // A gm, but without source_editor, which the default editor has.
    const Json gm_without_source = json(R"({"id": "g", "role": "gm", "capabilities": []})");
    // top carries no audience of its own; the delete is refused because it would reach the child
    // that does.
    EXPECT_EQ(error_text(check_object_edit(parent_hidden, gm_without_source, "top", "object.delete", empty, 0, services).error()),
              "not_authorized: 子Objectを編集する権限がありません");
}

// A lease held by another editor blocks edits on the object itself, above it, below it and for
// anything being moved or created under it.
TEST(ObjectPermission, LeaseConflictsAboveBelowAndUnderNewParent) {
    const EditingServices services = editing_doubles();
    Json state = new_draft({{"a", "{}"}, {"child", R"({"parent_id": "a"})"}, {"other", "{}"}});
    // bob's lease on a runs until 100, so the cases below turn on the time as well as on the
    // object.
    state["leases"]["lease_b"] = json(R"({"holder": "bob", "expires_at": 100, "object_ids": ["a"]})");
    // This lease has an unknown lifetime and no end. It must not block anyone, which the last case
    // of the table checks on other.
    state["leases"]["lease_bad"] = json(R"({"holder": "bob", "lifetime": "forever", "object_ids": ["other"]})");
    const Json empty = Json::object();
    struct Case {
        const char* id;
        const char* type;
        const char* op;
        std::int64_t now;
        bool conflicts;
    };
    // child is blocked through its parent a at 99 and free at 100, the moment the lease ends.
    // Edits of root are blocked because the leased object lies below it. For a new object and for
    // other, the parent they would come under decides: child lies within the leased subtree, so
    // both are refused, while a create that names no parent passes.
    const Case cases[] = {
        {"child", "object.set_transform", "{}", 99, true},
        {"child", "object.set_transform", "{}", 100, false},
        {"root", "object.delete", "{}", 0, true},
        {"root", "object.set_transform", "{}", 0, true},
        {"new", "object.create", R"({"object": {"parent_id": "child"}})", 0, true},
        {"new", "object.create", "{}", 0, false},
        {"other", "object.reparent", R"({"parent_id": "child"})", 0, true},
        {"other", "object.set_transform", "{}", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.type);
        // check_object_edit can remove leases from the state it is given, as the end of this test
        // shows, so each case works on its own copy.
        Json copy = state;
        auto result = check_object_edit(copy, kEditor, c.id, c.type, json(c.op), c.now, services);
        if (c.conflicts) {
            // Ends the test here if the edit was allowed, since there would be no error to read on
            // the next line.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(error_text(result.error()), "conflict: 他の参加者が物体を操作しています");
        } else {
            EXPECT_TRUE(result.has_value());
        }
    }
    // Own leases never conflict; force_release removes the others' leases.
    EXPECT_TRUE(check_object_edit(state, json(R"({"id": "bob", "role": "gm", "capabilities": ["source_editor"]})"), "child",
                                  "object.set_transform", empty, 0, services));
    // Any value other than true does not count as a wish to force: the text "yes" leaves the
    // conflict in place.
    EXPECT_TRUE(check_object_edit(state, kEditor, "child", "object.set_transform", json(R"({"force_release": "yes"})"), 0,
                                  services)
                    .has_value() == false);
    // Runs on state itself and not on a copy, because the two checks below look at the leases it
    // leaves.
    EXPECT_TRUE(check_object_edit(state, kEditor, "child", "object.set_transform", json(R"({"force_release": true})"), 0,
                                  services));
    EXPECT_FALSE(state["leases"].contains("lease_b"));
    // Forcing clears what stands in the way of this edit, not every lease that bob has in the
    // draft.
    EXPECT_TRUE(state["leases"].contains("lease_bad"));
}

// Covers the names under which revisions are kept, the change of ids in copied data, and the
// rewriting of generic collection operations.
TEST(EditRules, EntityKindsAndRemap) {
    EXPECT_EQ(entity_kind_for_collection("objects"), "object");
    EXPECT_EQ(entity_kind_for_collection("scene_presets"), "scene");
    EXPECT_EQ(entity_kind_for_collection("lua_scripts"), "lua");
    // A collection without a short kind of its own keeps its full name, which is why the revision
    // key above reads model_lod_sets:m.
    EXPECT_EQ(entity_kind_for_collection("model_lod_sets"), "model_lod_sets");
    EXPECT_EQ(entity_kind_for_collection("character_templates"), "character_templates");
    // x becomes X inside lists and under ordinary members. Under title and description it stays,
    // as those hold free text, and y has no entry in the map.
    EXPECT_EQ(compact(remap_copied_ids(json(R"({"a": ["x", "y", 1, {"title": "x", "z": "x"}], "description": "x"})"),
                                       json(R"({"x": "X"})"))),
              R"({"a":["X","y",1,{"title":"x","z":"X"}],"description":"x"})");
    // The generic delete becomes the handout's own operation with handout_id, while the original
    // collection and id stay in it and value is filled with null.
    auto rewritten = rewrite_collection_operation(json(R"({"type": "collection.delete", "collection": "handouts", "id": "h"})"));
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(compact(*rewritten), R"({"collection":"handouts","handout_id":"h","id":"h","type":"handout.delete","value":null})");
}

// Covers the helpers that choose what goes along when a scene is copied and which new ids it gets.
TEST(SceneCopy, IdListsAndMaps) {
    // Entries that are no objects, have no id or have one that is not text are skipped without an
    // error, so one of the four is left.
    EXPECT_EQ(compact(Json(collect_element_ids(json(R"([{"id": "a"}, {"id": 3}, "b", {"name": "n"}])")))), R"(["a"])");
    // room.light and room:door are covered by room, since a dot or colon follows its name. roomy
    // merely starts with the same letters and counts on its own, and scene.x stays because no
    // entry scene is present.
    const auto states = scene_state_id_entries(IdSet{"room", "room.light", "room:door", "roomy", "scene.x"});
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].first, "room");
    EXPECT_EQ(states[1].first, "roomy");
    EXPECT_EQ(states[2].first, "scene.x");
    EXPECT_TRUE(std::regex_match(states[0].second, std::regex("scene_state_[0-9a-f]{32}")));
    // s1 has both a title and a name, s2 has a name that is not text, and s3 is missing from the
    // document.
    const Json document = json(R"({"scene_presets": {"s1": {"title": "T", "name": "N"}, "s2": {"name": 4}}})");
    const auto list = scene_list_entries(IdSet{"s1", "s2", "s3"}, document);
    // The title goes before the name; without a usable text the id itself is shown, even for a
    // scene the document does not have.
    EXPECT_EQ(compact(Json(list)), R"([{"id":"s1","name":"T"},{"id":"s2","name":"s2"},{"id":"s3","name":"s3"}])");
    const std::string ns = "scene_copy_0123456789abcdef0123456789abcdef";
    const auto features = custom_feature_entries(IdSet{"custom.light"}, ns);
    ASSERT_EQ(features.size(), 1u);
    // The namespace is put between the custom prefix and the rest of the name, so custom.light
    // stays recognisable as a custom feature and differs for each copy.
    EXPECT_EQ(features[0].second, "custom." + ns + ".light");
    const auto first = object_copy_id_entries(IdSet{"a"});
    const auto second = object_copy_id_entries(IdSet{"a"});
    // The same source id gets a new id on each call, so two copies of one scene do not collide.
    EXPECT_NE(first[0].second, second[0].second);
    EXPECT_TRUE(std::regex_match(first[0].second, std::regex("object_[0-9a-f]{32}")));
    const Json objects = json(R"({"a": {"scene_id": "s"}, "b": {"parent_id": "a"}, "c": {"scene_id": "t"}, "d": {}})");
    // a names the scene and b belongs to it through its parent. d names no scene and has no
    // parent, yet it is included; c belongs to another scene and is left out.
    EXPECT_EQ(compact(Json(scene_objects_of(objects, "s"))), R"(["a","b","d"])");
    // The map tells which collection each id comes from, so y is dropped although it is in the
    // set.
    EXPECT_EQ(compact(Json(lua_script_ids_of(IdSet{"x", "y"}, json(R"({"x": "lua_scripts", "y": "objects"})")))), R"(["x"])");
}

}  // namespace
}  // namespace corvalen::domain
