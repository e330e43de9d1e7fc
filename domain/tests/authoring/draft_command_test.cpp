/*
 * Sends JSON commands to a draft through DraftSession and compares each reply, acknowledgement or
 * refusal, with exact text. One test runs a table of sequences, each on a fresh draft with objects
 * a, b and c, where c sits under b; the other tests prepare state by hand, such as dead leases or
 * a document that fails its check. The session keeps the draft and the clock from one send to the
 * next, so the revision a step expects depends on the steps before it. Replies that hold random
 * ids go through masked before they are compared.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::batch;
using testing::command;
using testing::compact;
using testing::DraftSession;
using testing::json;
using testing::new_draft;

// Random ids written as "{prefix}_*".
std::string masked(std::string text) {
    // Compiled once and kept, since it is used for every step. The underscore and 32 hex digits
    // must follow the prefix, so member names such as entity_count or object_ids and hand-written
    // ids such as lease_old pass through unchanged.
    static const std::regex random_id("(edit|object|lease|entity)_[0-9a-f]{32}");
    // $1 keeps the prefix, so the text still shows which sort of id stood there: lease_ with its
    // 32 digits becomes lease_*. Different ids become equal here, so masked text cannot prove that
    // an undo names the same history entry as the edit before it.
    return std::regex_replace(text, random_id, "$1_*");
}

// One command and the whole reply it must give. The revision in the reply holds just for the
// step's place in its sequence, so inserting or moving a step means renumbering the ones after it.
struct Step {
    // Passed to send as the acting participant. new_draft makes alice the owner and lists bob as
    // an editor; mallory is neither, which is why her batch is refused.
    const char* actor;
    // The full command text, which send parses as JSON. Steps that test a missing member or a
    // precondition spell it out by hand, because command() writes a fixed set of three members.
    std::string command;
    std::string expected;  // masked ack, or "code: message"
};

// A named run of steps on one draft. The last two fields may be left out, as in
// redo_after_new_edit_finds_nothing, and then the replies alone are checked.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
    // Checked after the last step: compact JSON of draft.document.objects[id].
    const char* object_id = nullptr;
    // Must be given whenever object_id is, because the test then compares it as a C string, which
    // may not be null.
    const char* object_after = nullptr;
};

// Moves a from the 0, 0, 0 that new_draft gives it to 1, 2, 3, so that a later undo shows in the
// position. It is a std::string so that tests can join it to raw literals with +.
const std::string kSetA =
    R"({"type": "object.set_transform", "target_object_id": "a", "transform": {"position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}})";

// Accepted edits, undos and redos each raise draft_revision by one, while a lease.acquire reports
// it unchanged at 0. Operation ids count per actor, so alice and bob may both send "1". A repeated
// id with the same command returns the first acknowledgement without a new edit: after alice's
// replay at revision 1, bob's batch gets 2. A refused command leaves its id free, which is why
// refusals_before_anything can send "1" again and again with different commands and meets no
// operation_mismatch.
std::vector<Sequence> sequences() {
    // In another_editors_later_change_blocks_undo, alice moves a (revision 1) and bob renames it
    // (2). Her undo is refused while his edit stands on top; once bob has undone his (3), hers
    // goes through (4). In conflicting_lease bob holds b, and that also blocks a rename or a lease
    // of its child c until alice sends force_release. In stale_precondition the revision is that
    // of the object, not of the draft: it is 0 before the first edit of a and 1 after it.
    return {
        {"create_then_undo_then_redo",
         {
             {"alice", batch("1", R"({"type": "object.create", "object": {"id": "n", "kind": "group"}})"),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["n"],"history_id":"edit_*"}})"},
             {"alice", command("2", "edit.undo"), R"({"draft_revision":2,"operation_id":"2","result":{"edit":"object.create","entities":[{"collection":"objects","id":"n"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
             {"alice", command("3", "edit.redo"), R"({"draft_revision":3,"operation_id":"3","result":{"edit":"object.create","entities":[{"collection":"objects","id":"n"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
         },
         "n",
         R"({"id":"n","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"transform_rename_reparent",
         {
             {"alice", batch("1", kSetA),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", batch("2", R"({"type": "object.rename", "target_object_id": "a", "name": "Lamp"})"),
              R"({"draft_revision":2,"operation_id":"2","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", batch("3", R"({"type": "object.reparent", "target_object_id": "a", "parent_id": "b", "order": 2})"),
              R"({"draft_revision":3,"operation_id":"3","result":{"changed":["a"],"history_id":"edit_*"}})"},
         },
         "a",
         R"({"id":"a","kind":"group","name":"Lamp","order":2,"parent_id":"b","transform":{"position":[1,2,3],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"delete_subtree_and_undo",
         {
             {"alice", batch("1", R"({"type": "object.delete", "target_object_id": "b"})"),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["b","c"],"history_id":"edit_*"}})"},
             {"alice", command("2", "edit.undo"), R"({"draft_revision":2,"operation_id":"2","result":{"edit":"object.delete","entities":[{"collection":"objects","id":"b"},{"collection":"objects","id":"c"}],"entity_count":2,"history_id":"edit_*","history_ids":["edit_*"]}})"},
         },
         "c",
         R"({"id":"c","kind":"group","parent_id":"b","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"undo_twice_then_nothing_left",
         {
             {"alice", batch("1", kSetA), R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", batch("2", R"({"type": "object.rename", "target_object_id": "a", "name": "x"})"),
              R"({"draft_revision":2,"operation_id":"2","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", command("3", "edit.undo"), R"({"draft_revision":3,"operation_id":"3","result":{"edit":"object.rename","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
             {"alice", command("4", "edit.undo"), R"({"draft_revision":4,"operation_id":"4","result":{"edit":"object.set_transform","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
             {"alice", command("5", "edit.undo"), "not_found: 戻せる操作がありません"},
         },
         "a",
         R"({"id":"a","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"redo_after_new_edit_finds_nothing",
         {
             {"alice", batch("1", kSetA), R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", command("2", "edit.undo"), R"({"draft_revision":2,"operation_id":"2","result":{"edit":"object.set_transform","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
             {"alice", batch("3", R"({"type": "object.rename", "target_object_id": "b", "name": "x"})"),
              R"({"draft_revision":3,"operation_id":"3","result":{"changed":["b"],"history_id":"edit_*"}})"},
             {"alice", command("4", "edit.redo"), "not_found: やり直す操作がありません"},
         }},
        {"another_editors_later_change_blocks_undo",
         {
             {"alice", batch("1", kSetA), R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"bob", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "Bob's"})"),
              R"({"draft_revision":2,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", command("2", "edit.undo"), "conflict: 他の編集が続いているため一括で元へ戻せません"},
             {"bob", command("2", "edit.undo"), R"({"draft_revision":3,"operation_id":"2","result":{"edit":"object.rename","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
             {"alice", command("3", "edit.undo"), R"({"draft_revision":4,"operation_id":"3","result":{"edit":"object.set_transform","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})"},
         },
         "a",
         R"({"id":"a","kind":"group","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"conflicting_lease",
         {
             {"bob", command("1", "lease.acquire", R"({"mode": "edit", "object_ids": ["b"]})"),
              R"({"draft_revision":0,"operation_id":"1","result":{"expires_at":1005000,"generation":1,"holder":"bob","last_update":1000000,"lifetime":"timed","mode":"edit","object_ids":["b"],"resource_ids":[],"token":"lease_*"}})"},
             {"alice", batch("1", R"({"type": "object.rename", "target_object_id": "c", "name": "x"})"),
              "conflict: 他の参加者が物体を操作しています"},
             {"alice", command("2", "lease.acquire", R"({"mode": "edit", "object_ids": ["c"]})"),
              "conflict: 別の操作が進行しています"},
             {"alice", batch("3", R"({"type": "object.rename", "target_object_id": "c", "name": "x", "force_release": true})"),
              R"({"draft_revision":1,"operation_id":"3","result":{"changed":["c"],"history_id":"edit_*"}})"},
         },
         "c",
         R"({"id":"c","kind":"group","name":"x","parent_id":"b","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"stale_precondition",
         {
             {"alice",
              R"({"operation_id": "1", "preconditions": [{"entity_type": "object", "entity_id": "a", "revision": 0}], "type": "edit.batch", "payload": {"operations": [{"type": "object.rename", "target_object_id": "a", "name": "one"}]}})",
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"bob",
              R"({"operation_id": "1", "preconditions": [{"entity_type": "object", "entity_id": "a", "revision": 0}], "type": "edit.batch", "payload": {"operations": [{"type": "object.rename", "target_object_id": "a", "name": "two"}]}})",
              "conflict: 対象が別の操作で変更されています"},
             {"bob",
              R"({"operation_id": "1", "preconditions": [{"entity_type": "object", "entity_id": "a", "revision": 1}], "type": "edit.batch", "payload": {"operations": [{"type": "object.rename", "target_object_id": "a", "name": "two"}]}})",
              R"({"draft_revision":2,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"bob", R"({"operation_id": "2", "preconditions": [{"entity_id": "a", "revision": 1}], "type": "edit.undo"})",
              "invalid_command: entity_typeが必要です"},
         },
         "a",
         R"({"id":"a","kind":"group","name":"two","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"operation_replay_and_mismatch",
         {
             {"alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "one"})"),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "one"})"),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
             {"alice", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "other"})"),
              "operation_mismatch: 操作IDが再利用されています"},
             {"bob", batch("1", R"({"type": "object.rename", "target_object_id": "a", "name": "bob"})"),
              R"({"draft_revision":2,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})"},
         },
         "a",
         R"({"id":"a","kind":"group","name":"bob","parent_id":"root","transform":{"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]}})"},
        {"refusals_before_anything",
         {
             {"mallory", batch("1", kSetA), "not_authorized: Draftの編集権限が必要です"},
             {"alice", R"({"type": "edit.undo"})", "invalid_command: operation_idが必要です"},
             {"alice", R"({"operation_id": ""})", "invalid_command: operation_idが必要です"},
             {"alice", R"({"operation_id": "1"})", "invalid_command: typeが必要です"},
             {"alice", command("1", "edit.rewind"), "unknown_command: 未対応の制作コマンドです"},
             {"alice", command("1", "edit.undo"), "not_found: 戻せる操作がありません"},
             {"alice", command("1", "edit.redo"), "not_found: やり直す操作がありません"},
             {"alice", command("1", "lease.steal"), "unknown_command: 未対応の制作コマンドです"},
         }},
    };
}

// Runs every row of the table. Both traces below are printed with a failure, so it names the
// sequence and the step that broke.
TEST(DraftCommand, EditSequencesGiveTheExactResults) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        // Built anew for each sequence, so revisions start again at 0 and operation ids can be
        // reused. The parent_id of c gives b a subtree, which the delete and lease sequences rely
        // on.
        DraftSession session(new_draft({{"a", "{}"}, {"b", "{}"}, {"c", R"({"parent_id": "b"})"}}));
        for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            const Step& step = sequence.steps[i];
            // A mismatch does not stop the loop, so the later steps still run, and one wrong reply
            // early on may bring others after it.
            EXPECT_EQ(masked(session.send(step.actor, step.command)), step.expected);
            // now() returns a reference, so this moves the session's own clock. Step n runs at
            // 1000000 + 10 * (n - 1); the lease bob takes in the first step of conflicting_lease
            // ends at 1005000 and is still live at its fourth step, at 1000030.
            session.now() += 10;
        }
        if (sequence.object_id != nullptr) {
            EXPECT_EQ(compact(session.object(sequence.object_id)), sequence.object_after);
        }
    }
}

// A refused command must leave no trace in the draft, whether a later operation of the batch fails
// or the document as a whole is rejected.
TEST(DraftCommand, FailedCommandLeavesTheDraftExactlyAsItWas) {
    DraftSession session(new_draft({{"a", "{}"}}));
    // Stops the test on failure, because the undo commands further down need this edit in the
    // history.
    ASSERT_EQ(masked(session.send("alice", batch("1", kSetA))),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})");
    // A dead lease stays through a failure; the second operation of the
    // batch breaks a document rule after the first one was applied.
    session.draft()["leases"]["lease_old"] = json(R"({"expires_at": 5, "holder": "bob"})");
    // Taken after the dead lease was put in, so the comparisons below also prove that a refused
    // command does not purge it.
    const std::string before = compact(session.draft());
    // The rename comes first and is valid; "levels" is a text instead of a list, so the second
    // operation fails and the rename has to vanish with it.
    EXPECT_EQ(session.send("alice", batch("2", R"({"type": "object.rename", "target_object_id": "a", "name": "x"},
        {"type": "document.set_model_lod", "base_asset_id": "m", "levels": "no"})")),
              "invalid_command: 段階の配列が必要です");
    // Compares the whole draft and not just the object, so history, redo, leases, operations and
    // revision are covered too.
    EXPECT_EQ(compact(session.draft()), before);
    // While this member is present, the undo and the rename are both refused with its text,
    // although each would be valid on its own.
    session.draft()["document"]["fail_with"] = "ドキュメントが不正です";
    EXPECT_EQ(session.send("alice", command("3", "edit.undo")), "invalid_document: ドキュメントが不正です");
    EXPECT_EQ(session.send("alice", batch("3", R"({"type": "object.rename", "target_object_id": "a", "name": "x"})")),
              "invalid_document: ドキュメントが不正です");
    // The snapshot was taken without this member, so it has to go before the drafts can be
    // compared.
    session.draft()["document"].erase("fail_with");
    EXPECT_EQ(compact(session.draft()), before);
    // The same operation id can be sent again after the failure.
    EXPECT_EQ(masked(session.send("alice", command("3", "edit.undo"))),
              R"({"draft_revision":2,"operation_id":"3","result":{"edit":"object.set_transform","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})");
    // The undo that succeeded did purge the lease: its expires_at of 5 lies far before the
    // session's clock of 1000000.
    EXPECT_FALSE(session.draft()["leases"].contains("lease_old"));
}

// The session's clock stands at 1000000, so lease_a ends exactly now and lease_b one millisecond
// later; this fixes the end of a lease as exclusive.
TEST(DraftCommand, LeasesExpiringAtNowArePurgedOneMillisecondLaterKept) {
    DraftSession session(new_draft({{"a", "{}"}}));
    // Besides the two timed leases there is one with a null expires_at and one with a null
    // lifetime. Both are expected to go as well, so a lease without a usable end does not stay
    // behind.
    session.draft()["leases"] = json(R"({
        "lease_a": {"expires_at": 1000000, "generation": 1, "holder": "bob", "mode": "edit", "object_ids": ["a"]},
        "lease_b": {"expires_at": 1000001, "generation": 2, "holder": "bob", "mode": "edit", "object_ids": ["x"]},
        "lease_c": {"expires_at": null, "lifetime": "hold", "generation": 3, "holder": "bob", "mode": "edit", "object_ids": ["y"]},
        "lease_d": {"lifetime": null}})");
    // The token matches none of the leases, yet the release is acknowledged and the revision stays
    // at 0. The command serves here to set off the purge.
    EXPECT_EQ(masked(session.send("alice", command("1", "lease.release", R"({"token": "lease_none", "generation": 1})"))),
              R"({"draft_revision":0,"operation_id":"1","result":{"released":true}})");
    EXPECT_EQ(session.draft()["leases"].begin().key(), "lease_b");
    EXPECT_EQ(session.draft()["leases"].size(), 1u);
}

// Follows one lease from acquiring to its end. It is taken at 1000000 and lasts 5000 ms, so it
// first runs out at 1005000.
TEST(DraftCommand, RenewKeepsTheRevisionAndUndoRaisesIt) {
    DraftSession session(new_draft({{"a", "{}"}}));
    const std::string acquired = session.send("alice", command("1", "lease.acquire", R"({"mode": "edit", "object_ids": ["a"]})"));
    // Read from the raw acknowledgement, because masked would have replaced the digits that the
    // later commands need. A refused acquire gives an empty token, which the next line catches.
    const std::string token(as_text(session.last_ack()["result"]["token"]).value_or(""));
    // "lease_" has 6 characters and the random part 32, which makes 38. The reply is printed on
    // failure, as it then holds the refusal.
    ASSERT_EQ(token.size(), 38u) << acquired;
    // The last millisecond in which the lease is still live.
    session.now() = 1'004'999;
    // The new end counts from the time of the renewal: 1004999 + 5000 = 1009999. The generation
    // and last_update keep their values from the acquire.
    EXPECT_EQ(masked(session.send("alice", command("2", "lease.renew", R"({"token": ")" + token + R"(", "generation": 1})"))),
              R"({"draft_revision":0,"operation_id":"2","result":{"expires_at":1009999,"generation":1,"holder":"alice","last_update":1000000,"lifetime":"timed","mode":"edit","object_ids":["a"],"resource_ids":[],"token":"lease_*"}})");
    // The batch runs under the lease; another generation is refused.
    EXPECT_EQ(session.send("alice", command("3", "edit.batch",
                                            R"({"lease_token": ")" + token + R"(", "lease_generation": 2, "operations": [)" +
                                                kSetA + "]}")),
              "not_authorized: この物体の操作は終了しています。もう一度選択してください");
    // The same operation id "3" is accepted now, since the refusal for the wrong generation did
    // not use it up.
    EXPECT_EQ(masked(session.send("alice", command("3", "edit.batch",
                                                   R"({"lease_token": ")" + token + R"(", "lease_generation": 1, "operations": [)" +
                                                       kSetA + "]}"))),
              R"({"draft_revision":1,"operation_id":"3","result":{"changed":["a"],"history_id":"edit_*"}})");
    // A generation without a token is refused as a malformed command; it is not treated as a batch
    // without a lease.
    EXPECT_EQ(session.send("alice", command("4", "edit.batch", R"({"lease_generation": 1, "operations": [)" + kSetA + "]}")),
              "invalid_command: lease_tokenが必要です");
    // The undo names no lease and still goes through while alice's own lease covers a.
    EXPECT_EQ(masked(session.send("alice", command("5", "edit.undo"))),
              R"({"draft_revision":2,"operation_id":"5","result":{"edit":"object.set_transform","entities":[{"collection":"objects","id":"a"}],"entity_count":1,"history_id":"edit_*","history_ids":["edit_*"]}})");
    // Renewal at the lease's end is refused.
    session.now() = 1'009'999;
    // The clock now equals the renewed expires_at, whereas the renewal above came one millisecond
    // before the end and passed.
    EXPECT_EQ(session.send("alice", command("6", "lease.renew", R"({"token": ")" + token + R"(", "generation": 1})")),
              "not_authorized: この操作は終了しています。もう一度選択してください");
}

// Checks what an accepted command leaves in the draft besides the edit itself.
TEST(DraftCommand, OperationRecordHoldsCommandAckAndTime) {
    DraftSession session(new_draft({{"a", "{}"}}));
    const std::string text = batch("op", R"({"type": "object.rename", "target_object_id": "a", "name": "n"})");
    session.send("alice", text);
    // Records are keyed by actor and operation id joined with a colon, which is what lets two
    // actors use the same id.
    const Json& record = session.draft()["operations"]["alice:op"];
    // Both sides are compared as parsed JSON, so the spacing in the command text does not matter.
    EXPECT_TRUE(json_equal(record["command"], json(text)));
    EXPECT_TRUE(json_equal(record["ack"], session.last_ack()));
    EXPECT_EQ(compact(record["at"]), "1000000");
    EXPECT_EQ(session.draft()["history"].size(), 1u);
    // new_draft sets up no entity_revisions; the first edit creates it, with kind and id as the
    // key and a count that starts at 1.
    EXPECT_EQ(compact(session.draft()["entity_revisions"]), R"({"object:a":1})");
}

TEST(DraftCommand, EditorsListAcceptsAndNonTextEntriesAreIgnored) {
    Json draft = new_draft({{"a", "{}"}});
    // With the owner replaced, carol can get in through the editors list alone.
    draft["owner"] = "someone";
    // The entries that are not text stand before "carol", so the search has to pass over them to
    // find her.
    draft["editors"] = json(R"([1, null, "carol"])");
    DraftSession session(draft);
    EXPECT_EQ(masked(session.send("carol", batch("1", kSetA))),
              R"({"draft_revision":1,"operation_id":"1","result":{"changed":["a"],"history_id":"edit_*"}})");
    // The actor "1" is text and the list holds the number 1; the two must not be taken as equal.
    EXPECT_EQ(session.send("1", batch("1", kSetA)), "not_authorized: Draftの編集権限が必要です");
}


TEST(DraftCommand, OperationsOfAnotherTypeAreRefusedNotOverwritten) {
    Json draft = new_draft({{"a", "{}"}});
    // A list where the draft normally holds an object. It must be set before the session is built,
    // as the session works on its own draft.
    draft["operations"] = json("[1]");
    DraftSession session(draft);
    EXPECT_EQ(session.send("alice", batch("1", kSetA)), "invalid_command: operationsが不正です");
    // The refused batch must leave the odd value as it was, not replace it with an empty object to
    // store its record in.
    EXPECT_EQ(compact(session.draft()["operations"]), "[1]");
}

}  // namespace
}  // namespace corvalen::domain
