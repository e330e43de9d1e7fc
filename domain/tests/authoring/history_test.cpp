/*
 * Drives undo and redo of draft edits and checks both what they do to the draft and what they
 * answer. Most tests send numbered commands through a DraftSession, then read its history, redo
 * lists, revisions and last acknowledgement; the refusal tests hand a prepared state straight to
 * apply_history_command. A step marks entries in the history rather than removing them, and the
 * redo list of each actor holds the ids that can be put back. The commands of a test build on one
 * another, so their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "corvalen/domain/draft_editing.h"
#include "corvalen/domain/draft_history.h"
#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::batch;
using testing::command;
using testing::compact;
using testing::DraftSession;
using testing::editing_doubles;
using testing::json;
using testing::new_draft;

// Joins code and message in the form that a refused DraftSession::send answers with, so both ways
// of calling are checked against the same kind of text.
std::string history_error_text(const DomainError& error) { return error.code + ": " + error.message; }

// The default participant where apply_history_command is called directly. It holds
// "source_editor", so a refusal in those cases does not come from lacking that capability.
const Json kHistoryEditor = json(R"({"id": "alice", "role": "gm", "capabilities": ["session_editor", "source_editor"]})");

TEST(History, EntryRecordedAndMarkedThroughUndoAndRedo) {
    DraftSession session(new_draft({{"a", "{}"}}));
    session.send("alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "n"})"));
    // The id is made by the session, so it is read back and spliced into the expected texts below.
    const std::string id = session.last_history_id();
    const Json& entry = session.draft()["history"][0];
    // The entry keeps the whole object on both sides of the change. The object had no name at
    // first, so "before" has no name member at all, and the undo must remove the member, not blank
    // it.
    EXPECT_EQ(compact(entry),
              R"({"actor":"alice","at":1000000,"changes":[{"after":{"id":"a","kind":"group","name":"n","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}},"before":{"id":"a","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}},"collection":"objects","id":"a","origin_object_ids":null}],"id":")" +
                  id + R"(","undone":false})");
    session.send("alice", command("2", "edit.undo"));
    EXPECT_EQ(session.last_history_id(), id);
    // The entry stays in place and only its flag turns; its id is listed for redo under the actor
    // who made it.
    EXPECT_EQ(session.draft()["history"][0]["undone"], true);
    EXPECT_EQ(compact(session.draft()["redo"]), R"({"alice":[")" + id + R"("]})");
    EXPECT_FALSE(session.object("a").contains("name"));
    // Revisions count on through an undo instead of winding back: the rename and its undo leave
    // object:a at 2.
    EXPECT_EQ(session.draft()["entity_revisions"]["object:a"], 2);
    session.send("alice", command("3", "edit.redo"));
    EXPECT_EQ(session.last_history_id(), id);
    EXPECT_EQ(session.draft()["history"][0]["undone"], false);
    // The redo uses up the id, but the actor's now empty list stays in the draft.
    EXPECT_EQ(compact(session.draft()["redo"]), R"({"alice":[]})");
    EXPECT_EQ(session.object("a")["name"], "n");
    // Bob has nothing of his own to undo.
    EXPECT_EQ(session.send("bob", command("1", "edit.undo")), "not_found: 戻せる操作がありません");
}

TEST(History, RefusalsOfUndo) {
    const EditingServices services = editing_doubles();
    // The changes are the raw JSON of the entry's change list. A null participant stands for
    // kHistoryEditor.
    struct Case {
        const char* changes;
        const char* participant;
        const char* expected;
    };
    const char* gm_without_source = R"({"id": "alice", "role": "gm", "capabilities": []})";
    // Each entry is built so that one check alone can refuse it. The script's "after" equals what
    // the document holds, so only Bob's lease stands in the way. The first handout has a null
    // "after", matching a document without it, so only the missing right refuses; the second
    // expects {"t": 1} where no handout exists, so it counts as changed since.
    const Case cases[] = {
        {R"([{"id": "x", "before": null, "after": null}])", nullptr, "invalid_command: collectionが必要です"},
        {R"([{"collection": "objects", "before": null, "after": null}])", nullptr, "invalid_command: idが必要です"},
        {R"([{"collection": "chapters", "id": "c", "before": null, "after": null}])", nullptr,
         "not_authorized: 削除された機能の編集履歴は復元できません"},
        {R"([{"collection": "lua_scripts", "id": "s1", "before": null, "after": {"source": ""}}])", nullptr,
         "conflict: 他の編集者が本文を操作しています"},
        {R"([{"collection": "handouts", "id": "h", "before": null, "after": null}])", gm_without_source,
         "not_authorized: 制作ソースの変更権限が失効しています"},
        {R"([{"collection": "handouts", "id": "h", "before": null, "after": {"t": 1}}])", nullptr,
         "conflict: 他の編集が続いているため一括で元へ戻せません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes);
        Json state = new_draft();
        state["document"]["lua_scripts"] = json(R"({"s1": {"source": ""}})");
        // The lease ends at 10 and the command is given 0, so it is still in force. It names its
        // target by collection and id, since a script is not an object.
        state["leases"]["lease_b"] = json(R"({"holder": "bob", "expires_at": 10, "resource_ids": [{"collection": "lua_scripts", "id": "s1"}]})");
        state["history"].push_back(json(std::string(R"({"id": "edit_1", "actor": "alice", "undone": false, "changes": )") +
                                        c.changes + "}"));
        // A full copy, taken after the last preparation, so that the comparison below shows that a
        // refused undo leaves nothing half done.
        const Json before = state;
        auto result = apply_history_command(state, "alice", HistoryDirection::Undo,
                                            c.participant ? json(c.participant) : kHistoryEditor, 0, services);
        // Must stop the test on success, because reading error() of a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(history_error_text(result.error()), c.expected);
        EXPECT_TRUE(json_equal(state, before));
    }
    // A state without any history member has its own message, unlike a draft whose history merely
    // offers nothing to step.
    Json no_history = Json::object();
    EXPECT_EQ(history_error_text(apply_history_command(no_history, "alice", HistoryDirection::Undo, kHistoryEditor, 0, services).error()),
              "not_found: 編集履歴がありません");
    // The redo list names an entry that the history no longer holds. The stale id is answered as
    // not found.
    Json gone = new_draft();
    gone["redo"]["alice"] = json(R"(["edit_gone"])");
    EXPECT_EQ(history_error_text(apply_history_command(gone, "alice", HistoryDirection::Redo, kHistoryEditor, 0, services).error()),
              "not_found: 戻せる操作がありません");
}

TEST(History, UndoOfCreationChecksDeletionRightsAndLeases) {
    DraftSession session(new_draft({{"a", "{}"}}));
    session.send("alice", batch("1", R"({"type": "object.create", "object": {"id": "n", "kind": "group", "parent_id": "a"}})"));
    // Undoing the creation means deleting "n", and a lease on its parent "a" is enough to refuse
    // that. The session's clock shows 1000000 in the recorded "at" of the first test, so an expiry
    // of 2000000 is still ahead.
    session.draft()["leases"]["lease_b"] =
        json(R"({"holder": "bob", "expires_at": 2000000, "object_ids": ["a"]})");
    EXPECT_EQ(session.send("alice", command("2", "edit.undo")), "conflict: 他の参加者が物体を操作しています");
    session.draft()["leases"].erase("lease_b");
    // The refused command's id "2" can be sent again and is carried out this time. The 18
    // characters compared are just the opening of a success answer, up to the colon, so the
    // revision number is left out.
    EXPECT_EQ(session.send("alice", command("2", "edit.undo")).substr(0, 18), R"({"draft_revision":)");
    EXPECT_TRUE(session.object("n").is_null());
}

// An undo of a copy checks each copied object's subtree, from one index of
// the document made for all of its changes: what another editor holds or
// an item stores within the copy still refuses it, and a lease elsewhere
// does not.
TEST(History, UndoOfACopyChecksEachCopiedSubtreeForLeasesAndItems) {
    struct Case {
        const char* label;
        const char* lease_on;  // "copy": the copy of "g1"; else an object id; null: no lease
        bool item;             // the copy of "g2" stored in an item
        const char* expected;  // the undo's refusal; null: it goes through
    };
    const Case cases[] = {
        {"a lease on a copied child", "copy", false, "conflict: 他の参加者が物体を操作しています"},
        {"a lease on the original", "g1", false, nullptr},
        {"a lease on another object", "other", false, nullptr},
        {"a copied child stored as an item", nullptr, true, "not_authorized: 収納中のアイテムです。先に取り出してください"},
        {"nothing held", nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // "g" with its two children is what gets copied; "other" lies outside both the original
        // and the copy, for the lease that must not matter.
        DraftSession session(new_draft({{"g", "{}"},
                                        {"g1", R"({"parent_id": "g"})"},
                                        {"g2", R"({"parent_id": "g"})"},
                                        {"other", "{}"}}));
        ASSERT_EQ(session.send("alice", batch("1", R"({"type": "object.duplicate", "target_object_id": "g"})"))
                      .substr(0, 18),
                  R"({"draft_revision":)");
        // The copies of g1 and g2, by the parents and names the copy keeps.
        std::string copy_of_g1, copy_of_g2, copy_of_g;
        // The copies have generated ids, so they are found by position: the one object under the
        // root that the fixture did not name is the copy of "g".
        for (const auto& [id, object] : session.draft()["document"]["objects"].items()) {
            if (id == "g" || id == "g1" || id == "g2" || id == "other" || id == "root") continue;
            if (object["parent_id"] == "root") copy_of_g = id;
        }
        // A second pass is needed because a child may be listed before its parent's id is known.
        // The first child found goes to copy_of_g1 and the next to copy_of_g2; which is which does
        // not matter, as the two originals differ only in id.
        for (const auto& [id, object] : session.draft()["document"]["objects"].items()) {
            if (object["parent_id"] != copy_of_g) continue;
            (copy_of_g1.empty() ? copy_of_g1 : copy_of_g2) = id;
        }
        // copy_of_g2 is filled only once copy_of_g1 is, so this one check covers both children.
        ASSERT_FALSE(copy_of_g2.empty());
        if (c.lease_on != nullptr) {
            const std::string held = std::string(c.lease_on) == "copy" ? copy_of_g1 : c.lease_on;
            session.draft()["leases"]["lease_b"] =
                json(R"({"holder": "bob", "expires_at": 2000000, "object_ids": [")" + held + R"("]})");
        }
        // The item is written straight into the draft, which records no history entry, so the copy
        // remains the newest edit to undo.
        if (c.item) session.draft()["items"] = json(R"({"item_1": {"object_ids": [")" + copy_of_g2 + R"("]}})");
        const std::string undone = session.send("alice", command("2", "edit.undo"));
        if (c.expected != nullptr) {
            EXPECT_EQ(undone, c.expected);
            // The refusal concerns one child, yet the whole copy must stay.
            EXPECT_FALSE(session.object(copy_of_g1).is_null());
        } else {
            EXPECT_EQ(undone.substr(0, 18), R"({"draft_revision":)");
            EXPECT_TRUE(session.object(copy_of_g).is_null());
            EXPECT_TRUE(session.object(copy_of_g2).is_null());
        }
    }
}

TEST(History, FirstSceneChangeByUndoRaisesInitialSceneRevision) {
    DraftSession session(new_draft());
    // Written past the command path, so the presets carry no revisions and no history of their
    // own. "A" with order 0 comes before "B" with order 3.
    session.draft()["document"]["scene_presets"] = json(R"({"A": {"order": 0}, "B": {"order": 3}})");
    // Order -5 moves "B" ahead of "A", which changes the first scene.
    session.send("alice", batch("1", R"({"type": "scene.upsert", "scene_id": "B", "value": {"order": -5}})"));
    // The document has no initial_scene_id member, so the batch recorded no
    // change of it; only its revision was raised.
    EXPECT_EQ(session.draft()["entity_revisions"]["document:initial_scene_id"], 1);
    session.send("alice", command("2", "edit.undo"));
    // The entry holds no change of the initial scene, so the undo has to notice by itself that the
    // first scene went from "B" back to "A" and raise the revision again, from 1 to 2.
    EXPECT_EQ(session.draft()["entity_revisions"]["document:initial_scene_id"], 2);
    EXPECT_EQ(session.draft()["entity_revisions"]["scene:B"], 2);
    EXPECT_EQ(compact(session.draft()["document"]["scene_presets"]["B"]), R"({"order":3})");
}

TEST(History, EmptyEntryCanBeUndoneAndRedone) {
    DraftSession session(new_draft({{"a", R"({"name": "x"})"}}));
    // The object already bears this name, so the batch is accepted and recorded with nothing
    // changed.
    session.send("alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "x"})"));
    // A wrong value put in by hand shows that a step derives the declarations from the document
    // again, even when its entry changes nothing.
    session.draft()["document"]["feature_declarations"] = json(R"(["stale"])");
    // The 20 characters take in the revision and the comma after it, so 2 cannot be confused with
    // 20. The empty step still raises the draft revision, and the redo raises it to 3.
    EXPECT_EQ(session.send("alice", command("2", "edit.undo")).substr(0, 20), R"({"draft_revision":2,)");
    EXPECT_EQ(compact(session.draft()["document"]["feature_declarations"]), R"(["object.transform"])");
    EXPECT_EQ(session.send("alice", command("3", "edit.redo")).substr(0, 20), R"({"draft_revision":3,)");
}


// What an undo or a redo answers besides the entry's id: the kind of the
// edit it stepped and the entities it changed, named as the document now
// holds them, so that a caller who did not make the edit learns what it
// took back.
TEST(History, AStepSaysWhichEditItTookBack) {
    struct Case {
        const char* name;
        // One or more operations as JSON text, parted by commas; batch() receives them without the
        // enclosing brackets.
        std::string operations;
        const char* step;      // "edit.undo" or "edit.redo" (after an undo)
        const char* expected;  // the answer's result without its ids
    };
    // Names come from the document after the step: the same rename answers 樽 when undone and 酒樽
    // when redone. An undone creation has left the document, so its name comes from the state it
    // had. An object without a name, such as "b", is listed without that member, and operations of
    // different kinds are summed up as "edit.batch".
    const std::vector<Case> cases = {
        {"a rename, named as undone", R"({"type": "object.rename", "target_object_id": "a", "name": "酒樽"})", "edit.undo",
         R"({"edit":"object.rename","entities":[{"collection":"objects","id":"a","name":"樽"}],"entity_count":1})"},
        {"a rename, named as redone", R"({"type": "object.rename", "target_object_id": "a", "name": "酒樽"})", "edit.redo",
         R"({"edit":"object.rename","entities":[{"collection":"objects","id":"a","name":"酒樽"}],"entity_count":1})"},
        {"a move", std::string(R"({"type": "object.set_transform", "target_object_id": "a", "transform": )") +
                        R"({"position": [1, 0, 0], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})",
         "edit.undo", R"({"edit":"object.set_transform","entities":[{"collection":"objects","id":"a","name":"樽"}],"entity_count":1})"},
        {"a creation, named as it was", R"({"type": "object.create", "object": {"id": "n", "kind": "group", "name": "灯"}})",
         "edit.undo", R"({"edit":"object.create","entities":[{"collection":"objects","id":"n","name":"灯"}],"entity_count":1})"},
        {"a deletion", R"({"type": "object.delete", "target_object_id": "a"})", "edit.undo",
         R"({"edit":"object.delete","entities":[{"collection":"objects","id":"a","name":"樽"}],"entity_count":1})"},
        {"a new parent", R"({"type": "object.reparent", "target_object_id": "a", "parent_id": "b"})", "edit.undo",
         R"({"edit":"object.reparent","entities":[{"collection":"objects","id":"a","name":"樽"}],"entity_count":1})"},
        {"a component", R"({"type": "object.set_component", "target_object_id": "a", "component": "light", "value": {"k": 1}})",
         "edit.undo", R"({"edit":"object.set_component","entities":[{"collection":"objects","id":"a","name":"樽"}],"entity_count":1})"},
        {"a handout, by its title",
         R"({"type": "handout.upsert", "handout_id": "h", "value": {"title": "地図", "body": ""}})", "edit.undo",
         R"({"edit":"collection.upsert","entities":[{"collection":"handouts","id":"h","name":"地図"}],"entity_count":1})"},
        {"edits of several kinds",
         R"({"type": "object.rename", "target_object_id": "a", "name": "酒樽"}, {"type": "object.delete", "target_object_id": "b"})",
         "edit.undo",
         R"({"edit":"edit.batch","entities":[{"collection":"objects","id":"a","name":"樽"},{"collection":"objects","id":"b"}],"entity_count":2})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DraftSession session(new_draft({{"a", R"({"name": "樽"})"}, {"b", "{}"}}));
        // A success answer is a JSON object, while a refusal starts with its code, so two
        // characters tell them apart.
        ASSERT_EQ(session.send("alice", batch("1", c.operations)).substr(0, 2), R"({")");
        ASSERT_EQ(session.send("alice", command("2", "edit.undo")).substr(0, 2), R"({")");
        // The undo above runs for each case; a redo case adds a third command, and the
        // acknowledgement read below is then that of the redo.
        if (std::string_view(c.step) == "edit.redo") {
            ASSERT_EQ(session.send("alice", command("3", "edit.redo")).substr(0, 2), R"({")");
        }
        // A copy, since the generated ids are erased from it before the comparison. An edit
        // outside an act steps alone, so its history_ids holds just its history_id.
        Json result = session.last_ack()["result"];
        EXPECT_EQ(result["history_ids"], Json::array({result["history_id"]}));
        result.erase("history_id");
        result.erase("history_ids");
        EXPECT_EQ(compact(result), c.expected);
    }
}

// The answer names what the edit was about: a deleted shelf before its
// boxes, and a copy without the siblings it moved along.
TEST(History, AStepNamesTheEditsOwnEntitiesFirst) {
    // By id the boxes sort before the shelf, so a list merely in id order would fail the check on
    // the first entity.
    DraftSession session(new_draft({{"box1", R"({"name": "箱", "parent_id": "shelf", "order": 0})"},
                                    {"box2", R"({"name": "箱", "parent_id": "shelf", "order": 1})"},
                                    {"shelf", R"({"name": "棚"})"}}));
    session.send("alice", batch("1", R"({"type": "object.delete", "target_object_id": "shelf"})"));
    session.send("alice", command("2", "edit.undo"));
    EXPECT_EQ(compact(session.last_ack()["result"]["entities"][0]), R"({"collection":"objects","id":"shelf","name":"棚"})");
    EXPECT_EQ(session.last_ack()["result"]["entity_count"], 3);
    EXPECT_EQ(session.last_ack()["result"]["edit"], "object.delete");

    // The copy takes order 1 and box2 moves from 1 to 2 under the same parent to make room. That
    // shift must not count: the step answers one entity and "object.create", where two kinds of
    // operation would otherwise give "edit.batch".
    session.send("alice",
                 batch("3", R"({"type": "object.create", "object": {"id": "copy", "kind": "group", "name": "箱", "parent_id": "shelf", "order": 1}},)"
                            R"({"type": "object.reparent", "target_object_id": "box2", "parent_id": "shelf", "order": 2})"));
    session.send("alice", command("4", "edit.undo"));
    // A reference into the last acknowledgement, so it is read only before the next send.
    const Json& copy_undone = session.last_ack()["result"];
    EXPECT_EQ(compact(copy_undone["entities"]), R"([{"collection":"objects","id":"copy","name":"箱"}])");
    EXPECT_EQ(copy_undone["entity_count"], 1);
    EXPECT_EQ(copy_undone["edit"], "object.create");

    // A move among siblings alone is what it was about.
    session.send("alice", batch("5", R"({"type": "object.reparent", "target_object_id": "box2", "parent_id": "shelf", "order": 5})"));
    session.send("alice", command("6", "edit.undo"));
    EXPECT_EQ(compact(session.last_ack()["result"]["entities"]), R"([{"collection":"objects","id":"box2","name":"箱"}])");
    EXPECT_EQ(session.last_ack()["result"]["edit"], "object.reparent");
}

// An insert of many objects is named by its first ones and counted whole.
TEST(History, AStepNamesItsFirstEntitiesAndCountsThemAll) {
    DraftSession session(new_draft());
    std::string operations;
    for (int k = 0; k < 70; ++k) {
        if (k > 0) operations += ",";
        // Numbering from 100 gives n100 to n169, all of equal length, so order by text and order
        // by number agree and n100 is the first either way.
        operations += R"({"type": "object.create", "object": {"id": "n)" + std::to_string(100 + k) + R"(", "kind": "group"}})";
    }
    session.send("alice", batch("1", operations));
    session.send("alice", command("2", "edit.undo"));
    const Json& result = session.last_ack()["result"];
    EXPECT_EQ(result["edit"], "object.create");
    EXPECT_EQ(result["entity_count"], 70);
    // The list is cut at kNamedEntities while the count stays at 70, so this works only while that
    // limit is no more than 70. It stops the test on a mismatch, before the first entry is read.
    ASSERT_EQ(result["entities"].size(), kNamedEntities);
    EXPECT_EQ(compact(result["entities"][0]), R"({"collection":"objects","id":"n100"})");
}

// The batches of one act step together, however the act ended: an undo
// takes back every batch of it still in force (an edit made between its
// batches stays), a redo puts them all back, oldest first.
TEST(History, TheBatchesOfOneActStepTogether) {
    // Like batch(), but with an act_id beside the operations. Batches with the same act_id belong
    // together even when other edits lie between them.
    const auto act_batch = [](const char* id, const std::string& operations) {
        return command(id, "edit.batch", std::string(R"({"act_id": "act_1", "operations": [)") + operations + "]}");
    };
    DraftSession session(new_draft());
    session.send("alice", act_batch("1", R"({"type": "object.create", "object": {"id": "n1", "kind": "group", "name": "甲板"}})"));
    const std::string first = session.last_history_id();
    session.send("alice", batch("2", R"({"type": "object.create", "object": {"id": "m", "kind": "group"}})"));
    const std::string between = session.last_history_id();
    // "n2" is placed under "n1" from the first batch, so the order within a step matters: the
    // child must go before its parent on undo and return after it on redo.
    session.send("alice", act_batch("3", R"({"type": "object.create", "object": {"id": "n2", "kind": "group", "parent_id": "n1"}})"));
    const std::string last = session.last_history_id();
    EXPECT_EQ(session.draft()["history"][0]["act_id"], "act_1");
    EXPECT_FALSE(session.draft()["history"][1].contains("act_id"));

    session.send("alice", command("4", "edit.undo"));
    const Json undone = session.last_ack()["result"];
    // history_id names the newest entry of the step, while history_ids lists all of them in the
    // order they were taken back, newest first.
    EXPECT_EQ(undone["history_id"], last);
    EXPECT_EQ(undone["history_ids"], Json::array({last, first}));
    EXPECT_EQ(undone["act_id"], "act_1");
    // The entities are listed in the opposite order to history_ids here: "n1" comes first although
    // its batch was undone last.
    EXPECT_EQ(compact(undone["entities"]),
              R"([{"collection":"objects","id":"n1","name":"甲板"},{"collection":"objects","id":"n2"}])");
    EXPECT_TRUE(session.object("n1").is_null());
    EXPECT_TRUE(session.object("n2").is_null());
    EXPECT_FALSE(session.object("m").is_null());
    // Three batches and one undo make 4: taking back two entries is a single revision.
    EXPECT_EQ(session.draft()["draft_revision"], 4);

    // With the act undone, the batch made between its parts is the newest edit still in force and
    // steps by itself.
    session.send("alice", command("5", "edit.undo"));
    EXPECT_EQ(session.last_ack()["result"]["history_ids"], Json::array({between}));
    // Redo runs backwards through the undos: the one taken back last returns first, then the act
    // as a whole.
    session.send("alice", command("6", "edit.redo"));
    EXPECT_EQ(session.last_ack()["result"]["history_ids"], Json::array({between}));
    session.send("alice", command("7", "edit.redo"));
    EXPECT_EQ(session.last_ack()["result"]["history_ids"], Json::array({first, last}));
    EXPECT_EQ(session.object("n2")["parent_id"], "n1");
    EXPECT_EQ(session.send("alice", command("8", "edit.redo")), "not_found: やり直す操作がありません");

    // One batch of the act changed since by another editor: the whole step
    // is refused and nothing of it is taken back.
    session.send("bob", batch("1", R"({"type": "object.rename", "target_object_id": "n1", "name": "船首"})"));
    // Copied rather than referenced, so that it keeps the draft as it was before the refused undo.
    const Json before = session.draft();
    EXPECT_EQ(session.send("alice", command("9", "edit.undo")), "conflict: 他の編集が続いているため一括で元へ戻せません");
    EXPECT_TRUE(json_equal(session.draft(), before));
}

TEST(History, AnActIdIsAShortText) {
    // Raw JSON values, put into the command unquoted: an empty string, a number and a valid text.
    // The first two get the same refusal.
    for (const char* act : {R"("")", "7", R"("x")"}) {
        SCOPED_TRACE(act);
        DraftSession session(new_draft());
        const std::string answer = session.send(
            "alice", command("1", "edit.batch",
                             std::string(R"({"act_id": )") + act +
                                 R"(, "operations": [{"type": "object.create", "object": {"id": "n", "kind": "group"}}]})"));
        if (std::string_view(act) == R"("x")") {
            EXPECT_EQ(answer.substr(0, 2), R"({")");
        } else {
            EXPECT_EQ(answer, "invalid_command: act_idは1〜160バイトの文字列で指定してください");
        }
    }
    DraftSession session(new_draft());
    // The letter is one byte in UTF-8, so the length in characters equals the length in bytes that
    // the limit counts.
    const std::string longest(kMaxActIdBytes, 'a');
    const auto with_act = [](const std::string& act) {
        return command("1", "edit.batch",
                       R"({"act_id": ")" + act + R"(", "operations": [{"type": "object.create", "object": {"id": "n", "kind": "group"}}]})");
    };
    // Tries both sides of the limit the message gives: 161 bytes are refused and 160 pass. The
    // refused command changed nothing and left its id free, so the second one can use the same id
    // and create the same object.
    EXPECT_EQ(session.send("alice", with_act(longest + "a")), "invalid_command: act_idは1〜160バイトの文字列で指定してください");
    EXPECT_EQ(session.send("alice", with_act(longest)).substr(0, 2), R"({")");
}

}  // namespace
}  // namespace corvalen::domain
