// What a killed writer leaves staged is gone after the next open: at each
// step of a commit, an upload, an export, a pull and a version save. The
// author's own look-alikes stay, a journal is replayed first so nothing is
// lost, and an entry whose writer is still alive is never touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "corvalen/files/replace_file.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/scene_library.h"
#include "corvalen/local_authoring/storage.h"
#include "counter_state.h"
#include "power_loss_file_system.h"
#include "project/commit_cache.h"
#include "staging_entries.h"
#include "storage/storage_internal.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::counter_of;
using testing::project_staging_entries;
using testing::read_text;
using testing::set_counter;
using testing::TempDir;
using testing::write_text;

using Strings = std::vector<std::string>;

// Names an author may give their own files, each close to a staged name
// but not one: they are never removed.
const Strings kLookAlikes = {"notes.tmp", ".tmpfile", ".tmp12345", ".tmp1234567", ".tmp-a1b2c", ".tmpab_cd"};
const Strings kProjectFolders = {"", ".corvalen", "assets", "exports"};
// The asset file of the fixture's record, named like a staged file.
const Strings kAssetFile = {"assets/.tmpAss3t9"};

std::string in_folder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_text(path, text);
}

// A descriptor of `path` under an exclusive flock: a live writer's claim.
class Claim {
public:
    explicit Claim(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~Claim() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class StagingLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_project_folder(dir_ / "template", "残骸");
        ASSERT_TRUE(created.has_value());
        set_counter(created->state, 0);
        // An asset whose file a hand edit gave a name of the staged form.
        created->state.assets["asset_odd"] = Json::object({{"id", "asset_odd"},
                                                           {"kind", "image"},
                                                           {"mime_type", "image/png"},
                                                           {"name", "妙な名前"},
                                                           {"path", "assets/.tmpAss3t9"},
                                                           {"size", 4},
                                                           {"status", "uploading"}});
        ASSERT_TRUE(commit_project_state(created->root, created->state).has_value());
        write_text(created->root / "assets/.tmpAss3t9", "\x89PNG");
        std::filesystem::create_directories(created->root / "exports");
        template_ = created->root;
        state_ = std::move(created->state);
    }

    // A fresh copy of the project, with the author's look-alikes in every
    // folder the store stages in.
    std::filesystem::path fresh_project(const std::string& name) {
        const auto root = dir_ / name;
        std::filesystem::remove_all(root);
        std::filesystem::copy(template_, root, std::filesystem::copy_options::recursive);
        detail::forget_commit(root);
        for (const auto& folder : kProjectFolders) {
            for (const auto& look_alike : kLookAlikes) put(root / in_folder(folder, look_alike), "作者のメモ");
        }
        put(root / "exports/.tmpdir/keep.txt", "作者のフォルダ");
        std::filesystem::create_symlink(dir_ / "outside", root / "exports/.tmpL1nk00");
        put(dir_ / "outside/.tmpKeep00", "外");
        return root;
    }

    // The state text of the project with the counter at `n`: what a commit
    // of that counter stages and journals.
    std::string state_text(std::uint64_t n) const {
        ProjectState state = state_;
        set_counter(state, n);
        return write_project_state(state);
    }

    static void expect_look_alikes_kept(const std::filesystem::path& root, const std::string& where) {
        for (const auto& folder : kProjectFolders) {
            for (const auto& look_alike : kLookAlikes) {
                const auto path = root / in_folder(folder, look_alike);
                EXPECT_TRUE(std::filesystem::exists(path)) << where << ": " << path;
            }
        }
        EXPECT_EQ(read_text(root / "exports/.tmpdir/keep.txt"), "作者のフォルダ") << where;
        EXPECT_TRUE(std::filesystem::is_symlink(root / "exports/.tmpL1nk00")) << where;
        EXPECT_TRUE(std::filesystem::exists(root.parent_path() / "outside/.tmpKeep00")) << where;
        EXPECT_EQ(read_text(root / "assets/.tmpAss3t9"), "\x89PNG") << where;
    }

    static std::optional<std::uint64_t> open_counter(const std::filesystem::path& root) {
        auto opened = load_project(root);
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : format_local_error(opened.error()));
        if (!opened) return std::nullopt;
        return counter_of(opened->state);
    }

    TempDir dir_;
    std::filesystem::path template_;
    ProjectState state_;
};

// What a writer killed at a given step leaves, as files under their
// staged names (a journal where the commit had got that far).
struct CrashState {
    const char* step;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint64_t> journal;  // the interrupted commit's counter
    std::uint64_t counter_after;
};

TEST_F(StagingLeftoversTest, CrashLeftoversOfEveryWriterAreGoneAfterTheNextOpen) {
    const std::string next = state_text(1);
    const std::string half = next.substr(0, next.size() / 2);
    const std::vector<CrashState> states = {
        {"commit: project file staged", {{".corvalen/.tmpPr0j3c", half}}, std::nullopt, 0},
        {"commit: three files staged",
         {{".corvalen/.tmpPr0j3c", next}, {".tmpW0rld1", "{\"kind\":"}, {".tmpMan1f5", "{}"}},
         std::nullopt,
         0},
        {"commit: journal staged",
         {{".corvalen/.tmpPr0j3c", next}, {".tmpW0rld1", "{}"}, {".tmpMan1f5", "{}"}, {".corvalen/.tmpJ0urnl", half}},
         std::nullopt,
         0},
        {"commit: journal in place", {{".corvalen/.tmpPr0j3c", next}, {".tmpW0rld1", "{}"}, {".tmpMan1f5", "{}"}}, 1, 1},
        {"commit: root files moved in", {{".corvalen/.tmpPr0j3c", next}}, 1, 1},
        {"replay: cut short", {{".corvalen/.tmpR3play", next}, {".tmpR3plW", "{}"}}, 1, 1},
        {"upload: bytes staged", {{"assets/.tmpUp1oad", "\x89PNG half"}}, std::nullopt, 0},
        {"upload: bytes staged, a commit journaled", {{"assets/.tmpUp1oad", "\x89PNG"}}, 1, 1},
        {"export: staging folder",
         {{"exports/.tmpExp0rt/world.zip", "PK\x03\x04"}, {"exports/.tmpExp0rt/.tmpAss3ts", "PK"}},
         std::nullopt,
         0},
        {"export: copy staged beside the target",
         {{"exports/.tmpExp0rt/world.zip", "PK\x03\x04"}, {"exports/.tmpC0pyZp", "PK\x03"}},
         std::nullopt,
         0},
        {"export: into the root", {{".tmpR0otEx/world.zip", "PK"}, {".tmpR0otZp", "PK"}}, std::nullopt, 0},
        {"pull: archive unpacked",
         {{".corvalen-pull-Pu11ed/world.json", "{}"},
          {".corvalen-pull-Pu11ed/assets/0000.png", "\x89PNG"},
          {".tmpZ1pCpy", "PK"},
          {".tmpSt4ge1/assets/0000.png", "\x89PNG"}},
         std::nullopt,
         0},
        {"version save: journal in place", {{".corvalen/.tmpV3rsn0", state_text(2)}, {".tmpV3rsnW", "{}"}}, 2, 2},
    };
    int round = 0;
    for (const CrashState& crash : states) {
        const auto root = fresh_project("p" + std::to_string(round++));
        for (const auto& [path, text] : crash.files) put(root / path, text);
        if (crash.journal) write_text(root / kTransactionPath, state_text(*crash.journal));
        ASSERT_FALSE(project_staging_entries(root).empty()) << crash.step;

        EXPECT_EQ(open_counter(root), crash.counter_after) << crash.step;
        EXPECT_EQ(project_staging_entries(root), kAssetFile) << crash.step;
        EXPECT_FALSE(std::filesystem::exists(root / kTransactionPath)) << crash.step;
        expect_look_alikes_kept(root, crash.step);
    }
}

// Real crash states: a commit and an upload killed at each of their steps
// (every call after it fails, as in a process that is gone; what reached
// the kernel stays on disk).
TEST_F(StagingLeftoversTest, ACommitOrUploadKilledAtAnyStepLeavesNothingStagedAfterTheOpen) {
    const auto killed_at = [&](int step, bool upload) -> std::string {
        const auto root = fresh_project("killed");
        testing::PowerLossFileSystem fs(root, static_cast<std::uint64_t>(step));
        auto opened = load_project(root, fs);
        if (!opened) return "open before the kill failed";
        fs.cut_before(fs.steps() + step);
        {
            auto lock = acquire_project_lock(root, fs);
            if (lock) {
                if (upload) {
                    (void)write_file_atomic(root, "assets/upload.bin", std::string(4096, 'x'), fs);
                } else {
                    set_counter(opened->state, 1);
                    (void)commit_project_state(root, opened->state, fs);
                }
            }
        }
        const bool reached_end = !fs.power_is_cut();
        detail::forget_commit(root);
        const auto counter = open_counter(root);
        if (!upload && counter != 0u && counter != 1u) return "a commit lost or mixed";
        if (const auto left = project_staging_entries(root); left != kAssetFile) {
            return left.empty() ? std::string("the asset file went") : "left " + left.back();
        }
        expect_look_alikes_kept(root, "killed at step " + std::to_string(step));
        return reached_end ? "end" : "";
    };
    for (const bool upload : {false, true}) {
        int step = 0;
        for (;; ++step) {
            const std::string outcome = killed_at(step, upload);
            if (outcome == "end") break;
            ASSERT_EQ(outcome, "") << (upload ? "upload" : "commit") << " killed at step " << step;
        }
        EXPECT_GT(step, 3) << (upload ? "upload" : "commit");
    }
}

// An entry whose writer still runs is claimed and stays; once the writer is
// gone the next open removes it.
TEST_F(StagingLeftoversTest, AnEntryALiveWriterHoldsIsNotRemoved) {
    const auto root = fresh_project("held");
    // A staged file of the store's own writer, alive in this process.
    files::UniqueFd exports(::open((root / "exports").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto writer = files::TempFile::create(files::posix_file_io(), exports.get(), temp_names());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write_all("PK\x03\x04").has_value());
    // A staging folder and a file claimed through other descriptions.
    put(root / ".tmpF0ld3r/world.zip", "PK");
    put(root / "assets/.tmpH3ld00", "bytes");
    auto folder = std::make_optional<Claim>(root / ".tmpF0ld3r");
    auto file = std::make_optional<Claim>(root / "assets/.tmpH3ld00");
    put(root / ".corvalen/.tmpD3ad00", "a dead writer's");

    ASSERT_EQ(open_counter(root), 0u);
    const Strings held = {".tmpF0ld3r", "assets/.tmpAss3t9", "assets/.tmpH3ld00", "exports/" + writer->name()};
    auto left = project_staging_entries(root);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, held);
    EXPECT_EQ(read_text(root / ".tmpF0ld3r/world.zip"), "PK");

    folder.reset();
    file.reset();
    writer->discard();
    put(root / "exports/.tmpD3ad01", "another dead writer's");
    ASSERT_EQ(open_counter(root), 0u);
    EXPECT_EQ(project_staging_entries(root), kAssetFile);
    expect_look_alikes_kept(root, "after the writers went");
}

// The same across processes: a child stages through the store's helper and
// waits; its file stays while it lives and goes once it was killed.
TEST_F(StagingLeftoversTest, AChildWritersStagedFileStaysUntilItIsKilled) {
    const auto root = fresh_project("child");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        const int dir = ::open((root / "assets").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto writer = files::TempFile::create(files::posix_file_io(), dir, temp_names());
        if (!writer) _exit(2);
        const std::string& name = writer->name();
        if (::write(pipe_fds[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) _exit(3);
        for (;;) ::pause();
    }
    ::close(pipe_fds[1]);
    char name[16] = {};
    ASSERT_EQ(::read(pipe_fds[0], name, sizeof name), 10);
    ::close(pipe_fds[0]);

    ASSERT_EQ(open_counter(root), 0u);
    auto left = project_staging_entries(root);
    std::sort(left.begin(), left.end());
    Strings expected = {"assets/" + std::string(name), "assets/.tmpAss3t9"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(open_counter(root), 0u);
    EXPECT_EQ(project_staging_entries(root), kAssetFile);
}

// A request's reload leaves leftovers alone: only an open sweeps.
TEST_F(StagingLeftoversTest, AReloadDoesNotSweep) {
    const auto root = fresh_project("reload");
    auto opened = load_project(root);
    ASSERT_TRUE(opened.has_value());
    put(root / ".tmpL4t3r0", "left after the open");
    auto lock = acquire_project_lock(root);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(reload_project_state(root, opened->state).has_value());
    auto left = project_staging_entries(root);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{".tmpL4t3r0", "assets/.tmpAss3t9"}));
}

// The scene library sweeps its own folders when it is opened for writing,
// under its lock; a read leaves them.
TEST_F(StagingLeftoversTest, TheSceneLibrarySweepsItsFoldersWhenOpenedForWriting) {
    const auto library = dir_ / "library";
    ASSERT_TRUE(open_scene_library(library, LibraryAccess::Write).has_value());
    const Strings folders = {"", "assets", "scenes"};
    for (const auto& folder : folders) {
        for (const auto& look_alike : kLookAlikes) put(library / in_folder(folder, look_alike), "作者のメモ");
    }
    put(library / ".tmpCat4lg", "{\"entries\":");
    put(library / "assets/.tmpAss3t0", "half an asset");
    put(library / "scenes/.tmpSc3n30", "{}");
    put(library / "assets/.tmpH3ld00", "a live copy");
    Claim live(library / "assets/.tmpH3ld00");

    ASSERT_TRUE(open_scene_library(library, LibraryAccess::Read).has_value());
    EXPECT_EQ(testing::staging_entries_in(library, folders).size(), 4u);

    ASSERT_TRUE(open_scene_library(library, LibraryAccess::Write).has_value());
    EXPECT_EQ(testing::staging_entries_in(library, folders), Strings{"assets/.tmpH3ld00"});
    for (const auto& folder : folders) {
        for (const auto& look_alike : kLookAlikes) {
            EXPECT_TRUE(std::filesystem::exists(library / in_folder(folder, look_alike))) << folder << look_alike;
        }
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
