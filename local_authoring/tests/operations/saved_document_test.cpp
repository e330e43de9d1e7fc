/*
 * Checks the two steps of saving a document into a draft. diff_document_entities compares the old
 * and new documents and lists the changed entities, and apply_saved_document_to_draft writes the
 * new document into the draft record using that list. The list decides which entity revisions rise
 * and, for an existing draft, whether the start scene is worked out anew, so most tests of the
 * second step pass it the result of the first.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/project_operations.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;

// s1 has the lowest order, so it is the first scene as well as the stored start scene. Tests that
// delete or reorder scenes depend on that.
const Json kBase = json_text(R"({
  "schema_version": "1.0.0", "root_object_id": "root", "initial_scene_id": "s1",
  "asset_refs": {"a1": {}},
  "objects": {"root": {"id": "root", "kind": "group", "order": 1}, "cube": {"id": "cube", "kind": "mesh"}},
  "scene_presets": {"s1": {"name": "一", "order": 0}, "s2": {"name": "二", "order": 1}},
  "handouts": {"h1": {"title": "x"}}
})");

// Takes the document by value, so kBase stays as it is and calls can be nested. Assigning through
// the pointer also adds a member that is not there yet.
Json with(Json document, const Json::json_pointer& at, Json value) {
    document[at] = std::move(value);
    return document;
}

// Erases by key in the parent, which has to be an object already present. For a top-level member
// the parent pointer is empty and means the whole document.
Json without(Json document, const Json::json_pointer& at) {
    document[at.parent_pointer()].erase(at.back());
    return document;
}

// Flattens the changes in the order they were returned, so the comparisons below fix the order as
// well as the content.
std::vector<std::string> keys(const std::vector<EntityChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.collection + "/" + c.kind + ":" + c.id);
    return out;
}

TEST(DiffDocumentEntities, ChangedEntitiesByCase) {
    using Keys = std::vector<std::string>;
    struct Case {
        const char* name;
        Json after;
        Keys expected;
    };
    // The JSON library's own comparison holds 1 and 1.0 equal, but the diff has to report them as
    // a change. An entry that is null counts as absent, so adding `c1` as null changes nothing. A
    // collection that is not a map counts as empty, so h1 is reported as deleted. The start-scene
    // entry depends on which scene comes first, not on the stored initial_scene_id: setting that
    // to s2 gives no change, while orders 2 and 0 put s2 ahead of s1 and do.
    const Case cases[] = {
        {"unchanged", kBase, {}},
        {"root and asset refs", with(with(kBase, "/root_object_id"_json_pointer, "cube"), "/asset_refs/a2"_json_pointer,
                                     Json::object()), {}},
        {"initial_scene_id alone", with(kBase, "/initial_scene_id"_json_pointer, "s2"), {}},
        {"1 becomes 1.0", with(kBase, "/objects/root/order"_json_pointer, 1.0), {"objects/object:root"}},
        {"missing becomes null", with(kBase, "/cutins"_json_pointer, json_text(R"({"c1": null})")), {}},
        {"new handout and object", with(with(kBase, "/handouts/h0"_json_pointer, Json::object()),
                                        "/objects/a"_json_pointer, Json::object()),
         {"objects/object:a", "handouts/handout:h0"}},
        {"deleted second scene", without(kBase, "/scene_presets/s2"_json_pointer), {"scene_presets/scene:s2"}},
        {"deleted first scene", without(kBase, "/scene_presets/s1"_json_pointer),
         {"document/document:initial_scene_id", "scene_presets/scene:s1"}},
        {"reordered scenes",
         with(with(kBase, "/scene_presets/s1/order"_json_pointer, 2), "/scene_presets/s2/order"_json_pointer, 0),
         {"document/document:initial_scene_id", "scene_presets/scene:s1", "scene_presets/scene:s2"}},
        {"every kind", with(with(with(with(with(kBase, "/automations"_json_pointer, json_text(R"({"au": 1})")),
                                                "/lua_scripts"_json_pointer, json_text(R"({"l": 1})")),
                                           "/cutins"_json_pointer, json_text(R"({"c": 1})")),
                                      "/character_templates"_json_pointer, json_text(R"({"t": 1})")),
                                 "/handouts"_json_pointer, "not a map"),
         {"handouts/handout:h1", "automations/automation:au", "lua_scripts/lua:l", "cutins/cutin:c",
          "character_templates/character_template:t"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys(diff_document_entities(kBase, c.after)), c.expected) << c.name;
    }
    // No scenes on either side is no start-scene change; scenes appearing is.
    EXPECT_EQ(keys(diff_document_entities(Json::object(), json_text(R"({"scene_presets": {}})"))), Keys{});
    EXPECT_EQ(keys(diff_document_entities(Json::object(), json_text(R"({"scene_presets": {"s": {}}})"))),
              (Keys{"document/document:initial_scene_id", "scene_presets/scene:s"}));
    // Equal orders: the smaller id is first.
    EXPECT_EQ(keys(diff_document_entities(json_text(R"({"scene_presets": {"b": {}, "c": {}}})"),
                                          json_text(R"({"scene_presets": {"a": {"order": "9"}, "b": {}, "c": {}}})"))),
              (Keys{"document/document:initial_scene_id", "scene_presets/scene:a"}));
}

// Built anew on each call because the tests change it. The revision "x" stands for an unreadable
// number, and the null document makes sure that a document found later came from the save.
Json existing_record() {
    return json_text(R"({"id": "d", "draft_revision": 4, "history": [{"id": "h"}], "redo": {"local-author": ["h"]},
      "entity_revisions": {"object:cube": 2, "scene:s1": "x"}, "leases": {"t": {}}, "name": "下書き",
      "document": null})");
}

TEST(ApplySavedDocument, UpdateRaisesRevisionsAndDropsHistory) {
    Json record = existing_record();
    const Json after = with(without(kBase, "/scene_presets/s1"_json_pointer), "/objects/cube/name"_json_pointer, "箱");
    // The list holds the cube, the deleted s1 and the start scene, since the first scene is now
    // s2.
    const auto changes = diff_document_entities(kBase, after);
    apply_saved_document_to_draft(record, after, changes, NewDraft::No);
    EXPECT_EQ(record["draft_revision"], 5);
    EXPECT_EQ(record["history"], Json::array());
    EXPECT_EQ(record["redo"], Json::object());
    EXPECT_EQ(record["leases"], json_text(R"({"t": {}})"));
    EXPECT_EQ(record["name"], "下書き");
    // The cube goes from 2 to 3. The start scene had no revision and the "x" of s1 is no number,
    // so both count from 0 and become 1. A deleted scene still keeps a revision.
    EXPECT_EQ(record["entity_revisions"],
              json_text(R"({"document:initial_scene_id": 1, "object:cube": 3, "scene:s1": 1})"));
    // The start scene follows the scene order once the first scene changed.
    EXPECT_EQ(record["document"]["initial_scene_id"], "s2");
    // `after` still names the deleted s1 as start scene, so that member is left out on both sides;
    // the rest must be stored as sent.
    EXPECT_EQ(without(record["document"], "/initial_scene_id"_json_pointer),
              without(after, "/initial_scene_id"_json_pointer));
}

// With an empty change list the draft revision still rises and the history is still cleared. The
// unreadable "bad" counts as 0 and becomes 1, and the missing revision map is created empty.
TEST(ApplySavedDocument, UnchangedDocumentStillCountsAsASave) {
    Json record = existing_record();
    record["draft_revision"] = "bad";
    record.erase("entity_revisions");
    apply_saved_document_to_draft(record, kBase, {}, NewDraft::No);
    EXPECT_EQ(record["draft_revision"], 1);
    EXPECT_EQ(record["entity_revisions"], Json::object());
    EXPECT_EQ(record["history"], Json::array());
}

// s2 is not the first scene, but the diff reports no start-scene change for this edit, so the
// author's choice is kept.
TEST(ApplySavedDocument, InitialSceneStoredAsSentWithoutStartSceneChange) {
    Json record = existing_record();
    const Json after = with(kBase, "/initial_scene_id"_json_pointer, "s2");
    apply_saved_document_to_draft(record, after, diff_document_entities(kBase, after), NewDraft::No);
    EXPECT_EQ(record["document"]["initial_scene_id"], "s2");
}

// The first scene goes from s1 to none, which counts as a start-scene change, and there is no
// scene left to name.
TEST(ApplySavedDocument, LastSceneDeletedSetsNullStartScene) {
    Json record = existing_record();
    const Json after = with(kBase, "/scene_presets"_json_pointer, Json::object());
    apply_saved_document_to_draft(record, after, diff_document_entities(kBase, after), NewDraft::No);
    EXPECT_TRUE(record["document"]["initial_scene_id"].is_null());
}

// For a new draft the start scene is set to the first scene even with an empty change list, so the
// s2 that was sent becomes s1. Revisions, history and entity revisions stay untouched.
TEST(ApplySavedDocument, NewDraftKeepsItsRevisionsAndGetsTheFirstScene) {
    Json record = existing_record();
    apply_saved_document_to_draft(record, with(kBase, "/initial_scene_id"_json_pointer, "s2"), {}, NewDraft::Yes);
    EXPECT_EQ(record["document"]["initial_scene_id"], "s1");
    EXPECT_EQ(record["draft_revision"], 4);
    EXPECT_EQ(record["history"], json_text(R"([{"id": "h"}])"));
    EXPECT_EQ(record["entity_revisions"], existing_record()["entity_revisions"]);

    // The first scene replaces a start scene the document already has; it is not added to a
    // document without one.
    Json plain = existing_record();
    apply_saved_document_to_draft(plain, without(kBase, "/initial_scene_id"_json_pointer), {}, NewDraft::Yes);
    EXPECT_FALSE(plain["document"].contains("initial_scene_id"));
}

// An array cannot hold revisions by key, so a new map takes its place and both entities start at
// 1. The keys join kind and id and leave out the collection.
TEST(ApplySavedDocument, RevisionMapOfAnotherShapeIsReplaced) {
    Json record = existing_record();
    record["entity_revisions"] = Json::array();
    apply_saved_document_to_draft(record, kBase, {{"a", "objects", "object"}, {"b", "objects", "object"}},
                                  NewDraft::No);
    EXPECT_EQ(record["entity_revisions"], json_text(R"({"object:a": 1, "object:b": 1})"));
}

}  // namespace
}  // namespace corvalen::local_authoring
