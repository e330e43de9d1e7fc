#include <gtest/gtest.h>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::FaultyFileSystem;
using testing::read_json;
using testing::read_text;
using testing::Step;
using testing::TempDir;
using testing::temp_files;
using testing::write_text;

// A project whose state carries a marker in both the project file and the
// document, so every one of the three files shows which commit it holds.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }

    void fresh() {
        std::filesystem::remove_all(dir / "p");
        auto opened = create_project_folder(dir / "p", "記録");
        ASSERT_TRUE(opened.has_value());
        project = std::move(*opened);
        mark(project.state, "A");
        ASSERT_TRUE(commit_project_state(root(), project.state).has_value());
    }

    static void mark(ProjectState& s, const std::string& marker) {
        s.world["description"] = marker;
        s.drafts.at(s.active_draft_id)["document"]["objects"]["object.root"]["name"] = marker;
    }

    static std::string marker_of(const ProjectState& s) {
        return s.world["description"].get<std::string>() + "/" +
               s.drafts.at(s.active_draft_id)["document"]["objects"]["object.root"]["name"].get<std::string>();
    }

    std::filesystem::path root() const { return project.root; }
    bool journal_exists() const { return std::filesystem::exists(root() / ".corvalen/transaction.json"); }
    std::string world_file_marker() const {
        return read_json(root() / "world.json")["document"]["objects"]["object.root"]["name"].get<std::string>();
    }

    // The disk, read without the store: files consistent with the project
    // file, or a journal the next open will replay.
    std::string disk_marker() const {
        auto state = read_project_state(read_json(root() / ".corvalen/project.json"));
        EXPECT_TRUE(state.has_value());
        if (!state) return "?";
        EXPECT_TRUE(json_equal(read_json(root() / "world.json"), build_world_package(*state)));
        EXPECT_TRUE(json_equal(read_json(root() / "manifest.json"), build_manifest(*state)));
        return marker_of(*state);
    }

    ProjectState state_b() const {
        ProjectState b = clone_project_state(project.state);
        mark(b, "B");
        return b;
    }

    TempDir dir;
    OpenedProject project;
};

TEST_F(JournalTest, LeftoverJournalIsReplayedByOpenAndReload) {
    ProjectState b = state_b();
    b.generation = 40;
    write_text(root() / ".corvalen/transaction.json", write_project_state(b));
    ProjectState mine = clone_project_state(project.state);
    ASSERT_TRUE(reload_project_state(root(), mine).has_value());
    EXPECT_EQ(marker_of(mine), "B/B");
    EXPECT_EQ(mine.generation, 40u);  // a replay changes neither generation nor updated_at
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(disk_marker(), "B/B");

    mark(b, "C");
    write_text(root() / ".corvalen/transaction.json", write_project_state(b));
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(marker_of(opened->state), "C/C");
    EXPECT_EQ(opened->state.generation, 41u);
    EXPECT_FALSE(journal_exists());
    EXPECT_EQ(disk_marker(), "C/C");
}

TEST_F(JournalTest, UnreadableJournalStaysAndBlocksOpening) {
    write_text(root() / ".corvalen/transaction.json", "{\"format_version\":");
    EXPECT_EQ(load_project(root()).error(), api_error("invalid_json", "EOF while parsing a value at line 1 column 19"));
    ProjectState mine = clone_project_state(project.state);
    EXPECT_EQ(reload_project_state(root(), mine).error().code, "invalid_json");
    EXPECT_TRUE(journal_exists());
    write_text(root() / ".corvalen/transaction.json", "[]");
    EXPECT_EQ(load_project(root()).error(),
              api_error("invalid_json", "invalid length 0, expected struct ProjectState with 13 elements"));
}

// Regression: a replay used to rewrite world.json from the journal before
// hand edits were looked for, silently dropping an author's edit.
TEST_F(JournalTest, HandEditOfWorldJsonSurvivesAReplay) {
    write_text(root() / ".corvalen/transaction.json", write_project_state(state_b()));
    Json w = read_json(root() / "world.json");
    w["document"]["objects"]["object.root"]["name"] = "手で";
    write_text(root() / "world.json", to_pretty_json(w));
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
    EXPECT_EQ(marker_of(opened->state), "B/手で");
    EXPECT_EQ(disk_marker(), "B/手で");
}

// A crash between the renames leaves one root file new and the project
// file old: that is the interrupted commit, not a hand edit.
TEST_F(JournalTest, RootFilesHalfRenamedAreNotMistakenForHandEdits) {
    const ProjectState b = state_b();
    write_text(root() / ".corvalen/transaction.json", write_project_state(b));
    write_text(root() / "world.json", to_pretty_json(build_world_package(b)));
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(marker_of(opened->state), "B/B");
    EXPECT_EQ(opened->state.drafts.at(opened->state.active_draft_id)["draft_revision"], 0);
}

TEST_F(JournalTest, EveryFailingStepOfACommitLeavesOldOrReplayableNew) {
    struct Mode {
        const char* name;
        int error;
        bool torn;
    };
    const Mode modes[] = {{"full disk", ENOSPC, false}, {"torn write", ENOSPC, true}, {"I/O error", EIO, false}};
    for (const Mode& mode : modes) {
        int step = 0;
        for (;; ++step) {
            fresh();
            FaultyFileSystem fs;
            fs.fail_at = step;
            fs.error = std::error_code(mode.error, std::generic_category());
            fs.torn_write = mode.torn;
            ProjectState b = state_b();
            const auto r = commit_project_state(root(), b, fs);
            if (!fs.failed) {
                ASSERT_TRUE(r.has_value());
                break;
            }
            SCOPED_TRACE(std::string(mode.name) + " at step " + std::to_string(step) + " (" +
                         testing::step_name(fs.failed_step) + ")");
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().code, "io_error");
            // No temporary file survives a failure the store saw.
            EXPECT_TRUE(temp_files(root()).empty());
            EXPECT_TRUE(temp_files(root() / ".corvalen").empty());
            const bool journaled = journal_exists();
            if (!journaled) {
                EXPECT_EQ(disk_marker(), "A/A");
            }

            ProjectState reloaded = clone_project_state(project.state);
            ASSERT_TRUE(reload_project_state(root(), reloaded).has_value());
            EXPECT_EQ(marker_of(reloaded), journaled ? "B/B" : "A/A");
            EXPECT_FALSE(journal_exists());
            EXPECT_EQ(disk_marker(), marker_of(reloaded));
        }
        // Stage three files, journal, three renames, three folder syncs and
        // the journal's removal: the loop must have walked all of them.
        EXPECT_GE(step, 17) << mode.name;
    }
}

TEST_F(JournalTest, EveryFailingStepOfAReplayIsRepeatedByTheNextOpen) {
    for (int step = 0;; ++step) {
        fresh();
        write_text(root() / ".corvalen/transaction.json", write_project_state(state_b()));
        FaultyFileSystem fs;
        fs.fail_at = step;
        ProjectState mine = clone_project_state(project.state);
        const auto r = reload_project_state(root(), mine, fs);
        if (!fs.failed) {
            ASSERT_TRUE(r.has_value());
            break;
        }
        SCOPED_TRACE("step " + std::to_string(step) + " (" + testing::step_name(fs.failed_step) + ")");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(marker_of(mine), "A/A");  // the caller's state is untouched
        auto opened = load_project(root());
        ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
        EXPECT_EQ(marker_of(opened->state), "B/B");
        EXPECT_EQ(disk_marker(), "B/B");
    }
}

TEST_F(JournalTest, CommitSyncsEveryFileAndFolder) {
    FaultyFileSystem fs;
    ProjectState b = state_b();
    ASSERT_TRUE(commit_project_state(root(), b, fs).has_value());
    std::vector<Step> syncs_and_renames;
    for (Step s : fs.log) {
        if (s == Step::Sync || s == Step::Rename || s == Step::Remove) syncs_and_renames.push_back(s);
    }
    // project, world, manifest and journal synced; the journal renamed and
    // its folder synced; both root files renamed, the root synced once; the
    // project file renamed and .corvalen synced; the journal removed.
    const std::vector<Step> expected = {Step::Sync,   Step::Sync,   Step::Sync, Step::Sync,   Step::Rename,
                                        Step::Sync,   Step::Rename, Step::Rename, Step::Sync, Step::Rename,
                                        Step::Sync,   Step::Remove};
    EXPECT_EQ(syncs_and_renames, expected);
}

}  // namespace
}  // namespace corvalen::local_authoring
