/*
 * Runs the project folder operations (create, open, commit, reload, lock and stamps) against real
 * files in a temporary folder. Most tests create a project, change its files by hand or through a
 * second state, then open or reload it and compare the error or the files left behind. An open is
 * itself a write: it takes the lock and commits, so a successful one raises the generation and
 * rewrites the derived root files. A reload updates a state the caller already holds and must
 * leave it untouched when it fails. File systems that inject failures stand in for other processes
 * and slow disks.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_json;
using testing::read_text;
using testing::TempDir;
using testing::temp_files;
using testing::write_text;

// Tests compare whole error values, message included, so these texts must match the library's to
// the letter.
const LocalApiError kBadProject = invalid_request_error("ローカルプロジェクトの形式が不正です。");
const LocalApiError kBusy = api_error("conflict", "別のウィンドウがこのプロジェクトを保存しています。再試行してください。");

// Gives the permission bits alone. A failed stat gives 0, so a missing file fails a check for 0600
// instead of passing unseen.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

void write_json(const std::filesystem::path& p, const Json& v) { write_text(p, to_pretty_json(v)); }

// The project folder is a path inside the temporary folder that does not exist at first, so a test
// can create it, fill it by hand or check that it was not made.
class ProjectTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return dir / "world"; }

    // The blanks around the name are there to be trimmed. A failure is recorded with EXPECT and an
    // empty project is returned, because ASSERT cannot be used in a function that returns a value.
    OpenedProject create() {
        auto opened = create_project_folder(root(), "  テスト世界 ");
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : format_local_error(opened.error()));
        return opened ? std::move(*opened) : OpenedProject{};
    }

    // Reads the raw JSON without read_project_state, so a test can see or damage members the
    // reader would drop or refuse.
    Json disk_state() const { return read_json(root() / ".corvalen/project.json"); }

    // The on-disk files are exactly what the on-disk state derives.
    void expect_consistent() const {
        // While a journal waits, the files beside it need not agree, so the comparison stops here.
        // ASSERT leaves this helper but not the test that called it.
        ASSERT_FALSE(std::filesystem::exists(root() / ".corvalen/transaction.json"));
        auto state = read_project_state(disk_state());
        ASSERT_TRUE(state.has_value()) << state.error();
        EXPECT_TRUE(json_equal(read_json(root() / "world.json"), build_world_package(*state)));
        EXPECT_TRUE(json_equal(read_json(root() / "manifest.json"), build_manifest(*state)));
    }

    TempDir dir;
};

TEST_F(ProjectTest, CreateWritesACompleteProject) {
    const OpenedProject p = create();
    EXPECT_EQ(p.root, root());
    EXPECT_EQ(p.state.generation, 1u);
    EXPECT_EQ(p.state.world["name"], "テスト世界");
    ASSERT_EQ(p.state.drafts.size(), 1u);
    EXPECT_TRUE(json_equal(p.state.drafts.begin()->second["document"], default_world_document("empty")));
    for (const char* file : {".corvalen/project.json", "world.json", "manifest.json"}) {
        EXPECT_EQ(mode_of(root() / file), 0600u) << file;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(root() / ".corvalen/lock"));
    EXPECT_TRUE(std::filesystem::is_directory(root() / "assets"));
    // The lock file stays behind after creation and holds no text; its presence does not mean that
    // the lock is taken.
    EXPECT_EQ(read_text(root() / ".corvalen/lock"), "");
    EXPECT_TRUE(temp_files(root()).empty());
    EXPECT_TRUE(temp_files(root() / ".corvalen").empty());
    expect_consistent();
    // The state handed back must equal the file byte for byte, so the caller can go on with it
    // without reading it again.
    EXPECT_EQ(read_text(root() / ".corvalen/project.json"), write_project_state(p.state));
}

TEST_F(ProjectTest, CreateRefusals) {
    const auto name_error = invalid_request_error("nameは1〜120文字で指定してください。");
    // 121 letters are one over the limit, and three blanks trim to nothing. Both are refused
    // before the folder is made.
    EXPECT_EQ(create_project_folder(root(), std::string(121, 'a')).error(), name_error);
    EXPECT_EQ(create_project_folder(root(), "   ").error(), name_error);
    EXPECT_FALSE(std::filesystem::exists(root()));

    // Creation makes the last folder of the path, not its parents.
    EXPECT_EQ(create_project_folder(dir / "no/parent", "x").error().code, "io_error");

    // A hidden file counts as content too, and the refusal must leave it as it was.
    write_text(root() / ".hidden", "keep");
    EXPECT_EQ(create_project_folder(root(), "x").error(),
              api_error("directory_not_empty", "新しいフォルダか空のフォルダを指定してください。"));
    EXPECT_EQ(read_text(root() / ".hidden"), "keep");
}

TEST_F(ProjectTest, FailedCreationRemovesWhatItMade) {
    testing::FaultyFileSystem fs;
    // Steps count from 0, so four entries already exist when step 4 fails. The cleanup has to
    // remove them all, the root folder included.
    fs.fail_at = 4;  // mkdir root, mkdir .corvalen, mkdir assets, create lock, then the first staged file
    EXPECT_EQ(create_project_folder(root(), "x", fs).error().code, "io_error");
    EXPECT_FALSE(std::filesystem::exists(root()));
}

// Passes every call through, except that the next `misses` opens of the
// project file find nothing there, as a read does while another process's
// commit renames the files it names.
class MissingWhileCommittedFileSystem : public testing::FaultyFileSystem {
public:
    int misses = 0;
    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        // Opens that may create the file pass through, so a miss hits a read and not a write. The
        // name is compared without its folder because it is opened relative to one.
        if (name == "project.json" && (flags & O_CREAT) == 0 && misses > 0) {
            --misses;
            return std::unexpected(std::error_code(ENOENT, std::generic_category()));
        }
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
};

TEST_F(ProjectTest, AnOpenThatWaitsForTheLockReadsAgainPastAnotherProcesssCommit) {
    create();
    MissingWhileCommittedFileSystem fs;
    // Three reads miss and the fourth finds the file. The count must reach 0, which shows that the
    // open kept reading and did not succeed some other way.
    fs.misses = 3;
    auto waited = load_project(root(), fs, std::chrono::seconds(30));
    ASSERT_TRUE(waited.has_value()) << waited.error().message;
    EXPECT_EQ(fs.misses, 0);
    // An open that does not wait reports what it met, as before.
    fs.misses = 1;
    // With no time to wait, a single miss is final and comes back as an io_error.
    EXPECT_EQ(load_project(root(), fs, std::chrono::milliseconds(0)).error().code, "io_error");
    expect_consistent();
}

// Passes every call through, except that the next open of the project file
// takes `read_pause`, as a big project's first read does on a loaded
// machine, and the next `busy` tries of the lock find it held, as while
// another process's commit ends.
class SlowReadBusyLockFileSystem : public testing::FaultyFileSystem {
public:
    // Delays one open; the next one runs at full speed unless a test sets it again.
    std::chrono::milliseconds read_pause{0};
    // Tries of the lock still to be refused, counted down by one at each try.
    int busy = 0;
    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        if (name == "project.json" && (flags & O_CREAT) == 0) {
            // exchange clears the pause as it reads it, so the reads that follow in the same load
            // are not slowed as well.
            std::this_thread::sleep_for(std::exchange(read_pause, std::chrono::milliseconds(0)));
        }
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }
    std::expected<void, std::error_code> lock_exclusive(int fd) override {
        if (busy > 0) {
            --busy;
            // The error a non-blocking lock call gives when someone else holds the lock, so the
            // open treats it as busy and not as a broken disk.
            return std::unexpected(std::error_code(EWOULDBLOCK, std::generic_category()));
        }
        // Once the count is used up the real lock is taken, so the rest of the open runs as usual.
        return FaultyFileSystem::lock_exclusive(fd);
    }
};

TEST_F(ProjectTest, AReadThatOutlastsTheWaitLeavesTheLockItsWholeWait) {
    create();
    constexpr std::chrono::milliseconds kWait{100};
    SlowReadBusyLockFileSystem fs;
    // The read takes 200 ms against a wait of 100 ms. If one deadline covered both, it would have
    // passed before the first try of the lock. The lock's wait must therefore start after the
    // read, which leaves time for two refusals and a third try that succeeds.
    fs.read_pause = 2 * kWait;
    fs.busy = 2;
    auto waited = load_project(root(), fs, kWait);
    ASSERT_TRUE(waited.has_value()) << waited.error().message;
    EXPECT_EQ(fs.busy, 0);
    // A lock held all through its own wait still refuses the open.
    fs.read_pause = 2 * kWait;
    // Too many refusals to use up within the wait, so the open has to give up by time.
    fs.busy = std::numeric_limits<int>::max();
    EXPECT_EQ(load_project(root(), fs, kWait).error(), kBusy);
    expect_consistent();
}

TEST_F(ProjectTest, EveryOpenCommitsOnce) {
    const OpenedProject created = create();
    auto first = load_project(root());
    ASSERT_TRUE(first.has_value());
    auto second = load_project(root() / "." );
    ASSERT_TRUE(second.has_value());
    // Each open commits once, even when nothing was edited: a project created at generation 1
    // stands at 3 after two opens.
    EXPECT_EQ(second->state.generation, created.state.generation + 2);
    // The second open was given the path with a trailing "."; the root it reports is the plain
    // path.
    EXPECT_EQ(second->root, root());
    // Greater or equal, since commits that follow quickly can carry the same time.
    EXPECT_GE(second->state.world["updated_at"].get<std::uint64_t>(),
              created.state.world["updated_at"].get<std::uint64_t>());
    expect_consistent();
}

// A folder with world.json and manifest.json but no .corvalen is opened by building the state from
// those two files. The open then adds the lock, the assets folder and the project file.
TEST_F(ProjectTest, OpensAnUnpackedWorld) {
    const Json package = {{"kind", "world"},
                          {"schema_version", "1.0.0"},
                          {"name", "展示"},
                          {"document", default_world_document("empty")}};
    write_json(root() / "world.json", package);
    write_json(root() / "manifest.json", testing::json_text(R"({"format":"tessil-world","format_version":1,)"
                                                     R"("schema_version":"1.0.0","document":"world.json","assets":[]})"));
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
    EXPECT_EQ(opened->state.world["name"], "展示");
    // The package above has no settings member at its top level, so the open has to supply this
    // value.
    EXPECT_EQ(opened->state.world["settings"]["dice_system"], "DiceBot");
    EXPECT_TRUE(std::filesystem::exists(root() / ".corvalen/lock"));
    EXPECT_TRUE(std::filesystem::is_directory(root() / "assets"));
    expect_consistent();
}

TEST_F(ProjectTest, UnpackedWorldNeedsItsManifestHeader) {
    write_json(root() / "world.json", {{"kind", "world"}, {"schema_version", "1.0.0"}, {"name", "x"},
                                       {"document", default_world_document("empty")}});
    write_json(root() / "manifest.json", {{"format", "tessil-world"}, {"format_version", 2}});
    EXPECT_EQ(load_project(root()).error(), invalid_request_error("manifest.jsonの形式が不正です。"));
    // The manifest is checked before anything is made, so a refused folder stays as it was
    // unpacked.
    EXPECT_FALSE(std::filesystem::exists(root() / ".corvalen"));
}

// Opening does not turn an empty folder into a project; that is left to create_project_folder. A
// missing folder gives the same error code.
TEST_F(ProjectTest, OpeningAnEmptyFolderCreatesNothing) {
    std::filesystem::create_directories(root());
    EXPECT_EQ(load_project(root()).error(), api_error("io_error", "ファイルかフォルダが見つかりません。"));
    EXPECT_TRUE(std::filesystem::is_empty(root()));
    EXPECT_EQ(load_project(dir / "missing").error().code, "io_error");
}

// Since a successful open commits, comparing the bytes of the files before and after shows that
// the refusal came ahead of the write.
TEST_F(ProjectTest, InvalidStatesAreRefusedBeforeAnythingIsWritten) {
    create();
    const Json good = disk_state();
    struct Case {
        const char* name;
        std::function<void(Json&)> damage;
        LocalApiError error;
    };
    // The damage is caught at different depths. A missing generation fails in the reader and
    // carries its text as invalid_json. Format version 2 and an unknown active draft read well and
    // are refused by the open's own checks. A draft's document and the path of a ready asset have
    // errors of their own.
    const std::vector<Case> cases = {
        {"unknown active draft", [](Json& s) { s["active_draft_id"] = "draft_x"; }, kBadProject},
        {"active draft without drafts",
         [](Json& s) { s["drafts"] = Json::object(); },
         kBadProject},
        {"format version 2", [](Json& s) { s["format_version"] = 2; }, kBadProject},
        {"world is a number", [](Json& s) { s["world"] = 5; }, kBadProject},
        {"draft document missing",
         [](Json& s) { s["drafts"].begin()->erase("document"); },
         invalid_request_error("invalid type: null, expected struct WorldDocument")},
        {"ready asset outside assets/",
         [](Json& s) { s["assets"]["a"] = {{"status", "ready"}, {"path", "../x"}}; },
         api_error("unsafe_path", "素材はassets直下の通常ファイルにしてください。")},
        {"not a state", [](Json& s) { s.erase("generation"); }, api_error("invalid_json", "missing field `generation`")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a copy of the good state, so one case's damage does not carry
        // over into the next.
        Json damaged = good;
        c.damage(damaged);
        write_json(root() / ".corvalen/project.json", damaged);
        const std::string before = read_text(root() / ".corvalen/project.json");
        const std::string world_before = read_text(root() / "world.json");
        EXPECT_EQ(load_project(root()).error(), c.error);
        EXPECT_EQ(read_text(root() / ".corvalen/project.json"), before);
        EXPECT_EQ(read_text(root() / "world.json"), world_before);
    }
}

TEST_F(ProjectTest, DefaultVersionIdIsDroppedOnOpen) {
    create();
    Json s = disk_state();
    s["world"]["default_version_id"] = "version_1";
    write_json(root() / ".corvalen/project.json", s);
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value());
    // The member goes from the returned state and, because the open commits, from the file as
    // well.
    EXPECT_FALSE(opened->state.world.contains("default_version_id"));
    EXPECT_FALSE(disk_state()["world"].contains("default_version_id"));
}

TEST_F(ProjectTest, LinksInTheProjectAreRefused) {
    create();
    // The link points at a complete and valid project file, so the refusal is for being a link and
    // not for what it leads to.
    std::filesystem::rename(root() / ".corvalen/project.json", dir / "elsewhere.json");
    std::filesystem::create_symlink(dir / "elsewhere.json", root() / ".corvalen/project.json");
    EXPECT_EQ(load_project(root()).error(), api_error("unsafe_path", "シンボリックリンクは使用できません。"));

    // The real project file goes back first; otherwise the link in its place would be refused
    // before the assets folder was looked at.
    std::filesystem::remove(root() / ".corvalen/project.json");
    std::filesystem::rename(dir / "elsewhere.json", root() / ".corvalen/project.json");
    std::filesystem::rename(root() / "assets", dir / "real-assets");
    std::filesystem::create_directory_symlink(dir / "real-assets", root() / "assets");
    EXPECT_EQ(load_project(root()).error(), api_error("unsafe_path", "通常のフォルダを指定してください。"));

    std::filesystem::create_directory_symlink(root(), dir / "alias");
    EXPECT_EQ(load_project(dir / "alias").error(), api_error("unsafe_path", "通常のフォルダを指定してください。"));
}

TEST_F(ProjectTest, HeldLockRefusesOpenAndSecondLock) {
    create();
    auto lock = acquire_project_lock(root());
    ASSERT_TRUE(lock.has_value());
    // The lock also excludes a second holder within the same process, so the test needs no other
    // process to meet a conflict.
    EXPECT_EQ(acquire_project_lock(root()).error(), kBusy);
    EXPECT_EQ(load_project(root()).error(), kBusy);
    lock->release();
    // Shows that release() frees the lock at once, while the lock object itself still exists.
    EXPECT_TRUE(acquire_project_lock(root()).has_value());
}

TEST_F(ProjectTest, StampChangesWithACommitOnly) {
    OpenedProject p = create();
    const auto a = project_file_mtime(root());
    const auto b = project_file_mtime(root());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The commit carries no edit, yet the stamp must change, because it tells of a write and not
    // of different content.
    ASSERT_TRUE(commit_project_state(root(), p.state).has_value());
    EXPECT_NE(*project_file_mtime(root()), *a);
    std::filesystem::remove(root() / ".corvalen/project.json");
    // A folder under the file's name is reported as a malformed project, not as a stamp.
    std::filesystem::create_directory(root() / ".corvalen/project.json");
    EXPECT_EQ(project_file_mtime(root()).error(), kBadProject);
}

// The folder stamp follows every file a reload reads, and is settled only
// once its files are older than the coarsest file times.
TEST_F(ProjectTest, FolderStampFollowsTheFilesAReloadReads) {
    create();
    const auto a = project_folder_stamp(root());
    ASSERT_TRUE(a.has_value());
    EXPECT_TRUE(a->project && a->world && a->manifest);
    EXPECT_FALSE(a->journal);
    EXPECT_EQ(*project_folder_stamp(root()), *a);
    // A hand edit of a root file. (One of the same size made in the same
    // tick of the file clock can keep the stamp: that is what "settled"
    // guards against.)
    write_text(root() / "world.json", read_text(root() / "world.json") + "\n");
    const auto edited = project_folder_stamp(root());
    ASSERT_TRUE(edited.has_value());
    EXPECT_NE(*edited, *a);
    std::filesystem::remove(root() / "manifest.json");
    // A missing root file is an empty member of the stamp and not an error, whereas a folder in a
    // file's place, as below, is one.
    EXPECT_FALSE(project_folder_stamp(root())->manifest.has_value());
    // For the journal the stamp holds a flag, so its presence is what shows.
    write_text(root() / ".corvalen/transaction.json", "{}");
    EXPECT_TRUE(project_folder_stamp(root())->journal);
    std::filesystem::remove(root() / ".corvalen/transaction.json");
    std::filesystem::remove(root() / "world.json");
    std::filesystem::create_directory(root() / "world.json");
    EXPECT_EQ(project_folder_stamp(root()).error(), kBadProject);
}

TEST(ProjectFolderStamp, SettledOnlyWhenEveryFileIsOldEnough) {
    // Files last changed at 1000.5 s; the limit is kSettledStampMs before the time.
    ProjectFileStamp file;
    file.mtime_sec = 1000;
    file.mtime_nsec = 500'000'000;
    file.ctime_sec = 1000;
    file.ctime_nsec = 500'000'000;
    // One of the three files is missing here; that alone does not keep a stamp from being settled.
    const ProjectFolderStamp stamp{file, file, std::nullopt, false};
    // 1000 s and 500,000,000 ns make 1,000,500 ms.
    const std::int64_t changed_ms = 1'000'500;
    EXPECT_FALSE(project_folder_stamp_settled(stamp, changed_ms));
    // The limit is strict: a change exactly kSettledStampMs old is still unsettled, and one
    // millisecond more settles it.
    EXPECT_FALSE(project_folder_stamp_settled(stamp, changed_ms + kSettledStampMs));
    EXPECT_TRUE(project_folder_stamp_settled(stamp, changed_ms + kSettledStampMs + 1));
    // A later status change (ctime) alone keeps it unsettled.
    ProjectFolderStamp touched = stamp;
    // The nanoseconds stay at half a second, so this change falls at 1,002,500 ms. The newest time
    // in the stamp decides, and the wait starts again from there.
    touched.world->ctime_sec = 1002;
    EXPECT_FALSE(project_folder_stamp_settled(touched, changed_ms + kSettledStampMs + 1));
    EXPECT_TRUE(project_folder_stamp_settled(touched, 1'002'500 + kSettledStampMs + 1));
    // A waiting journal is never settled.
    ProjectFolderStamp journal = stamp;
    journal.journal = true;
    // An hour later, far past the limit, the journal still keeps the stamp unsettled.
    EXPECT_FALSE(project_folder_stamp_settled(journal, changed_ms + 3'600'000));
    // The smallest possible time must give a plain no; taking the limit away from it would
    // overflow.
    EXPECT_FALSE(project_folder_stamp_settled(stamp, std::numeric_limits<std::int64_t>::min()));
}

TEST_F(ProjectTest, ReloadSeesAnotherWritersCommit) {
    OpenedProject mine = create();
    // A clone, so that editing their state does not change mine and the new description can reach
    // mine through the disk alone.
    OpenedProject theirs{mine.root, clone_project_state(mine.state)};
    theirs.state.world["description"] = "theirs";
    ASSERT_TRUE(commit_project_state(root(), theirs.state).has_value());
    ASSERT_TRUE(reload_project_state(root(), mine.state).has_value());
    EXPECT_EQ(mine.state.world["description"], "theirs");
    EXPECT_EQ(mine.state.generation, theirs.state.generation);
}

TEST_F(ProjectTest, ReloadRefusesAnotherWorldAndKeepsTheState) {
    OpenedProject mine = create();
    const std::string before = write_project_state(mine.state);
    Json s = disk_state();
    // A different world id means that the folder now holds another project. Taking it in would
    // swap the world under an open window, so the reload reports a conflict.
    s["world"]["id"] = "world_other";
    write_json(root() / ".corvalen/project.json", s);
    EXPECT_EQ(reload_project_state(root(), mine.state).error(),
              api_error("conflict", "プロジェクトが変更されました。開き直してください。"));
    EXPECT_EQ(write_project_state(mine.state), before);
}

TEST_F(ProjectTest, FailedReloadLeavesNoPartlyUpdatedState) {
    OpenedProject mine = create();
    const std::string before = write_project_state(mine.state);
    // Another writer changed the state, and a hand edit of the manifest
    // fails half way: the first entry would be taken in, the second is bad.
    Json s = disk_state();
    s["world"]["description"] = "changed on disk";
    write_json(root() / ".corvalen/project.json", s);
    Json manifest = read_json(root() / "manifest.json");
    // The second entry has no "included" member, so the error comes up after the first entry was
    // already read.
    manifest["assets"] = testing::json_text(R"([{"id":"a","included":false},{"id":"b"}])");
    write_json(root() / "manifest.json", manifest);
    EXPECT_EQ(reload_project_state(root(), mine.state).error(),
              invalid_request_error("素材の同梱状態を指定してください。"));
    // Neither the new description from project.json nor the first manifest entry may show in the
    // state the caller holds.
    EXPECT_EQ(write_project_state(mine.state), before);
}

TEST_F(ProjectTest, ReloadNeverFallsBackToRootFiles) {
    OpenedProject mine = create();
    // world.json and manifest.json still stand, and an unpacked world is opened from just such
    // files. A reload must report the missing project file instead of building a state from them.
    std::filesystem::remove(root() / ".corvalen/project.json");
    EXPECT_EQ(reload_project_state(root(), mine.state).error(), api_error("io_error", "ファイルかフォルダが見つかりません。"));
}

TEST_F(ProjectTest, DeletedManifestIsRewrittenNotFatal) {
    OpenedProject mine = create();
    std::filesystem::remove(root() / "manifest.json");
    // The manifest is derived from the state, so a reload does without it, and the commit in the
    // next open writes it again. The same holds for world.json below.
    ASSERT_TRUE(reload_project_state(root(), mine.state).has_value());
    auto opened = load_project(root());
    ASSERT_TRUE(opened.has_value()) << format_local_error(opened.error());
    expect_consistent();
    std::filesystem::remove(root() / "world.json");
    ASSERT_TRUE(load_project(root()).has_value());
    expect_consistent();
}

TEST_F(ProjectTest, TransactionPathThatIsAFolderBlocksEveryOpen) {
    OpenedProject mine = create();
    // Both ways in look at the journal's path before they trust the other files, so a folder there
    // stops the reload as well as the open.
    std::filesystem::create_directory(root() / ".corvalen/transaction.json");
    const auto error = invalid_request_error("JSONは通常ファイルを指定してください。");
    EXPECT_EQ(load_project(root()).error(), error);
    EXPECT_EQ(reload_project_state(root(), mine.state).error(), error);
}

}  // namespace
}  // namespace corvalen::local_authoring
