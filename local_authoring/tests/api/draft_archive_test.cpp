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
#include <sstream>

#include "api/api_internal.h"
#include "editing/draft_archive.h"
#include "corvalen/domain/draft_editing.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/json_digest.h"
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
        oldest_in_force.reset();
    }
    // A copy of one project after `edits` moves, built once per test: the
    // tables' cases each damage or use a copy of their own.
    void moved_copy(const std::string& folder, int edits = 40) {
        auto& [moved_root, moved_acks] = moved[edits];
        if (moved_acks.empty()) {
            fresh("moved-" + std::to_string(edits));
            move_many(edits);
            moved_acks = acks;
            moved_root = session.root;
        }
        std::filesystem::copy(moved_root, dir / folder, std::filesystem::copy_options::recursive);
        auto opened = open_project_session(dir / folder);
        ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
        session = std::move(*opened);
        acks = moved_acks;
        oldest_in_force.reset();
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

    // Applies a command as the entry does (the draft rules, then the
    // archive's and the key file's share of it), without the commit of
    // each: a long session so takes seconds, not minutes. commit() writes
    // the state once.
    std::string apply_uncommitted(const Json& body) {
        Json& record = session.state.drafts.at(draft);
        auto ack = detail::apply_local_draft_command(record, body);
        if (!ack) return format_local_error(ack.error());
        detail::freeze_draft_archive(session.root, *session.fs, draft, record, "local-author", body, *ack);
        return to_compact_json(*ack);
    }
    void commit() {
        auto lock = acquire_project_lock(session.root);
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(commit_project_state(session.root, session.state).has_value());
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

    // Set by a damage that moves lines: the oldest edit undo still reaches.
    std::optional<int> oldest_in_force;

    TempDir dir;
    ProjectSession session;
    std::string draft;
    std::string commands;
    Json start;
    // The answer each move of move_many got, by operation id.
    std::map<std::string, std::string> acks;
    // Per count of moves, the project and the answers of its moves.
    std::map<int, std::pair<std::filesystem::path, std::map<std::string, std::string>>> moved;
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

// The lines of a file, without their newlines, and back.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_all(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    write_all(path, text);
}
bool holds_history(const std::string& line) { return line.find(",\"history\":") != std::string::npos; }
// The indexes of the history lines from `from` on.
std::vector<std::size_t> history_lines(const std::vector<std::string>& lines, std::size_t from = 0) {
    std::vector<std::size_t> found;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (holds_history(lines[i]) && lines[i].find(",\"operations\":") == std::string::npos) found.push_back(i);
    }
    return found;
}
// The x the first edit of a history line moved the object to.
int first_x(const std::string& line) {
    const Json chunk = Json::parse(line);
    return static_cast<int>(chunk["history"][0]["changes"][0]["after"]["transform"]["position"][0].get<double>());
}
// Moves lines of the archive file; `in_force_from` is the first line of the
// undamaged file whose history undo still reaches once they are moved.
void move_lines(DraftArchiveTest& test, const std::filesystem::path& file,
                const std::function<std::size_t(std::vector<std::string>&)>& move);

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

// Lines each sound on their own, out of their place, in the archive of 64
// moves: 6 history lines (edits 1-9, 10-17, ..., 42-49) after each of
// which a line of operation records follows.
const std::vector<std::pair<std::string, Damage>>& order_damages() {
    static const std::vector<std::pair<std::string, Damage>> table = {
        {"two history lines swapped",
         [](DraftArchiveTest& test, const std::filesystem::path& file) {
             move_lines(test, file, [](std::vector<std::string>& lines) {
                 const auto history = history_lines(lines);
                 std::swap(lines[history.at(1)], lines[history.at(2)]);
                 return history.at(2) + 1;
             });
         }},
        {"a later line replaced by an older one",
         [](DraftArchiveTest& test, const std::filesystem::path& file) {
             move_lines(test, file, [](std::vector<std::string>& lines) {
                 // Of the same length, so that the file keeps the length the
                 // state knows; a history line stays after it.
                 const auto history = history_lines(lines);
                 for (std::size_t k = 1; k + 1 < history.size(); ++k) {
                     for (std::size_t older = 0; older < k; ++older) {
                         if (lines[history[older]].size() != lines[history[k]].size()) continue;
                         lines[history[k]] = lines[history[older]];
                         return history[k] + 1;
                     }
                 }
                 ADD_FAILURE() << "no two lines of one length";
                 return std::size_t{0};
             });
         }},
        {"the newline after an operations line turned into a space",
         [](DraftArchiveTest& test, const std::filesystem::path& file) {
             move_lines(test, file, [](std::vector<std::string>& lines) {
                 // The next line is a history line: read alone, the merged
                 // line holds operations and the history line is hidden.
                 const auto history = history_lines(lines);
                 for (std::size_t k = 0; k + 1 < history.back(); ++k) {
                     if (holds_history(lines[k]) || !holds_history(lines[k + 1])) continue;
                     lines[k] += " " + lines[k + 1];
                     lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                     return k + 2;
                 }
                 ADD_FAILURE() << "no operations line before a history line";
                 return std::size_t{0};
             });
         }},
    };
    return table;
}

void move_lines(DraftArchiveTest& test, const std::filesystem::path& file,
                const std::function<std::size_t(std::vector<std::string>&)>& move) {
    const std::vector<std::string> before = lines_of(file);
    std::vector<std::string> lines = before;
    const std::size_t in_force_from = move(lines);
    write_lines(file, lines);
    ASSERT_EQ(read_all(file).size(), test.on_disk()["archive"]["bytes"].get<std::size_t>());
    const auto history = history_lines(before, in_force_from);
    ASSERT_FALSE(history.empty()) << "no history stays in force";
    test.oldest_in_force = first_x(before[history.front()]);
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
    // one the committed state named: that one stays beside the new one
    // (a crash before the commit leaves the state naming it) until the
    // next rewrite, or the next open, which keeps only the named file.
    const auto archive_files = [&] {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(session.root / ".corvalen")) {
            files += entry.path().filename().string().starts_with("history-" + draft) ? 1 : 0;
        }
        return files;
    };
    EXPECT_EQ(archive_files(), 2u);
    EXPECT_TRUE(std::filesystem::exists(archive_file()));
    ASSERT_TRUE(open_project_session(session.root).has_value());
    EXPECT_EQ(archive_files(), 1u);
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
        // Undo reaches back exactly to the oldest edit after the damage.
        EXPECT_EQ(refusal, expected);
        // The record now says so: a reopen and another try meet the same.
        reopen();
        EXPECT_EQ(send_text(history_command("undo-again", "edit.undo")), expected);
    }
}

// A line sound on its own but out of its place (swapped, replayed from an
// older state, merged into the line before by a lost newline) is damage as
// a changed byte is: undo walks back through what follows it to its edge
// and then meets the damage text, not a conflict; the record says the file
// was lost, the file is written anew in the next generation, and redo
// brings every undone edit back.
TEST_F(DraftArchiveTest, ALineOutOfItsPlaceIsDamageAndTheFileIsWrittenAnew) {
    constexpr int kEdits = 64;
    const auto x_now = [this] {
        const Json p = position();
        return p == start ? 0 : static_cast<int>(p[0].get<double>());
    };
    int folder = 0;
    for (const auto& [name, damage] : order_damages()) {
        SCOPED_TRACE(name);
        moved_copy("out-of-place-" + std::to_string(folder++), kEdits);
        const std::string damaged = archive_name();
        damage(*this, session.root / damaged);
        ASSERT_TRUE(oldest_in_force.has_value());
        const std::string expected =
            "not_found: 古い編集履歴（" + damaged + "）を読み込めなかったため、これより前の編集は元に戻せません。";
        int undone = 0;
        std::string refusal;
        for (; undone <= kEdits; ++undone) {
            auto answer = send(history_command("undo-" + std::to_string(undone), "edit.undo"));
            if (!answer) {
                refusal = format_local_error(answer.error());
                break;
            }
            ASSERT_EQ(x_now(), kEdits - undone - 1) << "undo " << undone;
        }
        EXPECT_EQ(refusal, expected);
        EXPECT_EQ(x_now(), *oldest_in_force - 1);
        EXPECT_EQ(on_disk()["archive"]["lost"], Json({{"by", "read"}, {"file", damaged}}));
        EXPECT_NE(archive_name(), damaged);
        EXPECT_TRUE(std::filesystem::exists(archive_file()));
        // An archived edit's resend is still answered, never applied.
        EXPECT_EQ(send_text(move_command("move-30", 30)), acks["move-30"]);
        // The new file proves what it holds: after a reopen undo stops at
        // the same edge, and redo brings back every edit undone.
        reopen();
        EXPECT_EQ(send_text(history_command("undo-again", "edit.undo")), expected);
        for (int k = 0; k < undone; ++k) {
            auto answer = send(history_command("redo-" + std::to_string(k), "edit.redo"));
            ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
            ASSERT_EQ(x_now(), *oldest_in_force + k) << "redo " << k;
        }
        EXPECT_EQ(x_now(), kEdits);
        EXPECT_EQ(send_text(history_command("redo-more", "edit.redo")), "not_found: やり直す操作がありません");
    }
}

// Writes `lines` back as the archive `old_name` of `test`'s project of 40
// moves, with the record on disk as it was before it held `member`, then
// checks that nothing is lost: a resend is answered from the old file, the
// next change writes it anew with `line_mark` in every line, and undo and
// redo then reach every edit.
void expect_old_archive_kept(DraftArchiveTest& test, const std::string& old_name,
                             const std::vector<std::string>& lines, const std::string& member,
                             const std::string& line_mark) {
    write_lines(test.session.root / old_name, lines);
    const std::uint64_t bytes = read_all(test.session.root / old_name).size();
    test.edit_record([&](Json& record) {
        record["archive"].erase(member);
        record["archive"]["bytes"] = bytes;
    });

    EXPECT_EQ(test.send_text(move_command("move-5", 5)), test.acks["move-5"]);
    ASSERT_TRUE(test.send(history_command("undo-0", "edit.undo")).has_value());
    EXPECT_NE(test.archive_name(), old_name);
    EXPECT_TRUE(test.on_disk()["archive"].contains(member));
    for (const std::string& line : lines_of(test.archive_file())) EXPECT_NE(line.find(line_mark), std::string::npos);
    for (int k = 1; k < 40; ++k) {
        auto answer = test.send(history_command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
        const int x = 40 - k - 1;
        ASSERT_EQ(test.position(), x == 0 ? test.start : Json::array({static_cast<double>(x), 0.0, 2.0})) << k;
    }
    EXPECT_EQ(test.send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(test.send(history_command("redo-" + std::to_string(k), "edit.redo")).has_value()) << k;
    }
    EXPECT_EQ(test.position(), Json::array({40.0, 0.0, 2.0}));
}

// A project whose archive was written before lines carried numbers: every
// line reads as it was written and nothing is lost; its next change writes
// it anew, numbered, and undo and redo then reach as far as before.
TEST_F(DraftArchiveTest, AnArchiveWrittenBeforeLinesWereNumberedKeepsEverything) {
    moved_copy("unnumbered");
    const std::string old_name = archive_name();
    std::vector<std::string> lines = lines_of(session.root / old_name);
    for (std::string& line : lines) {
        const std::size_t seq = line.find("\"seq\":");
        ASSERT_NE(seq, std::string::npos);
        const std::size_t body = line.find(',', seq) + 1;
        const std::string old_body = line.substr(body, line.size() - body - 1);
        line = "{\"sha256\":\"" + sha256_hex(old_body) + "\"," + old_body + "}";
    }
    ASSERT_NO_FATAL_FAILURE(expect_old_archive_kept(*this, old_name, lines, "next_seq", ",\"seq\":"));
    EXPECT_EQ(send_text(move_command("move-5", 5)), acks["move-5"]);
}

// An edit after undos that reached into the archive drops the undone
// entries. When that edit's commit also writes the archive whole, the
// copies the old file holds of them (from before their undo) must not come
// back as edits in force: every later undo would stop at the first of them
// with a conflict, however deep the author's own edits went.
TEST_F(DraftArchiveTest, AnEditAtARewriteAfterUndosKeepsTheUndoneEditsOut) {
    moved_copy("rewrite");
    for (int k = 0; k < 20; ++k) {
        ASSERT_TRUE(send(history_command("u-" + std::to_string(k), "edit.undo")).has_value()) << k;
    }
    edit_record([](Json& record) { record["archive"]["chunks"] = detail::kChunksBeforeRewrite; });
    const std::string before = archive_name();
    ASSERT_TRUE(send(move_command("after", 99)).has_value());
    EXPECT_NE(archive_name(), before);
    for (int k = 0; k <= 20; ++k) {
        auto answer = send(history_command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
        const int x = 20 - k;
        ASSERT_EQ(position(), x == 0 ? start : Json::array({static_cast<double>(x), 0.0, 2.0})) << k;
    }
    EXPECT_EQ(send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
    for (int k = 0; k <= 20; ++k) {
        ASSERT_TRUE(send(history_command("redo-" + std::to_string(k), "edit.redo")).has_value()) << k;
    }
    EXPECT_EQ(position(), Json::array({99.0, 0.0, 2.0}));
    EXPECT_EQ(send_text(history_command("redo-more", "edit.redo")), "not_found: やり直す操作がありません");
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

// A resend of any command the draft applied, however many came after it,
// is answered and never applied again: the record answers for its newest
// kDraftOperationRecords, the key file for the older ones; an old edit's
// resend and an old undo's alike.
TEST_F(DraftArchiveTest, AResendOfACommandOfAnyAgeIsNeverAppliedAgain) {
    const std::string kLost = "operation_applied: この操作は以前に適用済みです。その応答はもう残っていません。";
    constexpr int kCommands = 2200;
    static_assert(kCommands > 2 * static_cast<int>(domain::kDraftOperationRecords));
    const auto command_of = [](int k) {
        return k == 3 ? history_command("undo-3", "edit.undo") : move_command("move-" + std::to_string(k), k);
    };
    std::map<int, std::string> answers;
    for (int k = 1; k <= kCommands; ++k) answers[k] = apply_uncommitted(command_of(k));
    commit();
    reopen();
    const Json record = on_disk();
    ASSERT_TRUE(record["archive"].contains("keys"));
    EXPECT_LT(record["archive"]["operation_digests"].get<std::string>().size(),
              (domain::kDraftOperationRecords + detail::kKeysPerAppend) * detail::kOperationDigestChars);

    for (const int k : {1, 2, 3, 500, 1150, 1199, 1201, 1800, kCommands}) {
        SCOPED_TRACE(k);
        const Json revision_before = revision();
        const Json position_before = position();
        const std::string answer = send_text(command_of(k));
        if (k <= 2 || k == 3 || k == 500) {
            EXPECT_EQ(answer, kLost);
        } else if (k > kCommands - static_cast<int>(domain::kDraftOperationRecords)) {
            EXPECT_EQ(answer, answers[k]);
        } else {
            // Its answer may still wait in the archive.
            EXPECT_TRUE(answer == answers[k] || answer == kLost) << answer;
        }
        EXPECT_EQ(revision(), revision_before);
        EXPECT_EQ(position(), position_before);
    }
    EXPECT_EQ(send_text(move_command("move-1", 0.5)), "operation_mismatch: 操作IDが再利用されています");
    // A new id is a new command.
    const Json revision_before = revision();
    ASSERT_TRUE(send(move_command("move-new", 0.5)).has_value());
    EXPECT_EQ(revision(), revision_before.get<int>() + 1);
    EXPECT_EQ(position(), Json::array({0.5, 0.0, 2.0}));
}

// A line put into the archive from another copy of the project (the same
// draft, gone on apart with the same operation ids), sound and numbered
// right, is damage: undo stops at it with the damage text instead of
// taking it for this draft's history, and the records it holds are not
// this draft's answers.
TEST_F(DraftArchiveTest, ALineFromAnotherCopyOfTheProjectIsDamage) {
    const std::string kLost = "operation_applied: この操作は以前に適用済みです。その応答はもう残っていません。";
    for (const std::string member : {"history", "operations"}) {
        SCOPED_TRACE(member);
        moved_copy("mine-" + member);
        const std::filesystem::path theirs_root = dir / ("theirs-" + member);
        std::filesystem::copy(session.root, theirs_root, std::filesystem::copy_options::recursive);
        const std::uint64_t apart_from = on_disk()["archive"]["next_seq"].get<std::uint64_t>();
        for (int k = 1; k <= 24; ++k) {
            auto answer = send(move_command("apart-" + std::to_string(k), 10 + k));
            ASSERT_TRUE(answer.has_value());
            acks["apart-" + std::to_string(k)] = to_compact_json(*answer);
        }
        {
            auto theirs = open_project_session(theirs_root);
            ASSERT_TRUE(theirs.has_value());
            for (int k = 1; k <= 24; ++k) {
                ASSERT_TRUE(handle_api_request(*theirs, "POST", commands, move_command("apart-" + std::to_string(k), 50 + k))
                                .has_value());
            }
        }
        const std::string name = archive_name();
        std::vector<std::string> lines = lines_of(session.root / name);
        const std::vector<std::string> their_lines =
            lines_of(theirs_root / (".corvalen/history-" + draft + "-" +
                                    std::to_string(read_json(theirs_root / ".corvalen/project.json")["drafts"][draft]
                                                            ["archive"]["generation"]
                                                                .get<std::uint64_t>()) +
                                    ".jsonl"));
        const auto seq_of = [](const std::string& line) { return Json::parse(line)["seq"].get<std::uint64_t>(); };
        bool replaced = false;
        for (std::size_t i = 0; i + 1 < lines.size() && !replaced; ++i) {
            if (seq_of(lines[i]) < apart_from || !Json::parse(lines[i]).contains(member)) continue;
            // A line both wrote alike (entries from before they went apart)
            // is no damage; one of another length would change the file's.
            for (const std::string& theirs : their_lines) {
                if (seq_of(theirs) != seq_of(lines[i]) || theirs == lines[i] || theirs.size() != lines[i].size()) continue;
                lines[i] = theirs;
                replaced = true;
                break;
            }
        }
        ASSERT_TRUE(replaced) << "no line of both after they went apart";
        write_lines(session.root / name, lines);

        if (member == "operations") {
            int lost = 0;
            for (int k = 1; k <= 24; ++k) {
                const Json revision_before = revision();
                const std::string answer = send_text(move_command("apart-" + std::to_string(k), 10 + k));
                EXPECT_TRUE(answer == acks["apart-" + std::to_string(k)] || answer == kLost) << k << ": " << answer;
                lost += answer == kLost ? 1 : 0;
                EXPECT_EQ(revision(), revision_before);
            }
            EXPECT_GT(lost, 0);
            continue;
        }
        // Each undo puts back exactly the edit before, until the damage.
        int x = 34;
        std::string refusal;
        for (int undone = 0; undone <= 64; ++undone) {
            auto answer = send(history_command("undo-" + std::to_string(undone), "edit.undo"));
            if (!answer) {
                refusal = format_local_error(answer.error());
                break;
            }
            x = x == 11 ? 40 : x - 1;
            ASSERT_EQ(position(), Json::array({static_cast<double>(x), 0.0, 2.0})) << undone;
        }
        EXPECT_EQ(refusal, "not_found: 古い編集履歴（" + name + "）を読み込めなかったため、これより前の編集は元に戻せません。");
    }
}

// The batches of one act, cut short or not, step together also once the
// archive holds them: the record brings the act back whole, never a part
// of it, and one undo takes back every batch, one redo puts them back.
TEST_F(DraftArchiveTest, AnActComesBackFromTheArchiveWhole) {
    const auto create = [](int k) {
        return Json{{"operation_id", "act-" + std::to_string(k)},
                    {"type", "edit.batch"},
                    {"payload",
                     {{"act_id", "act-1"},
                      {"operations",
                       Json::array({{{"type", "object.create"},
                                     {"object",
                                      {{"id", "object.crate" + std::to_string(k)},
                                       {"kind", "group"},
                                       {"name", "木箱"},
                                       {"parent_id", "object.root"}}}}})}}}};
    };
    std::vector<std::string> batches;
    for (int k = 0; k < 12; ++k) {
        auto answer = send(create(k));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
        batches.push_back((*answer)["result"]["history_id"].get<std::string>());
    }
    move_many(40);
    ASSERT_LT(on_disk()["history"].size(), 12u + 40u);
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(send(history_command("undo-" + std::to_string(k), "edit.undo")).has_value()) << k;
    }
    auto undone = send(history_command("undo-act", "edit.undo"));
    ASSERT_TRUE(undone.has_value()) << format_local_error(undone.error());
    const std::vector<std::string> newest_first(batches.rbegin(), batches.rend());
    EXPECT_EQ((*undone)["result"]["history_ids"], Json(newest_first));
    EXPECT_EQ((*undone)["result"]["entity_count"], 12);
    for (int k = 0; k < 12; ++k) {
        EXPECT_FALSE(session.state.drafts.at(draft)["document"]["objects"].contains("object.crate" + std::to_string(k)));
    }
    EXPECT_EQ(send_text(history_command("undo-more", "edit.undo")), "not_found: 戻せる操作がありません");
    reopen();
    auto redone = send(history_command("redo-act", "edit.redo"));
    ASSERT_TRUE(redone.has_value()) << format_local_error(redone.error());
    EXPECT_EQ((*redone)["result"]["history_ids"], Json(batches));
    EXPECT_EQ(session.state.drafts.at(draft)["document"]["objects"].size(),
              read_json(session.root / ".corvalen/project.json")["drafts"][draft]["document"]["objects"].size());
    for (int k = 0; k < 12; ++k) {
        EXPECT_TRUE(session.state.drafts.at(draft)["document"]["objects"].contains("object.crate" + std::to_string(k)));
    }
}

// An act brought back from the archive, undone, and older edits undone
// past it, leaves the record again while undone: the archive must hold
// every entry of it as undone, or the redo that brings them back would find
// them in force and put back a part of the act.
TEST_F(DraftArchiveTest, AnActUndoneLeavesTheRecordAsUndone) {
    move_many(20);
    std::vector<std::string> batches;
    for (int k = 0; k < 12; ++k) {
        auto answer = send(Json{{"operation_id", "act-" + std::to_string(k)},
                                {"type", "edit.batch"},
                                {"payload",
                                 {{"act_id", "act-1"},
                                  {"operations",
                                   Json::array({{{"type", "object.create"},
                                                 {"object",
                                                  {{"id", "object.crate" + std::to_string(k)},
                                                   {"kind", "group"},
                                                   {"parent_id", "object.root"}}}}})}}}});
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
        batches.push_back((*answer)["result"]["history_id"].get<std::string>());
    }
    move_many(40, "after");
    const auto crates = [this] {
        int count = 0;
        for (int k = 0; k < 12; ++k) {
            count += session.state.drafts.at(draft)["document"]["objects"].contains("object.crate" + std::to_string(k));
        }
        return count;
    };
    // Back through the 40 moves, the act (from the archive) and the 20.
    for (int k = 0; k < 61; ++k) {
        auto answer = send(history_command("undo-" + std::to_string(k), "edit.undo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
    }
    EXPECT_EQ(crates(), 0);
    EXPECT_EQ(position(), start);
    reopen();
    for (int k = 0; k < 20; ++k) {
        auto answer = send(history_command("redo-" + std::to_string(k), "edit.redo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
    }
    EXPECT_EQ(position(), Json::array({20.0, 0.0, 2.0}));
    auto redone = send(history_command("redo-act", "edit.redo"));
    ASSERT_TRUE(redone.has_value()) << format_local_error(redone.error());
    EXPECT_EQ((*redone)["result"]["history_ids"], Json(batches));
    EXPECT_EQ(crates(), 12);
    for (int k = 0; k < 40; ++k) {
        auto answer = send(history_command("redo-after-" + std::to_string(k), "edit.redo"));
        ASSERT_TRUE(answer.has_value()) << k << ": " << format_local_error(answer.error());
    }
    EXPECT_EQ(position(), Json::array({40.0, 0.0, 2.0}));
    EXPECT_EQ(send_text(history_command("redo-more", "edit.redo")), "not_found: やり直す操作がありません");
}

// A project whose archive was written before lines were chained: every
// line reads as it was written and nothing is lost; its next change writes
// it anew, chained, and undo and redo then reach as far as before.
TEST_F(DraftArchiveTest, AnArchiveWrittenBeforeLinesWereChainedKeepsEverything) {
    moved_copy("unchained");
    const std::string old_name = archive_name();
    std::vector<std::string> lines = lines_of(session.root / old_name);
    for (std::string& line : lines) {
        const std::size_t prev = line.find(",\"prev\":\"");
        ASSERT_NE(prev, std::string::npos);
        line.erase(prev, 8 + 64 + 2);
        const std::size_t body = line.find(',') + 1;
        const std::string old_body = line.substr(body, line.size() - body - 1);
        line = "{\"sha256\":\"" + sha256_hex(old_body) + "\"," + old_body + "}";
    }
    ASSERT_NO_FATAL_FAILURE(expect_old_archive_kept(*this, old_name, lines, "chain", ",\"prev\":\""));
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

// A kill or a power cut at every step that touches a history file in an
// undo, a redo and an edit whose commits write the archive whole, and in an
// undo and a redo that append to it: after the reopen undo and redo go
// exactly as deep as the commands that landed allow, each putting back
// exactly the edit before, and end with the texts of an empty history,
// never a conflict.
TEST(DraftArchiveKills, UndoAndRedoGoExactlyAsDeepAsTheLandedCommandsAfterACutAtAnyHistoryEvent) {
    constexpr int kMoves = 18;  // the record's newest and one chunk in the archive
    struct Scenario {
        std::string name;
        int undone_before;   // of the moves, before the cut command
        bool rewrite;        // the archive is due to be written whole
        char command;        // u: undo, r: redo, e: edit
        // Undos first made until the cut command's commit appends a chunk:
        // the setup stops one short.
        bool appends = false;
    };
    const std::vector<Scenario> scenarios = {
        {"an undo that writes the archive whole", 2, true, 'u'},
        {"a redo that writes the archive whole", 12, true, 'r'},
        {"an edit after undos that writes the archive whole", 12, true, 'e'},
        {"an undo that appends a chunk", 0, false, 'u', true},
        {"a redo that appends a chunk", kMoves, false, 'r', true},
    };
    TempDir dir;
    // The next commit of the draft writes its archive whole.
    const auto make_rewrite_due = [](const std::filesystem::path& root, const std::string& draft) {
        const auto path = root / ".corvalen/project.json";
        Json state = read_json(path);
        state["drafts"][draft]["archive"]["chunks"] = detail::kChunksBeforeRewrite;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << state.dump(2);
        detail::forget_commit(root);
    };
    int made = 0;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const auto template_root = dir / ("template-" + std::to_string(made++));
        std::string draft;
        std::string commands;
        Json start;
        std::vector<int> done;
        std::vector<int> undone;
        {
            auto created = create_project_session(template_root, "テスト世界");
            ASSERT_TRUE(created.has_value());
            ProjectSession& s = *created;
            draft = s.state.active_draft_id;
            commands = "/api/worlds/" + s.state.world["id"].get<std::string>() + "/drafts/" + draft + "/commands";
            start = s.state.drafts.at(draft)["document"]["objects"][kMoved]["transform"]["position"];
            for (int x = 1; x <= kMoves; ++x) {
                ASSERT_TRUE(handle_api_request(s, "POST", commands, move_command("m-" + std::to_string(x), x)));
                done.push_back(x);
            }
            int steps = 0;
            for (int k = 0; k < scenario.undone_before; ++k, ++steps) {
                ASSERT_TRUE(handle_api_request(s, "POST", commands, history_command("b-" + std::to_string(steps), "edit.undo")));
                undone.push_back(done.back());
                done.pop_back();
            }
            if (scenario.appends) {
                // Probed on a copy: the number of such commands after which
                // the next one appends.
                const auto probe_root = dir / "probe";
                std::filesystem::remove_all(probe_root);
                std::filesystem::copy(template_root, probe_root, std::filesystem::copy_options::recursive);
                auto probe = open_project_session(probe_root);
                ASSERT_TRUE(probe.has_value());
                const char* type = scenario.command == 'u' ? "edit.undo" : "edit.redo";
                int before_append = -1;
                for (int k = 0; k < kMoves && before_append < 0; ++k) {
                    const Json bytes = probe->state.drafts.at(draft)["archive"]["bytes"];
                    ASSERT_TRUE(handle_api_request(*probe, "POST", commands, history_command("p-" + std::to_string(k), type)));
                    if (probe->state.drafts.at(draft)["archive"]["bytes"] != bytes) before_append = k;
                }
                ASSERT_GE(before_append, 0) << "no such command appends";
                for (int k = 0; k < before_append; ++k, ++steps) {
                    ASSERT_TRUE(handle_api_request(s, "POST", commands, history_command("b-" + std::to_string(steps), type)));
                    if (scenario.command == 'u') {
                        undone.push_back(done.back());
                        done.pop_back();
                    } else {
                        done.push_back(undone.back());
                        undone.pop_back();
                    }
                }
            }
        }
        if (scenario.rewrite) make_rewrite_due(template_root, draft);
        // The author's model before and after the cut command: the edits in
        // force, oldest first, and those undone, the last undone last.
        Json body;
        std::vector<int> done_after = done;
        std::vector<int> undone_after = undone;
        if (scenario.command == 'e') {
            body = move_command("cut-edit", 100.0);
            done_after.push_back(100);
            undone_after.clear();
        } else if (scenario.command == 'u') {
            body = history_command("cut-undo", "edit.undo");
            undone_after.push_back(done_after.back());
            done_after.pop_back();
        } else {
            body = history_command("cut-redo", "edit.redo");
            done_after.push_back(undone_after.back());
            undone_after.pop_back();
        }

        const auto x_of = [&](const ProjectSession& session) {
            const Json& position = session.state.drafts.at(draft)["document"]["objects"][kMoved]["transform"]["position"];
            return position == start ? 0 : static_cast<int>(position[0].get<double>());
        };
        // One round: a copy of the template, the command with a cut before
        // step `cut` (none: no cut), then the check. "" or what went wrong.
        const auto round = [&](std::optional<int> cut, bool kill, std::uint64_t seed,
                               std::vector<std::string>* step_names, int* first_step) -> std::string {
            const auto root = dir / "round";
            std::filesystem::remove_all(root);
            std::filesystem::copy(template_root, root, std::filesystem::copy_options::recursive);
            detail::forget_commit(root);
            testing::PowerLossFileSystem fs(root, seed);
            auto opened = load_project(root, fs);
            if (!opened) return "open: " + format_local_error(opened.error());
            ProjectSession session;
            session.root = opened->root;
            session.state = std::move(opened->state);
            session.fs = &fs;
            const std::int64_t revision_before = session.state.drafts.at(draft)["draft_revision"].get<std::int64_t>();
            if (first_step != nullptr) *first_step = fs.steps();
            if (cut) fs.cut_before(*cut);
            auto answer = handle_api_request(session, "POST", commands, body);
            if (!answer && !fs.power_is_cut()) return "the command: " + format_local_error(answer.error());
            if (step_names != nullptr) *step_names = fs.step_names();
            if (kill) {
                fs.restart();
            } else {
                fs.restore();
            }
            detail::forget_commit(root);
            auto reopened = open_project_session(root);
            if (!reopened) return "reopen: " + format_local_error(reopened.error());
            const std::int64_t landed =
                reopened->state.drafts.at(draft)["draft_revision"].get<std::int64_t>() - revision_before;
            if (landed < 0 || landed > 1 || (answer && landed == 0)) return "commands landed: " + std::to_string(landed);
            std::vector<int> in_force = landed == 1 ? done_after : done;
            std::vector<int> out = landed == 1 ? undone_after : undone;
            const auto expect_x = [&](const std::string& when) -> std::string {
                const int x = in_force.empty() ? 0 : in_force.back();
                const int live = x_of(*reopened);
                return live == x ? "" : when + ": x " + std::to_string(live) + ", expected " + std::to_string(x);
            };
            if (auto wrong = expect_x("after the reopen"); !wrong.empty()) return wrong;
            // The steps run as one session runs them between commits: what
            // the commit would add is the same for every step.
            const auto step = [&](const std::string& id, const char* type) {
                const Json kept = reopened->state.drafts.at(draft);
                detail::ApiRequest request;
                request.body = history_command(id, type);
                auto stepped = detail::handle_draft_command(*reopened, draft, request);
                if (!stepped) reopened->state.drafts.at(draft) = kept;
                return stepped ? std::string() : format_local_error(stepped.error());
            };
            for (int k = 0; !in_force.empty(); ++k) {
                if (auto refused = step("check-u-" + std::to_string(k), "edit.undo"); !refused.empty()) {
                    return "undo " + std::to_string(k) + ": " + refused;
                }
                out.push_back(in_force.back());
                in_force.pop_back();
                if (auto wrong = expect_x("undo " + std::to_string(k)); !wrong.empty()) return wrong;
            }
            if (auto more = step("check-u-more", "edit.undo"); more != "not_found: 戻せる操作がありません") {
                return "an undo past the first edit: " + more;
            }
            for (int k = 0; !out.empty(); ++k) {
                if (auto refused = step("check-r-" + std::to_string(k), "edit.redo"); !refused.empty()) {
                    return "redo " + std::to_string(k) + ": " + refused;
                }
                in_force.push_back(out.back());
                out.pop_back();
                if (auto wrong = expect_x("redo " + std::to_string(k)); !wrong.empty()) return wrong;
            }
            if (auto more = step("check-r-more", "edit.redo"); more != "not_found: やり直す操作がありません") {
                return "a redo past the last edit: " + more;
            }
            return "";
        };

        // The command once, uncut: which of its steps touch a history file
        // (a name of one, or a working file renamed to one); each of them
        // and the step after it (a folder's sync, the commit's first step)
        // is cut before in a round of its own.
        std::vector<std::string> names;
        int first = 0;
        ASSERT_EQ(round(std::nullopt, true, 1, &names, &first), "");
        std::set<std::string> history_names;
        for (const std::string& name : names) {
            const std::size_t arrow = name.find('>');
            if (arrow != std::string::npos && name.find("history-", arrow) != std::string::npos) {
                history_names.insert(name.substr(0, arrow));
            }
        }
        std::set<int> cuts;
        for (int at = first; at < static_cast<int>(names.size()); ++at) {
            const std::string& name = names[static_cast<std::size_t>(at)];
            if (name.find("history-") != std::string::npos || history_names.contains(name)) {
                cuts.insert(at);
                cuts.insert(at + 1);
            }
        }
        ASSERT_GE(cuts.size(), scenario.rewrite ? 5u : 3u) << "the command touches the history files too seldom";
        std::cout << "[ kills ] " << scenario.name << ": cut before " << cuts.size() << " steps, each killed and "
                  << "powered off\n";
        for (const int cut : cuts) {
            for (const bool kill : {true, false}) {
                const std::string failure =
                    round(cut, kill, static_cast<std::uint64_t>(cut) * 2 + (kill ? 1 : 0), nullptr, nullptr);
                EXPECT_EQ(failure, "") << (kill ? "killed" : "power cut") << " before step " << cut << " ("
                                       << (cut < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(cut)]
                                                                                : std::string("after the command"))
                                       << ")";
            }
        }
    }
}

// ---- The key file alone ----
//
// A draft's key file keeps the key of every command it applied: a key is
// found however many came after it, and a line from another draft, from
// another copy of the project or out of its place is never taken for one.

using detail::kKeyLineBytes;

constexpr const char* kKeysDraft = "draft_keys";

std::string key_of(int k) { return sha256_hex("local-author:op-" + std::to_string(k)).substr(0, detail::kDigestChars); }
std::string command_of(int k) { return sha256_hex("command " + std::to_string(k)).substr(0, detail::kDigestChars); }

// One draft's key file in a project folder of its own.
struct KeyFile {
    KeyFile() { std::filesystem::create_directory(dir.path() / ".corvalen"); }
    // Adds the keys `from` to `to` (not included), `chunk` at a time.
    void add(int from, int to, int chunk = 16) {
        for (int k = from; k < to; k += chunk) {
            std::string entries;
            for (int j = k; j < std::min(to, k + chunk); ++j) entries += key_of(j) + command_of(j);
            detail::add_operation_keys(dir.path(), posix_file_system(), kKeysDraft, file, entries);
        }
    }
    bool finds(int k) const {
        return detail::find_operation_key(dir.path(), posix_file_system(), kKeysDraft, file, key_of(k)) ==
               std::optional<std::string>(command_of(k));
    }
    std::filesystem::path path() const { return dir.path() / detail::operation_keys_path(kKeysDraft, file.generation); }
    // The place of the line that holds key k, or none.
    std::optional<std::size_t> line_of(int k) const {
        const std::string text = read_all(path());
        for (std::size_t at = 0; at + kKeyLineBytes <= text.size(); at += kKeyLineBytes) {
            if (text.compare(at, detail::kDigestChars, key_of(k)) == 0) return at;
        }
        return std::nullopt;
    }
    std::uint64_t table_bytes() const { return file.slots * kKeyLineBytes; }

    TempDir dir;
    detail::OperationKeyFile file;
};

TEST(OperationKeys, EveryKeyIsFoundHoweverManyCameAfterIt) {
    KeyFile keys;
    EXPECT_FALSE(keys.finds(0));
    keys.add(0, 2600);
    for (const int k : {0, 1, 15, 16, 1023, 1024, 1500, 2599}) EXPECT_TRUE(keys.finds(k)) << k;
    EXPECT_FALSE(keys.finds(2600));
    // Written whole again as the tail filled: one file is left, its table at
    // most four times the keys and its tail under the bound.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keys.dir.path() / ".corvalen")) {
        files += entry.path().filename().string().starts_with(std::string("operations-") + kKeysDraft) ? 1 : 0;
    }
    // The one written last and the one the committed state named before it.
    EXPECT_LE(files, 2);
    EXPECT_GT(keys.file.generation, 0u);
    EXPECT_LE(keys.file.slots, 4u * 2600);
    EXPECT_LE((keys.file.bytes - keys.table_bytes()) / kKeyLineBytes, detail::kKeyTailLines);
    EXPECT_EQ(std::filesystem::file_size(keys.path()), keys.file.bytes);
}

// Lines each sound in their own file, put where they do not belong: the
// keys they hold are not found, every other key still is.
TEST(OperationKeys, ALineFromElsewhereIsNeverAKey) {
    struct Case {
        std::string name;
        // Damages the file of `keys`; gives the keys that must no longer be
        // found.
        std::function<std::vector<int>(KeyFile& keys)> damage;
    };
    // 1,030 keys in the table, 40 in the tail.
    const auto build = [](KeyFile& keys) {
        keys.add(0, 1030, 1030);
        keys.add(1030, 1070, 1);
    };
    const auto swap_lines = [](const std::filesystem::path& path, std::size_t a, std::size_t b) {
        std::string text = read_all(path);
        const std::string first = text.substr(a, kKeyLineBytes);
        text.replace(a, kKeyLineBytes, text.substr(b, kKeyLineBytes));
        text.replace(b, kKeyLineBytes, first);
        write_all(path, text);
    };
    // Makes `copy` a copy of the file of `keys` and of what its writer holds
    // of it, to go on apart.
    const auto copy_into = [](const KeyFile& keys, KeyFile& copy) {
        std::filesystem::copy(keys.path(), copy.dir.path() / ".corvalen", std::filesystem::copy_options::overwrite_existing);
        copy.file = keys.file;
    };
    // Puts in place of key `k`'s line the line that another draft's file,
    // built the same way, holds for the same key.
    const auto line_from_another_file = [&](KeyFile& keys, int k) {
        KeyFile other;
        build(other);
        std::string text = read_all(keys.path());
        const std::string theirs = read_all(other.path());
        text.replace(*keys.line_of(k), kKeyLineBytes, theirs.substr(*other.line_of(k), kKeyLineBytes));
        write_all(keys.path(), text);
        return std::vector<int>{k};
    };
    const std::vector<Case> cases = {
        {"a tail line of another draft's file, of the same key",
         [&](KeyFile& keys) { return line_from_another_file(keys, 1050); }},
        {"a slot of another draft's file, of the same key",
         [&](KeyFile& keys) { return line_from_another_file(keys, 7); }},
        {"two tail lines swapped",
         [&](KeyFile& keys) {
             // The line before them is no longer named by the one after it.
             swap_lines(keys.path(), *keys.line_of(1040), *keys.line_of(1041));
             return std::vector<int>{1039, 1040, 1041};
         }},
        {"two slots swapped",
         [&](KeyFile& keys) {
             swap_lines(keys.path(), *keys.line_of(3), *keys.line_of(4));
             return std::vector<int>{3, 4};
         }},
        {"the last tail line from a copy of the project that went on apart",
         [&](KeyFile& keys) {
             // The copy was made before the last line: its own last line
             // follows the same line before it.
             KeyFile copy;
             copy_into(keys, copy);
             copy.file.bytes -= kKeyLineBytes;
             copy.file.last.clear();
             // Rebuild the copy's state up to the line before the last: its
             // check is the check of that line.
             const std::string text = read_all(keys.path());
             copy.file.last = text.substr(
                 copy.file.bytes - kKeyLineBytes + detail::kOperationDigestChars + detail::kKeyCheckChars,
                 detail::kKeyCheckChars);
             copy.add(5000, 5001, 1);
             std::string mine = text;
             const std::string theirs = read_all(copy.path());
             mine.replace(mine.size() - kKeyLineBytes, kKeyLineBytes, theirs.substr(theirs.size() - kKeyLineBytes));
             write_all(keys.path(), mine);
             return std::vector<int>{5000, 1069};
         }},
        {"a line appended by a commit that never landed",
         [&](KeyFile& keys) {
             KeyFile ahead;
             copy_into(keys, ahead);
             ahead.add(6000, 6001, 1);
             write_all(keys.path(), read_all(ahead.path()));
             return std::vector<int>{6000};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyFile keys;
        build(keys);
        ASSERT_GT(keys.file.slots, 0u);
        ASSERT_EQ((keys.file.bytes - keys.table_bytes()) / kKeyLineBytes, 40u);
        const std::vector<int> lost = c.damage(keys);
        for (const int k : lost) EXPECT_FALSE(keys.finds(k)) << k;
        for (const int k : {0, 2, 5, 1029, 1030, 1035, 1042, 1068}) EXPECT_TRUE(keys.finds(k)) << k;
        // What is added next is found, past whatever the file held beyond
        // its committed length.
        keys.add(7000, 7002, 2);
        EXPECT_TRUE(keys.finds(7000));
        EXPECT_TRUE(keys.finds(7001));
    }
}

// A file that cannot be read costs its own keys, never what comes next.
TEST(OperationKeys, ALostFileCostsItsKeysOnly) {
    KeyFile keys;
    keys.add(0, 100);
    std::filesystem::remove(keys.path());
    EXPECT_FALSE(keys.finds(3));
    keys.add(100, 116);
    EXPECT_TRUE(keys.finds(100));
    EXPECT_TRUE(keys.finds(115));
    EXPECT_FALSE(keys.finds(3));
    // A folder in its place: the next generation's file takes the keys.
    const std::filesystem::path blocked = keys.path();
    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    keys.add(200, 216);
    EXPECT_NE(keys.path(), blocked);
    EXPECT_TRUE(keys.finds(200));
}

}  // namespace
}  // namespace corvalen::local_authoring
