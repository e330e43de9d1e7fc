// A draft's older history and operation records live in its archive beside
// the project file: the file stays small however long the draft is edited,
// and undo, redo and a resend still reach back as far as the draft keeps.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "power_loss_file_system.h"
#include "project/commit_cache.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_json;
using testing::TempDir;

constexpr const char* kMoved = "object.spawn";

Json move_command(const std::string& operation_id, double x) {
    return {{"operation_id", operation_id},
            {"type", "edit.batch"},
            {"payload",
             {{"operations",
               Json::array({{{"type", "object.set_transform"},
                             {"target_object_id", kMoved},
                             {"transform",
                              {{"position", {x, 0.0, 2.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}}}})}}}};
}

Json history_command(const std::string& operation_id, const char* type) {
    return {{"operation_id", operation_id}, {"type", type}, {"payload", Json::object()}};
}

class DraftArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_project_session(dir / "world", "テスト世界");
        ASSERT_TRUE(created.has_value()) << format_local_error(created.error());
        session = std::move(*created);
        draft = session.state.active_draft_id;
        commands = "/api/worlds/" + session.state.world["id"].get<std::string>() + "/drafts/" + draft + "/commands";
        start = position();
    }

    std::expected<Json, LocalApiError> send(Json body) {
        return handle_api_request(session, "POST", commands, std::move(body));
    }
    std::string send_text(Json body) {
        auto answer = send(std::move(body));
        return answer ? to_compact_json(*answer) : format_local_error(answer.error());
    }
    // Moves the object to x = 1, 2, ..., count (operation ids "<prefix>-<x>").
    void move_many(int count, const std::string& prefix = "move") {
        for (int x = 1; x <= count; ++x) {
            auto answer = send(move_command(prefix + "-" + std::to_string(x), x));
            ASSERT_TRUE(answer.has_value()) << x << ": " << format_local_error(answer.error());
        }
    }
    Json on_disk() const { return read_json(session.root / ".corvalen/project.json")["drafts"][draft]; }
    Json position() const {
        return session.state.drafts.at(draft)["document"]["objects"][kMoved]["transform"]["position"];
    }
    // The archive file the record on disk names.
    std::filesystem::path archive_file() const {
        const std::uint64_t generation = on_disk()["archive"]["generation"].get<std::uint64_t>();
        return session.root / (".corvalen/history-" + draft + "-" + std::to_string(generation) + ".jsonl");
    }

    TempDir dir;
    ProjectSession session;
    std::string draft;
    std::string commands;
    Json start;
};

TEST_F(DraftArchiveTest, TheProjectFileStaysSmallAndUndoAndRedoReachBack) {
    constexpr int kEdits = 60;
    move_many(kEdits);
    const Json record = on_disk();
    EXPECT_LE(record["history"].size(), 16u);
    EXPECT_LE(record["operations"].size(), 16u);
    ASSERT_TRUE(record.contains("archive"));
    EXPECT_TRUE(std::filesystem::exists(archive_file()));
    EXPECT_EQ(record["archive"]["history_entries"].get<int>() + static_cast<int>(record["history"].size()), kEdits);

    for (int k = 0; k < kEdits; ++k) {
        const std::string answer = send_text(history_command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(answer.starts_with("{")) << k << ": " << answer;
        const int x = kEdits - k - 1;
        ASSERT_EQ(position(), x == 0 ? start : Json::array({static_cast<double>(x), 0.0, 2.0})) << k;
    }
    EXPECT_EQ(position(), start);
    EXPECT_EQ(send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
    for (int k = 0; k < kEdits; ++k) {
        const std::string answer = send_text(history_command("redo-" + std::to_string(k), "edit.redo"));
        ASSERT_TRUE(answer.starts_with("{")) << k << ": " << answer;
    }
    EXPECT_EQ(position(), Json::array({static_cast<double>(kEdits), 0.0, 2.0}));
    EXPECT_LE(on_disk()["history"].size(), 16u + 1);
    // Each rewrite went to a new generation and removed those before the
    // one the committed state named: at most that one and the new one stay.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(session.root / ".corvalen")) {
        files += entry.path().filename().string().starts_with("history-" + draft) ? 1 : 0;
    }
    EXPECT_LE(files, 2u);
    EXPECT_TRUE(std::filesystem::exists(archive_file()));
}

TEST_F(DraftArchiveTest, AResendOfAnArchivedCommandIsAnsweredFromItsRecord) {
    auto first = send(move_command("move-first", 0.5));
    ASSERT_TRUE(first.has_value());
    move_many(40);
    ASSERT_FALSE(on_disk()["operations"].contains("local-author:move-first"));
    const Json revision = session.state.drafts.at(draft)["draft_revision"];

    EXPECT_EQ(send_text(move_command("move-first", 0.5)), to_compact_json(*first));
    EXPECT_EQ(session.state.drafts.at(draft)["draft_revision"], revision);
    EXPECT_EQ(position(), Json::array({40.0, 0.0, 2.0}));
    EXPECT_EQ(send_text(move_command("move-first", 0.75)), "operation_mismatch: 操作IDが再利用されています");
}

// A chunk appended by a write whose commit never landed lies past the
// length the state knows: it is never read, and the next write cuts it off.
TEST_F(DraftArchiveTest, AChunkTheStateNeverCommittedIsIgnored) {
    move_many(40);
    {
        std::ofstream out(archive_file(), std::ios::app | std::ios::binary);
        out << R"({"history":[{"actor":"local-author","at":1,"changes":[],"id":"edit_stray","undone":false}],"operations":{}})"
            << "\n{\"torn";
    }
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    session = std::move(*reopened);
    move_many(24, "again");
    for (int k = 0; k < 64; ++k) {
        auto answer = send(history_command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
        ASSERT_NE((*answer)["result"]["history_id"], "edit_stray");
    }
    EXPECT_EQ(position(), start);
    EXPECT_EQ(send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
}

TEST_F(DraftArchiveTest, AWholeDocumentSaveDropsTheArchive) {
    move_many(40);
    const auto file = archive_file();
    const Json document = session.state.drafts.at(draft)["document"];
    const Json revision = session.state.drafts.at(draft)["draft_revision"];
    auto saved = handle_api_request(session, "POST", commands.substr(0, commands.size() - 9) + "/save",
                                    Json{{"mode", "update"},
                                         {"operation_id", "save"},
                                         {"expected_draft_revision", revision},
                                         {"document", document}});
    ASSERT_TRUE(saved.has_value()) << format_local_error(saved.error());
    EXPECT_FALSE(on_disk().contains("archive"));
    EXPECT_EQ(send_text(history_command("undo", "edit.undo")), "not_found: 戻せる操作がありません");
    // The next open removes the file no record names any more.
    ASSERT_TRUE(std::filesystem::exists(file));
    auto reopened = open_project_session(session.root);
    ASSERT_TRUE(reopened.has_value());
    session = std::move(*reopened);
    EXPECT_FALSE(std::filesystem::exists(file));
    move_many(20, "after");
    EXPECT_EQ(on_disk()["archive"]["history_entries"].get<int>() + static_cast<int>(on_disk()["history"].size()), 20);
}

// The power goes at a random step of edits that move the record's old part
// into the archive and of undos that bring it back and write it anew; after
// the reopen every acknowledged command holds and undo walks back through
// every edit still in force to the start.
TEST(DraftArchivePowerLoss, CommandsSurviveACutAtAnyStepOfTheArchive) {
    TempDir dir;
    const auto template_root = dir / "template";
    std::string draft;
    std::string commands;
    Json start;
    constexpr int kBefore = 30;
    {
        auto created = create_project_session(template_root, "テスト世界");
        ASSERT_TRUE(created.has_value());
        draft = created->state.active_draft_id;
        commands = "/api/worlds/" + created->state.world["id"].get<std::string>() + "/drafts/" + draft + "/commands";
        start = created->state.drafts.at(draft)["document"]["objects"][kMoved]["transform"]["position"];
        for (int x = 1; x <= kBefore; ++x) {
            ASSERT_TRUE(handle_api_request(*created, "POST", commands, move_command("before-" + std::to_string(x), x)));
        }
    }
    const auto x_of = [](const ProjectState& state, const std::string& id) {
        const Json& position = state.drafts.at(id)["document"]["objects"][kMoved]["transform"]["position"];
        return position[0].is_number_float() ? static_cast<int>(position[0].get<double>()) : 0;
    };
    std::mt19937_64 seeds(20261228);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const auto root = dir / "round";
        std::filesystem::remove_all(root);
        std::filesystem::copy(template_root, root, std::filesystem::copy_options::recursive);
        detail::forget_commit(root);
        std::mt19937_64 random(seeds());
        testing::PowerLossFileSystem fs(root, random());
        auto opened = load_project(root, fs);
        ASSERT_TRUE(opened.has_value());
        ProjectSession session;
        session.root = opened->root;
        session.state = std::move(opened->state);
        session.fs = &fs;
        // Three edits (one appends a chunk), then undos past the record's
        // own entries (each such undo reads the archive and writes it anew).
        fs.cut_before(fs.steps() + static_cast<int>(random() % 1200));
        int acknowledged = kBefore;
        int in_flight = 0;
        for (int step = 0; step < 23 && !fs.power_is_cut(); ++step) {
            const bool edit = step < 3;
            const Json body = edit ? move_command("e-" + std::to_string(step), kBefore + step + 1.0)
                                   : history_command("u-" + std::to_string(step), "edit.undo");
            in_flight = edit ? 1 : -1;
            auto answer = handle_api_request(session, "POST", commands, body);
            if (!answer || fs.power_is_cut()) break;
            acknowledged += in_flight;
            in_flight = 0;
        }
        if (!fs.power_is_cut()) fs.cut_now();
        fs.restore();
        detail::forget_commit(root);

        auto reopened = open_project_session(root);
        ASSERT_TRUE(reopened.has_value()) << format_local_error(reopened.error());
        const int live = x_of(reopened->state, draft);
        ASSERT_TRUE(live == acknowledged || live == acknowledged + in_flight)
            << "edits in force " << live << ", acknowledged " << acknowledged << ", in flight " << in_flight;
        for (int k = 0; k < live; ++k) {
            auto undone = handle_api_request(*reopened, "POST", commands,
                                             history_command("undo-" + std::to_string(k), "edit.undo"));
            ASSERT_TRUE(undone.has_value()) << k << " of " << live << ": " << format_local_error(undone.error());
            ASSERT_EQ(x_of(reopened->state, draft), live - k - 1);
        }
        EXPECT_EQ(reopened->state.drafts.at(draft)["document"]["objects"][kMoved]["transform"]["position"], start);
        auto more = handle_api_request(*reopened, "POST", commands, history_command("undo-more", "edit.undo"));
        ASSERT_FALSE(more.has_value());
        EXPECT_EQ(format_local_error(more.error()), "not_found: 戻せる操作がありません");
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
