// A draft's older history and operation records live in its archive beside
// the project file: the file stays small however long the draft is edited,
// and undo, redo and a resend still reach back as far as the draft keeps.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>

#include "api/api_internal.h"
#include "editing/draft_archive.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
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
public:
    void SetUp() override { fresh("world"); }

    // A new project in its own folder of `dir` (a table's case each).
    void fresh(const std::string& folder) {
        auto created = create_project_session(dir / folder, "テスト世界");
        ASSERT_TRUE(created.has_value()) << format_local_error(created.error());
        session = std::move(*created);
        draft = session.state.active_draft_id;
        commands = "/api/worlds/" + session.state.world["id"].get<std::string>() + "/drafts/" + draft + "/commands";
        start = position();
        acks.clear();
    }
    // A copy of one project after 40 moves, built once per test: the
    // tables' cases each damage or use a copy of their own.
    void moved_copy(const std::string& folder) {
        if (moved_acks.empty()) {
            fresh("moved");
            move_many(40);
            moved_acks = acks;
            moved_root = session.root;
        }
        std::filesystem::copy(moved_root, dir / folder, std::filesystem::copy_options::recursive);
        auto opened = open_project_session(dir / folder);
        ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
        session = std::move(*opened);
        acks = moved_acks;
    }
    void reopen() {
        auto reopened = open_project_session(session.root);
        ASSERT_TRUE(reopened.has_value()) << format_local_error(reopened.error());
        session = std::move(*reopened);
    }
    // Changes the draft record on disk as a hand would, and opens again.
    void edit_record(const std::function<void(Json&)>& change) {
        const auto path = session.root / ".corvalen/project.json";
        Json state = read_json(path);
        change(state["drafts"][draft]);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << state.dump(2);
        detail::forget_commit(session.root);
        reopen();
    }
    Json revision() const { return session.state.drafts.at(draft)["draft_revision"]; }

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
            acks[prefix + "-" + std::to_string(x)] = to_compact_json(*answer);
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

    // The path below the root of the archive the record on disk names.
    std::string archive_name() const {
        return ".corvalen/history-" + draft + "-" +
               std::to_string(on_disk()["archive"]["generation"].get<std::uint64_t>()) + ".jsonl";
    }

    TempDir dir;
    ProjectSession session;
    std::string draft;
    std::string commands;
    Json start;
    // The answer each move of move_many got, by operation id.
    std::map<std::string, std::string> acks;
    std::map<std::string, std::string> moved_acks;
    std::filesystem::path moved_root;
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
// The `index`th line (from 0) of the file that holds `member` ("history" or
// "operations") with `from` replaced by `to`.
void change_line(const std::filesystem::path& path, const std::string& member, int index, const std::string& from,
                 const std::string& to) {
    std::string text = read_all(path);
    std::size_t at = 0;
    for (int seen = -1;;) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "no such line";
        const std::string line = text.substr(at, end - at);
        if (line.find("\"" + member + "\":") != std::string::npos && ++seen == index) {
            const std::size_t found = line.find(from);
            ASSERT_NE(found, std::string::npos);
            text.replace(at + found, from.size(), to);
            break;
        }
        at = end + 1;
    }
    write_all(path, text);
}

// What happens to the archive file in a case of the tables below.
using Damage = std::function<void(DraftArchiveTest&, const std::filesystem::path&)>;

const std::vector<std::pair<std::string, Damage>>& damages() {
    static const std::vector<std::pair<std::string, Damage>> table = {
        {"removed", [](DraftArchiveTest&, const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"a folder in its place",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
        {"a symbolic link in its place",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             const auto elsewhere = file.parent_path().parent_path() / "elsewhere.jsonl";
             std::filesystem::rename(file, elsewhere);
             std::filesystem::create_symlink(elsewhere, file);
         }},
        {"grown past 256 MiB",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             std::filesystem::resize_file(file, (std::uint64_t{256} << 20) + 1);
         }},
        {"emptied", [](DraftArchiveTest&, const std::filesystem::path& file) { write_all(file, ""); }},
        {"cut to its first byte",
         [](DraftArchiveTest&, const std::filesystem::path& file) { write_all(file, read_all(file).substr(0, 1)); }},
        {"cut before its last newline",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             const std::string text = read_all(file);
             write_all(file, text.substr(0, text.size() - 1));
         }},
        {"cut in its middle",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             const std::string text = read_all(file);
             write_all(file, text.substr(0, text.size() / 2));
         }},
        {"a byte of a history line changed",
         [](DraftArchiveTest&, const std::filesystem::path& file) {
             change_line(file, "history", 1, "\"changes\"", "\"chaNges\"");
         }},
        {"a length past the file",
         [](DraftArchiveTest& test, const std::filesystem::path&) {
             test.edit_record([](Json& record) {
                 record["archive"]["bytes"] = record["archive"]["bytes"].get<std::uint64_t>() + 4096;
             });
         }},
        {"a generation past the file",
         [](DraftArchiveTest& test, const std::filesystem::path&) {
             test.edit_record([](Json& record) {
                 record["archive"]["generation"] = record["archive"]["generation"].get<std::uint64_t>() + 7;
             });
         }},
    };
    return table;
}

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
    // The newest entries, the next undos and redos brought back together,
    // and the redone entries waiting for a chunk of their own.
    EXPECT_LE(on_disk()["history"].size(), 2 * detail::kHotEntries + detail::kPrefetchedSteps);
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

// A save ends the history, not the records: a resend of an edit made
// before it is still answered and never applied over the saved document.
TEST_F(DraftArchiveTest, AWholeDocumentSaveEndsTheHistoryButKeepsTheRecords) {
    move_many(40);
    const Json document = session.state.drafts.at(draft)["document"];
    auto saved = handle_api_request(session, "POST", commands.substr(0, commands.size() - 9) + "/save",
                                    Json{{"mode", "update"},
                                         {"operation_id", "save"},
                                         {"expected_draft_revision", revision()},
                                         {"document", document}});
    ASSERT_TRUE(saved.has_value()) << format_local_error(saved.error());
    EXPECT_EQ(on_disk()["history"], Json::array());
    EXPECT_EQ(on_disk()["archive"]["history_entries"], 0);
    EXPECT_EQ(send_text(history_command("undo", "edit.undo")), "not_found: 戻せる操作がありません");
    EXPECT_EQ(send_text(move_command("move-3", 3)), acks["move-3"]);
    reopen();
    move_many(20, "after");
    EXPECT_EQ(on_disk()["archive"]["history_entries"].get<int>() + static_cast<int>(on_disk()["history"].size()), 20);
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(send(history_command("undo-" + std::to_string(k), "edit.undo")).has_value()) << k;
    }
    EXPECT_EQ(position(), Json::array({40.0, 0.0, 2.0}));
    EXPECT_EQ(send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
}

// However the draft was used or its archive fared since, a resend of an
// archived edit is answered with its first answer or refused, and the
// draft's revision and document stay as they were.
TEST_F(DraftArchiveTest, AResendOfAnArchivedEditIsNeverAppliedAgain) {
    const std::string kReused = "operation_mismatch: 操作IDが再利用されています";
    const std::string kLost = "operation_applied: この操作は以前に適用済みです。その応答はもう残っていません。";
    struct Case {
        std::string name;
        Damage between;
        double x;              // the resent move's content (5 is the edit's own)
        std::string expected;  // empty: the edit's first answer
    };
    std::vector<Case> cases = {
        {"after an undo", [](DraftArchiveTest& t, const auto&) { (void)t.send(history_command("u", "edit.undo")); }, 5,
         ""},
        {"after an undo and a redo",
         [](DraftArchiveTest& t, const auto&) {
             (void)t.send(history_command("u", "edit.undo"));
             (void)t.send(history_command("r", "edit.redo"));
         },
         5, ""},
        {"after undos past the record",
         [](DraftArchiveTest& t, const auto&) {
             for (int k = 0; k < 30; ++k) (void)t.send(history_command("u" + std::to_string(k), "edit.undo"));
         },
         5, ""},
        {"after the resend of another",
         [](DraftArchiveTest& t, const auto&) { EXPECT_EQ(t.send_text(move_command("move-1", 1)), t.acks["move-1"]); },
         5, ""},
        {"with other content", [](DraftArchiveTest&, const auto&) {}, 0.25, kReused},
        {"after a whole-document save",
         [](DraftArchiveTest& t, const auto&) {
             auto saved = handle_api_request(t.session, "POST", t.commands.substr(0, t.commands.size() - 9) + "/save",
                                             Json{{"mode", "update"},
                                                  {"operation_id", "save"},
                                                  {"expected_draft_revision", t.revision()},
                                                  {"document", t.session.state.drafts.at(t.draft)["document"]}});
             ASSERT_TRUE(saved.has_value()) << format_local_error(saved.error());
         },
         5, ""},
        {"after a reopen", [](DraftArchiveTest& t, const auto&) { t.reopen(); }, 5, ""},
        {"after an arrangement under its id",
         [](DraftArchiveTest& t, const auto&) {
             const Json rendered = t.session.state.drafts.at(t.draft);
             ArrangeRequest request{t.draft, rendered["draft_revision"].get<std::uint64_t>(), "move-5", std::nullopt,
                                    "align", {kMoved}, "x", "min", std::nullopt};
             auto arranged = arrange_objects_request(
                 t.session, request,
                 Json::array({{{"target_object_id", kMoved},
                               {"transform",
                                {{"position", {0.0, 0.0, 2.0}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1, 1, 1}}}},
                               {"type", "object.set_transform"}}}),
                 rendered);
             ASSERT_FALSE(arranged.has_value());
             EXPECT_EQ(format_local_error(arranged.error()), "operation_mismatch: 操作IDが再利用されています");
         },
         5, ""},
    };
    const std::map<std::string, std::string> after_damage = {
        {"removed", kLost},
        {"a folder in its place", kLost},
        {"a symbolic link in its place", kLost},
        {"grown past 256 MiB", kLost},
        {"emptied", kLost},
        {"cut to its first byte", kLost},
        {"cut before its last newline", ""},
        {"cut in its middle", ""},
        {"a byte of a history line changed", ""},
        {"a length past the file", ""},
        {"a generation past the file", kLost},
    };
    for (const auto& [name, damage] : damages()) cases.push_back({"archive " + name, damage, 5, after_damage.at(name)});
    cases.push_back({"its record's line changed",
                     [](DraftArchiveTest&, const std::filesystem::path& file) {
                         change_line(file, "operations", 0, "\"move-5\"", "\"move-6\"");
                     },
                     5, kLost});
    cases.push_back({"its record's line changed, other content",
                     [](DraftArchiveTest&, const std::filesystem::path& file) {
                         change_line(file, "operations", 0, "\"move-5\"", "\"move-6\"");
                     },
                     0.25, kReused});

    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moved_copy("resend-" + std::to_string(folder++));
        ASSERT_FALSE(on_disk()["operations"].contains("local-author:move-5"));
        c.between(*this, session.root / archive_name());
        const Json before = session.state.drafts.at(draft)["document"];
        const Json revision_before = revision();
        const std::string answer = send_text(move_command("move-5", c.x));
        EXPECT_EQ(answer, c.expected.empty() ? acks["move-5"] : c.expected);
        EXPECT_EQ(revision(), revision_before);
        EXPECT_EQ(session.state.drafts.at(draft)["document"], before);
        // A second resend meets the same answer.
        EXPECT_EQ(send_text(move_command("move-5", c.x)), answer);
    }
}

// Undo walks back only through history the archive proves: each step puts
// back exactly the edit before, and where the damage begins it is refused
// with a text that names the file.
TEST_F(DraftArchiveTest, UndoNeverPassesADamagedArchive) {
    const auto x_now = [this] {
        const Json p = position();
        return p == start ? 0 : static_cast<int>(p[0].get<double>());
    };
    // A file that lost only its last newline still proves every line.
    const std::set<std::string> lossless = {"cut before its last newline"};
    int folder = 0;
    for (const auto& [name, damage] : damages()) {
        SCOPED_TRACE(name);
        moved_copy("undo-" + std::to_string(folder++));
        damage(*this, session.root / archive_name());
        const std::string expected =
            lossless.contains(name)
                ? "not_found: 戻せる操作がありません"
                : "not_found: 古い編集履歴（" + archive_name() + "）を読み込めなかったため、これより前の編集は元に戻せません。";
        int undone = 0;
        std::string refusal;
        for (; undone <= 40; ++undone) {
            auto answer = send(history_command("undo-" + std::to_string(undone), "edit.undo"));
            if (!answer) {
                refusal = format_local_error(answer.error());
                break;
            }
            ASSERT_EQ(x_now(), 40 - undone - 1) << "undo " << undone;
        }
        EXPECT_GE(undone, 8);
        if (lossless.contains(name)) {
            EXPECT_EQ(undone, 40);
        } else {
            EXPECT_LT(undone, 40);
        }
        EXPECT_EQ(refusal, expected);
        // The record now says so: a reopen and another try meet the same.
        reopen();
        EXPECT_EQ(send_text(history_command("undo-again", "edit.undo")), expected);
    }
}

// What precedes a damaged line stays in reach: after a changed byte in the
// second history chunk, undo reaches back to the entries after it.
TEST_F(DraftArchiveTest, UndoKeepsTheHistoryAfterTheDamage) {
    move_many(40);
    change_line(session.root / archive_name(), "history", 1, "\"changes\"", "\"chaNges\"");
    int undone = 0;
    while (send(history_command("undo-" + std::to_string(undone), "edit.undo")).has_value()) ++undone;
    // The first chunk holds edits 1 to 9, the second 10 to 17: 18 to 40 stay.
    EXPECT_EQ(undone, 23);
    EXPECT_EQ(position(), Json::array({17.0, 0.0, 2.0}));
}

// The history file cannot be written: a folder in its place, a file that
// refuses writing, or no history file at all can be written. Editing goes
// on, also after a reopen; the history goes on in the next file where one
// can be written, and where none can, undo ends at that point with a text
// that names the file.
class UnwritableHistoryFileSystem : public testing::FaultyFileSystem {
public:
    std::string refused;  // a file name, or a prefix ending in "-" for every such file
    bool refuses(const std::string& name) const {
        return !refused.empty() && (name == refused || (refused.back() == '-' && name.starts_with(refused)));
    }
    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        if (refuses(name) && (flags & (O_WRONLY | O_RDWR)) != 0) {
            return std::unexpected(std::error_code(EACCES, std::generic_category()));
        }
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
    std::expected<void, std::error_code> rename_at(int from_dir, const std::string& from, int to_dir,
                                                   const std::string& to) override {
        if (refuses(to)) return std::unexpected(std::error_code(EACCES, std::generic_category()));
        return FaultyFileSystem::rename_at(from_dir, from, to_dir, to);
    }
};

TEST_F(DraftArchiveTest, AnUnwritableHistoryFileNeverStopsEditing) {
    UnwritableHistoryFileSystem refusing;
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> obstruct;
        // The refusal of the undo after the last one the history reaches,
        // from the archive member on disk; the resend of an edit archived
        // before, exactly.
        std::function<std::string(const Json&)> refusal;
        bool resend_answered;
    };
    const std::vector<Case> cases = {
        {"a folder in its place",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         [](const Json& archive) {
             return "not_found: 古い編集履歴（" + archive["lost"]["file"].get<std::string>() +
                    "）を読み込めなかったため、これより前の編集は元に戻せません。";
         },
         false},
        {"a read-only file", [&](const std::filesystem::path& file) { refusing.refused = file.filename().string(); },
         [](const Json&) { return std::string("not_found: 戻せる操作がありません"); }, true},
        {"no history file can be written",
         [&](const std::filesystem::path& file) {
             const std::string name = file.filename().string();
             refusing.refused = name.substr(0, name.rfind('-') + 1);
         },
         [](const Json& archive) {
             return "not_found: 編集履歴のファイル " + archive["lost"]["file"].get<std::string>() +
                    " に書き込めなかったため、これより前の編集は元に戻せません。";
         },
         false},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh("unwritable-" + std::to_string(folder++));
        move_many(20);
        c.obstruct(session.root / archive_name());
        session.fs = &refusing;
        for (int x = 21; x <= 50; ++x) {
            auto answer = send(move_command("more-" + std::to_string(x), x));
            ASSERT_TRUE(answer.has_value()) << x << ": " << format_local_error(answer.error());
        }
        reopen();
        session.fs = &refusing;
        for (int x = 51; x <= 60; ++x) {
            auto answer = send(move_command("more-" + std::to_string(x), x));
            ASSERT_TRUE(answer.has_value()) << x << ": " << format_local_error(answer.error());
        }
        const std::string resent = send_text(move_command("move-3", 3));
        EXPECT_EQ(resent, c.resend_answered ? acks["move-3"]
                                            : "operation_applied: この操作は以前に適用済みです。その応答はもう残っていません。");
        int undone = 0;
        std::string refusal;
        for (; undone <= 60; ++undone) {
            auto answer = send(history_command("undo-" + std::to_string(undone), "edit.undo"));
            if (!answer) {
                refusal = format_local_error(answer.error());
                break;
            }
            const int x = 60 - undone - 1;
            ASSERT_EQ(position(), x == 0 ? start : Json::array({static_cast<double>(x), 0.0, 2.0})) << undone;
        }
        EXPECT_GE(undone, 8);
        EXPECT_EQ(refusal, c.refusal(on_disk()["archive"]));
        refusing.refused.clear();
        session.fs = &posix_file_system();
    }
}

// The reach of a resend, from both sides: each of the draft's newest
// kDraftOperationRecords commands is never applied again, the one before
// them is applied as a new command.
TEST_F(DraftArchiveTest, TheReachOfAResendIsTheNewestThousandCommands) {
    static_assert(domain::kDraftOperationRecords == 1000, "the guides state the number");
    constexpr int kCommands = 1100;
    const auto id_of = [](int k) {
        std::string digits = std::to_string(k);
        return "move-" + std::string(4 - digits.size(), '0') + digits;
    };
    // Applied in memory and committed once, as a long session leaves them:
    // the ids sort as they were sent, so ties of `at` keep that order.
    std::map<int, std::string> answers;
    for (int k = 1; k <= kCommands; ++k) {
        auto ack = detail::apply_local_draft_command(session.state.drafts.at(draft), move_command(id_of(k), k));
        ASSERT_TRUE(ack.has_value()) << k;
        answers[k] = to_compact_json(*ack);
    }
    {
        auto lock = acquire_project_lock(session.root);
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(commit_project_state(session.root, session.state).has_value());
    }
    move_many(1, "last");
    ASSERT_LE(on_disk()["operations"].size(), 16u);
    // The newest thousand: "last-1" and the commands from 102 on.
    const int oldest_kept = kCommands + 1 - static_cast<int>(domain::kDraftOperationRecords) + 1;
    for (const int k : {oldest_kept, oldest_kept + 1, 600, kCommands}) {
        SCOPED_TRACE(k);
        const Json revision_before = revision();
        EXPECT_EQ(send_text(move_command(id_of(k), k)), answers[k]);
        EXPECT_EQ(revision(), revision_before);
    }
    const Json revision_before = revision();
    auto applied = send(move_command(id_of(oldest_kept - 1), 0.5));
    ASSERT_TRUE(applied.has_value()) << format_local_error(applied.error());
    EXPECT_EQ(revision(), revision_before.get<int>() + 1);
    EXPECT_EQ(position(), Json::array({0.5, 0.0, 2.0}));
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
        // own entries (some read the archive, some append what they did).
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
