// What a draft keeps of its past stays bounded however long it is edited:
// undo and redo reach the newest kHistoryEntriesPerEditor entries of each
// editor, a resend is answered for the newest kDraftOperationRecords
// commands, and a long command is kept by its digest.
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/draft_history.h"
#include "corvalen/protocol/json_digest.h"
#include "draft_fixture.h"

namespace corvalen::domain {
namespace {

using testing::batch;
using testing::command;
using testing::DraftSession;
using testing::json;
using testing::new_draft;

std::string rename(std::string_view operation_id, std::string_view name) {
    return batch(operation_id, std::string(R"({"type": "object.rename", "target_object_id": "a", "name": ")") +
                                   std::string(name) + R"("})");
}

// `count` renames of "a" by `actor`, named "n<k>", ids "<actor>-<k>".
void rename_many(DraftSession& session, std::string_view actor, int count) {
    for (int k = 0; k < count; ++k) {
        session.now() += 1;
        const std::string id = std::string(actor) + "-" + std::to_string(k);
        const std::string ack = session.send(actor, rename(id, "n" + std::to_string(k)));
        ASSERT_TRUE(ack.starts_with("{")) << ack;
    }
}

std::size_t entries_of(const Json& draft, std::string_view actor) {
    std::size_t n = 0;
    for (const Json& entry : draft["history"]) n += entry["actor"] == actor ? 1 : 0;
    return n;
}

std::string name_of_a(DraftSession& session) { return session.object("a")["name"].get<std::string>(); }

TEST(DraftBounds, LongEditingKeepsTheFileBoundedAndUndoReachesTheBound) {
    constexpr int kEdits = static_cast<int>(kDraftOperationRecords) + 100;
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    rename_many(session, "alice", kEdits);
    ASSERT_EQ(session.draft()["history"].size(), kHistoryEntriesPerEditor);
    ASSERT_EQ(session.draft()["operations"].size(), kDraftOperationRecords);
    const std::size_t size_after = to_compact_json(session.draft()).size();

    // As many edits again add nothing to what is kept.
    DraftSession longer(new_draft({{"a", R"({"name": "start"})"}}));
    rename_many(longer, "alice", kEdits + 500);
    EXPECT_EQ(longer.draft()["history"].size(), kHistoryEntriesPerEditor);
    EXPECT_EQ(longer.draft()["operations"].size(), kDraftOperationRecords);
    EXPECT_LE(to_compact_json(longer.draft()).size(), size_after + 8 * 1024);

    // Undo reaches back exactly the bound, and redo comes forward again.
    for (std::size_t k = 0; k < kHistoryEntriesPerEditor; ++k) {
        const std::string ack = session.send("alice", command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(ack.starts_with("{")) << k << ": " << ack;
    }
    EXPECT_EQ(name_of_a(session), "n" + std::to_string(kEdits - static_cast<int>(kHistoryEntriesPerEditor) - 1));
    EXPECT_EQ(session.send("alice", command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
    for (std::size_t k = 0; k < kHistoryEntriesPerEditor; ++k) {
        const std::string ack = session.send("alice", command("redo-" + std::to_string(k), "edit.redo"));
        ASSERT_TRUE(ack.starts_with("{")) << k << ": " << ack;
    }
    EXPECT_EQ(name_of_a(session), "n" + std::to_string(kEdits - 1));
    EXPECT_EQ(session.send("alice", command("redo-more", "edit.redo")), "not_found: やり直す操作がありません");
}

TEST(DraftBounds, EachEditorKeepsItsOwnDepth) {
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    rename_many(session, "bob", 3);
    rename_many(session, "alice", static_cast<int>(kHistoryEntriesPerEditor) + 10);
    EXPECT_EQ(entries_of(session.draft(), "alice"), kHistoryEntriesPerEditor);
    EXPECT_EQ(entries_of(session.draft(), "bob"), 3u);
}

// An entry undone and then passed over by its editor's next edit can never
// be undone or redone again; it is dropped instead of filling the bound.
TEST(DraftBounds, AnEntryOutOfReachIsDropped) {
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    session.send("alice", rename("1", "one"));
    const std::string first = session.last_history_id();
    session.send("alice", command("2", "edit.undo"));
    ASSERT_EQ(session.draft()["history"].size(), 1u);
    EXPECT_EQ(session.draft()["history"][0]["undone"], true);
    session.send("alice", rename("3", "three"));
    ASSERT_EQ(session.draft()["history"].size(), 1u);
    EXPECT_NE(session.draft()["history"][0]["id"], first);
    EXPECT_EQ(session.send("alice", command("4", "edit.undo")).substr(0, 1), "{");
    EXPECT_EQ(name_of_a(session), "start");
}

TEST(DraftBounds, ResendWithinTheBoundAnswersItsAcknowledgement) {
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    session.send("alice", rename("first", "first"));
    const std::string first_ack = to_compact_json(session.last_ack());
    rename_many(session, "alice", static_cast<int>(kDraftOperationRecords) - 1);
    const Json revision = session.draft()["draft_revision"];

    // The first command is the oldest of the newest kDraftOperationRecords.
    EXPECT_EQ(session.send("alice", rename("first", "first")), first_ack);
    EXPECT_EQ(session.send("alice", rename("first", "other")), "operation_mismatch: 操作IDが再利用されています");
    EXPECT_EQ(session.draft()["draft_revision"], revision);
    EXPECT_EQ(name_of_a(session), "n" + std::to_string(kDraftOperationRecords - 2));

    // One more command pushes its record out.
    session.now() += 1;
    session.send("alice", rename("next", "next"));
    EXPECT_FALSE(session.draft()["operations"].contains("alice:first"));
    EXPECT_TRUE(session.draft()["operations"].contains("alice:alice-0"));
}

// Records stamped later than the clock now reads (a clock set back, a
// hand edit): the newest command's own record still stays.
TEST(DraftBounds, TheLatestRecordStaysWhenTheClockWentBack) {
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    rename_many(session, "alice", static_cast<int>(kDraftOperationRecords));
    for (auto& [key, record] : session.draft()["operations"].items()) record["at"] = 9'000'000'000'000;
    session.send("alice", rename("late", "late"));
    const std::string ack = to_compact_json(session.last_ack());
    EXPECT_EQ(session.draft()["operations"].size(), kDraftOperationRecords);
    EXPECT_EQ(session.send("alice", rename("late", "late")), ack);
}

// The boundary of the whole form, from both sides, and a 10 MB name (the
// object keeps 256 characters of it, the record only its digest).
TEST(DraftBounds, LongCommandsAreRecordedByDigest) {
    const std::size_t frame = to_compact_json(json(rename("x", ""))).size();
    struct Case {
        std::size_t name_bytes;
        bool whole;
    };
    const Case cases[] = {
        {kWholeCommandRecordBytes - frame, true},
        {kWholeCommandRecordBytes - frame + 1, false},
        {10 * 1024 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_bytes);
        DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
        const std::string text = rename("x", std::string(c.name_bytes, 'n'));
        const std::string ack = session.send("alice", text);
        ASSERT_TRUE(ack.starts_with("{")) << ack.substr(0, 200);
        const Json& record = session.draft()["operations"]["alice:x"];
        EXPECT_EQ(record.contains("command"), c.whole);
        EXPECT_EQ(record.contains("command_sha256"), !c.whole);
        if (!c.whole) {
            EXPECT_EQ(record["command_sha256"], json_sha256(json(text)));
            EXPECT_LT(to_compact_json(session.draft()["operations"]).size(), 1024u);
        }
        EXPECT_EQ(session.send("alice", text), ack);
        EXPECT_EQ(session.send("alice", rename("x", std::string(c.name_bytes, 'm'))),
                  "operation_mismatch: 操作IDが再利用されています");
    }
}

// A draft written before the bounds: thousands of entries of one editor,
// one undone entry still on its redo list, records with long commands.
TEST(DraftBounds, AnOldDraftIsTrimmedAndKeepsItsUndo) {
    DraftSession session(new_draft({{"a", R"({"name": "start"})"}}));
    session.send("alice", rename("seed", "seed"));
    Json& draft = session.draft();
    const Json entry = draft["history"][0];
    const Json record = draft["operations"]["alice:seed"];
    draft["history"] = Json::array();
    draft["operations"] = Json::object();
    for (int k = 0; k < 3000; ++k) {
        Json copy = entry;
        copy["id"] = "edit_old" + std::to_string(k);
        draft["history"].push_back(std::move(copy));
        Json old = record;
        old["at"] = k;
        if (k % 1000 == 999) old["command"] = json(rename("old", std::string(8000, 'x')));
        draft["operations"]["alice:old-" + std::to_string(k)] = std::move(old);
    }
    draft["history"][2999]["undone"] = true;
    draft["history"][2000]["undone"] = true;
    draft["redo"]["alice"] = Json::array({"edit_gone", "edit_old2999"});

    bound_draft_records(draft);
    ASSERT_EQ(draft["history"].size(), kHistoryEntriesPerEditor);
    EXPECT_EQ(draft["history"][0]["id"], "edit_old2500");
    EXPECT_EQ(draft["history"][kHistoryEntriesPerEditor - 1]["id"], "edit_old2999");
    EXPECT_EQ(draft["redo"]["alice"], Json::array({"edit_old2999"}));
    ASSERT_EQ(draft["operations"].size(), kDraftOperationRecords);
    EXPECT_FALSE(draft["operations"].contains("alice:old-1999"));
    EXPECT_TRUE(draft["operations"].contains("alice:old-2000"));
    EXPECT_FALSE(draft["operations"]["alice:old-2999"].contains("command"));
    EXPECT_EQ(draft["operations"]["alice:old-2999"]["command_sha256"],
              json_sha256(json(rename("old", std::string(8000, 'x')))));
    EXPECT_TRUE(draft["operations"]["alice:old-2998"].contains("command"));

    // Trimmed once, trimming again changes nothing.
    const Json trimmed = draft;
    bound_draft_records(draft);
    EXPECT_EQ(draft, trimmed);

    // Undo takes the newest entry kept, and redo brings it back.
    EXPECT_TRUE(session.send("alice", command("u", "edit.undo")).starts_with("{"));
    EXPECT_EQ(name_of_a(session), "start");
    EXPECT_EQ(session.draft()["redo"]["alice"], Json::array({"edit_old2999", "edit_old2998"}));
    EXPECT_TRUE(session.send("alice", command("r", "edit.redo")).starts_with("{"));
    EXPECT_EQ(name_of_a(session), "seed");
}

}  // namespace
}  // namespace corvalen::domain
