#include <gtest/gtest.h>

#include <string>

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

std::string history_error_text(const DomainError& error) { return error.code + ": " + error.message; }

const Json kHistoryEditor = json(R"({"id": "alice", "role": "gm", "capabilities": ["session_editor", "source_editor"]})");

TEST(History, EntryRecordedAndMarkedThroughUndoAndRedo) {
    DraftSession session(new_draft({{"a", "{}"}}));
    session.send("alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "n"})"));
    const std::string id = session.last_history_id();
    const Json& entry = session.draft()["history"][0];
    EXPECT_EQ(compact(entry),
              R"({"actor":"alice","at":1000000,"changes":[{"after":{"id":"a","kind":"group","name":"n","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}},"before":{"id":"a","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}},"collection":"objects","id":"a","origin_object_ids":null}],"id":")" +
                  id + R"(","undone":false})");
    session.send("alice", command("2", "edit.undo"));
    EXPECT_EQ(session.last_history_id(), id);
    EXPECT_EQ(session.draft()["history"][0]["undone"], true);
    EXPECT_EQ(compact(session.draft()["redo"]), R"({"alice":[")" + id + R"("]})");
    EXPECT_FALSE(session.object("a").contains("name"));
    EXPECT_EQ(session.draft()["entity_revisions"]["object:a"], 2);
    session.send("alice", command("3", "edit.redo"));
    EXPECT_EQ(session.last_history_id(), id);
    EXPECT_EQ(session.draft()["history"][0]["undone"], false);
    EXPECT_EQ(compact(session.draft()["redo"]), R"({"alice":[]})");
    EXPECT_EQ(session.object("a")["name"], "n");
    // Bob has nothing of his own to undo.
    EXPECT_EQ(session.send("bob", command("1", "edit.undo")), "not_found: 戻せる操作がありません");
}

TEST(History, RefusalsOfUndo) {
    const EditingServices services = editing_doubles();
    struct Case {
        const char* changes;
        const char* participant;
        const char* expected;
    };
    const char* gm_without_source = R"({"id": "alice", "role": "gm", "capabilities": []})";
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
        state["leases"]["lease_b"] = json(R"({"holder": "bob", "expires_at": 10, "resource_ids": [{"collection": "lua_scripts", "id": "s1"}]})");
        state["history"].push_back(json(std::string(R"({"id": "edit_1", "actor": "alice", "undone": false, "changes": )") +
                                        c.changes + "}"));
        const Json before = state;
        auto result = apply_history_command(state, "alice", HistoryDirection::Undo,
                                            c.participant ? json(c.participant) : kHistoryEditor, 0, services);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(history_error_text(result.error()), c.expected);
        EXPECT_TRUE(json_equal(state, before));
    }
    Json no_history = Json::object();
    EXPECT_EQ(history_error_text(apply_history_command(no_history, "alice", HistoryDirection::Undo, kHistoryEditor, 0, services).error()),
              "not_found: 編集履歴がありません");
    Json gone = new_draft();
    gone["redo"]["alice"] = json(R"(["edit_gone"])");
    EXPECT_EQ(history_error_text(apply_history_command(gone, "alice", HistoryDirection::Redo, kHistoryEditor, 0, services).error()),
              "not_found: 戻せる操作がありません");
}

TEST(History, UndoOfCreationChecksDeletionRightsAndLeases) {
    DraftSession session(new_draft({{"a", "{}"}}));
    session.send("alice", batch("1", R"({"type": "object.create", "object": {"id": "n", "kind": "group", "parent_id": "a"}})"));
    session.draft()["leases"]["lease_b"] =
        json(R"({"holder": "bob", "expires_at": 2000000, "object_ids": ["a"]})");
    EXPECT_EQ(session.send("alice", command("2", "edit.undo")), "conflict: 他の参加者が物体を操作しています");
    session.draft()["leases"].erase("lease_b");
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
        DraftSession session(new_draft({{"g", "{}"},
                                        {"g1", R"({"parent_id": "g"})"},
                                        {"g2", R"({"parent_id": "g"})"},
                                        {"other", "{}"}}));
        ASSERT_EQ(session.send("alice", batch("1", R"({"type": "object.duplicate", "target_object_id": "g"})"))
                      .substr(0, 18),
                  R"({"draft_revision":)");
        // The copies of g1 and g2, by the parents and names the copy keeps.
        std::string copy_of_g1, copy_of_g2, copy_of_g;
        for (const auto& [id, object] : session.draft()["document"]["objects"].items()) {
            if (id == "g" || id == "g1" || id == "g2" || id == "other" || id == "root") continue;
            if (object["parent_id"] == "root") copy_of_g = id;
        }
        for (const auto& [id, object] : session.draft()["document"]["objects"].items()) {
            if (object["parent_id"] != copy_of_g) continue;
            (copy_of_g1.empty() ? copy_of_g1 : copy_of_g2) = id;
        }
        ASSERT_FALSE(copy_of_g2.empty());
        if (c.lease_on != nullptr) {
            const std::string held = std::string(c.lease_on) == "copy" ? copy_of_g1 : c.lease_on;
            session.draft()["leases"]["lease_b"] =
                json(R"({"holder": "bob", "expires_at": 2000000, "object_ids": [")" + held + R"("]})");
        }
        if (c.item) session.draft()["items"] = json(R"({"item_1": {"object_ids": [")" + copy_of_g2 + R"("]}})");
        const std::string undone = session.send("alice", command("2", "edit.undo"));
        if (c.expected != nullptr) {
            EXPECT_EQ(undone, c.expected);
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
    session.draft()["document"]["scene_presets"] = json(R"({"A": {"order": 0}, "B": {"order": 3}})");
    session.send("alice", batch("1", R"({"type": "scene.upsert", "scene_id": "B", "value": {"order": -5}})"));
    // The document has no initial_scene_id member, so the batch recorded no
    // change of it; only its revision was raised.
    EXPECT_EQ(session.draft()["entity_revisions"]["document:initial_scene_id"], 1);
    session.send("alice", command("2", "edit.undo"));
    EXPECT_EQ(session.draft()["entity_revisions"]["document:initial_scene_id"], 2);
    EXPECT_EQ(session.draft()["entity_revisions"]["scene:B"], 2);
    EXPECT_EQ(compact(session.draft()["document"]["scene_presets"]["B"]), R"({"order":3})");
}

TEST(History, EmptyEntryCanBeUndoneAndRedone) {
    DraftSession session(new_draft({{"a", R"({"name": "x"})"}}));
    session.send("alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "x"})"));
    session.draft()["document"]["feature_declarations"] = json(R"(["stale"])");
    EXPECT_EQ(session.send("alice", command("2", "edit.undo")).substr(0, 20), R"({"draft_revision":2,)");
    EXPECT_EQ(compact(session.draft()["document"]["feature_declarations"]), R"(["object.transform"])");
    EXPECT_EQ(session.send("alice", command("3", "edit.redo")).substr(0, 20), R"({"draft_revision":3,)");
}

}  // namespace
}  // namespace corvalen::domain
