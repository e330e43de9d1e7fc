/*
 * Exercises the store against real files in a temporary folder and compares most errors whole,
 * code and message together, so a changed text fails here as a changed code would. Path resolution
 * comes first, because the read, stage and write tests expect the same refusals from it. The write
 * tests then cover the stages of an atomic write: staging puts a temporary file beside the target,
 * persisting renames it into place, and dropping the staged file removes it. The fault test runs
 * that sequence once per disk step through a file system that fails at the chosen step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvalen/local_authoring/project_state.h"
#include "corvalen/local_authoring/storage.h"
#include "storage/storage_internal.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::temp_files;
using testing::write_text;

// Shared expected errors. They have the same code, so the message alone tells which rule refused a
// path.
const LocalApiError kSymlink = api_error("unsafe_path", "シンボリックリンクは使用できません。");
const LocalApiError kOutside = api_error("unsafe_path", "プロジェクト外のパスは使用できません。");
const LocalApiError kAbsolute = api_error("unsafe_path", "絶対パスは使用できません。");
const LocalApiError kNotFolder = api_error("unsafe_path", "通常のフォルダを指定してください。");

// Each test gets its own folder, built in SetUp and deleted with `dir`, so files made by one test
// are not seen by another.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "assets");
        std::filesystem::create_directories(dir / "inner");
        // The link leads to a folder inside the project, so a refusal of "link/..." is due to the
        // link itself and not to where it ends.
        std::filesystem::create_directory_symlink(dir / "inner", dir / "link");
    }
    TempDir dir;
};

// Neither "assets/new.png" nor "assets/x/y" exists on disk: resolving accepts a path whose last
// parts are still to be made.
TEST_F(StorageTest, ResolvesRelativePaths) {
    struct Case {
        const char* relative;
        std::optional<std::string> joined;  // relative to root; nullopt: error below
        std::optional<LocalApiError> error;
    };
    // Empty and "." parts inside a path are dropped, so "assets//x/./y/" becomes "assets/x/y", but
    // a leading "./" is refused. ".." is refused even in "assets/../x", which would end inside the
    // root.
    const Case cases[] = {
        {"assets/new.png", "assets/new.png", {}},
        {"assets//x/./y/", "assets/x/y", {}},
        {"", "", {}},
        {"/etc/passwd", {}, kAbsolute},
        {"./assets", {}, kOutside},
        {"assets/../x", {}, kOutside},
        {"..", {}, kOutside},
        {"link/file", {}, kSymlink},
        {"link", {}, kSymlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto got = resolve_project_path(dir.path(), c.relative);
        if (c.joined) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            // Joining an empty path would add a trailing separator and compare unequal to the
            // root, so the "" case is compared with the root itself.
            EXPECT_EQ(*got, c.joined->empty() ? dir.path() : dir.path() / *c.joined);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.error);
        }
    }
}

TEST_F(StorageTest, RootMustBeARealFolder) {
    // The root is held to the same rule as the parts below it: a link to a real folder does not
    // count as a folder.
    EXPECT_EQ(resolve_project_path(dir / "link", "x").error(), kNotFolder);
    EXPECT_EQ(resolve_project_path(dir / "missing", "x").error().code, "io_error");
    EXPECT_EQ(require_directory(dir / "link").error(), kNotFolder);
    EXPECT_TRUE(require_directory(dir / "inner").has_value());
}

TEST_F(StorageTest, ReadJsonFileErrors) {
    write_text(dir / "two.json", "{} {}");
    write_text(dir / "inner/ok.json", R"({"a":1})");
    std::filesystem::create_symlink(dir / "inner/ok.json", dir / "alias.json");
    // A plain blocking open of a FIFO for reading waits until a writer appears, so a reader that
    // opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);

    EXPECT_EQ(read_json_file(dir.path(), "two.json").error(),
              api_error("invalid_json", "trailing characters at line 1 column 4"));
    // The link is the last part here and a middle part in the next check. Both lead to the valid
    // inner/ok.json, so nothing but the link can cause the error.
    EXPECT_EQ(read_json_file(dir.path(), "alias.json").error(), kSymlink);
    EXPECT_EQ(read_json_file(dir.path(), "link/ok.json").error(), kSymlink);
    EXPECT_EQ(read_json_file(dir.path(), "missing.json").error(), api_error("io_error", "ファイルかフォルダが見つかりません。"));
    const auto not_regular = invalid_request_error("JSONは通常ファイルを指定してください。");
    EXPECT_EQ(read_json_file(dir.path(), "inner").error(), not_regular);
    EXPECT_EQ(read_json_file(dir.path(), "fifo.json").error(), not_regular);
    ASSERT_TRUE(read_json_file(dir.path(), "inner/ok.json").has_value());
}

TEST_F(StorageTest, ReadJsonFileSizeBoundHoldsOnBothSides) {
    // The limit is inclusive: 10 bytes pass with a limit of 10 and fail with 9.
    write_text(dir / "ten.json", "[1,2,3,45]");  // 10 bytes
    EXPECT_TRUE(read_json_file_limited(dir.path(), "ten.json", 10, posix_file_system()).has_value());
    EXPECT_EQ(read_json_file_limited(dir.path(), "ten.json", 9, posix_file_system()).error(),
              api_error("invalid_json", "file too large: more than 9 bytes"));

    // The real bound, refused from the size alone: the sparse file is never read.
    const auto big = dir / "big.json";
    write_text(big, "");
    // Growing the empty file makes it 268435457 bytes long, one past the limit, without writing
    // that much data.
    std::filesystem::resize_file(big, kMaxJsonFileBytes + 1);
    EXPECT_EQ(read_json_file(dir.path(), "big.json").error(),
              api_error("invalid_json", "file too large: more than 268435456 bytes"));
}

TEST_F(StorageTest, AtomicWriteLeavesPrettyFileWithMode0600AndNoTemp) {
    // The keys go in as b, a and come out as a, b. The expected text also fixes the two-space
    // indent, the unescaped UTF-8 and the lack of a final newline.
    ASSERT_TRUE(write_json_file_atomic(dir.path(), "inner/doc.json", Json{{"b", {1, 2}}, {"a", "森"}}).has_value());
    EXPECT_EQ(read_text(dir / "inner/doc.json"), "{\n  \"a\": \"森\",\n  \"b\": [\n    1,\n    2\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "inner/doc.json").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temp_files(dir / "inner").empty());

    // The target now exists, so this write also shows that an existing file is replaced, here with
    // raw bytes instead of JSON.
    ASSERT_TRUE(write_file_atomic(dir.path(), "inner/doc.json", "bytes").has_value());
    EXPECT_EQ(read_text(dir / "inner/doc.json"), "bytes");
}

TEST_F(StorageTest, StagingRefusals) {
    std::filesystem::create_directories(dir / "inner/folder.json");
    EXPECT_EQ(stage_json_file(dir.path(), "inner/folder.json", Json::object()).error(),
              invalid_request_error("保存先は通常ファイルを指定してください。"));
    // An empty path resolves to the root, as shown above, but it names no file to write, so
    // staging has its own refusal.
    EXPECT_EQ(stage_json_file(dir.path(), "", Json::object()).error(), invalid_request_error("保存先が不正です。"));
    EXPECT_EQ(stage_json_file(dir.path(), "nowhere/x.json", Json::object()).error(),
              api_error("io_error", "ファイルかフォルダが見つかりません。"));
    // Staging must not make missing parent folders as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    EXPECT_EQ(stage_json_file(dir.path(), "link/x.json", Json::object()).error(), kSymlink);
    // "link" leads to "inner", so a write that had followed it would show up there.
    EXPECT_FALSE(std::filesystem::exists(dir / "inner/x.json"));
}

TEST_F(StorageTest, DroppedStagedFilesLeaveTargetUntouched) {
    write_text(dir / "inner/t.json", "old");
    {
        // Two staged files for one target must be able to exist together, which needs a different
        // temporary name for each.
        auto a = stage_json_file(dir.path(), "inner/t.json", Json{1});
        auto b = stage_json_file(dir.path(), "inner/t.json", Json{2});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(temp_files(dir / "inner").size(), 2u);
    }
    // Leaving the block destroyed both staged files without persisting them, so the old text stays
    // and their temporary files are gone.
    EXPECT_EQ(read_text(dir / "inner/t.json"), "old");
    EXPECT_TRUE(temp_files(dir / "inner").empty());
}

TEST_F(StorageTest, EveryFailingStepOfAnAtomicWriteKeepsTheOldFile) {
    write_text(dir / "inner/t.json", "old");
    // The loop needs no count of the steps: it ends at the first number the write does not reach,
    // so steps added to the write later are covered too.
    for (int step = 0;; ++step) {
        // A new object for each round starts the step count at 0 again.
        testing::FaultyFileSystem fs;
        fs.fail_at = step;
        fs.torn_write = true;
        const auto r = write_json_file_atomic(dir.path(), "inner/t.json", Json{{"new", true}}, fs);
        // No step failed, so `step` lies past the last one and this was a complete write.
        if (!fs.failed) {
            ASSERT_TRUE(r.has_value());
            break;
        }
        SCOPED_TRACE(testing::step_name(fs.failed_step));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), api_error("io_error", "ディスクの空きが足りません。"));
        // Only a failed folder sync comes after the rename.
        const bool renamed = fs.failed_step == testing::Step::Sync &&
                             std::find(fs.log.begin(), fs.log.end(), testing::Step::Rename) != fs.log.end();
        // After the rename the new text is already in place, so a failed folder sync reports an
        // error although the file has changed.
        EXPECT_EQ(read_text(dir / "inner/t.json"), renamed ? "{\n  \"new\": true\n}" : "old");
        EXPECT_TRUE(temp_files(dir / "inner").empty());
        // A failed folder sync leaves the new text behind; without this reset the next round would
        // not start from "old".
        write_text(dir / "inner/t.json", "old");
    }
}

TEST_F(StorageTest, FolderSwappedForLinkAfterOpenCannotRedirectTheWrite) {
    // The staged file holds its folder open: swapping the folder for a link
    // to elsewhere between staging and persisting must not move the target.
    auto staged = stage_json_file(dir.path(), "inner/t.json", Json{1});
    ASSERT_TRUE(staged.has_value());
    // An open folder descriptor follows the folder and not its name, so the file is expected under
    // "moved".
    std::filesystem::rename(dir / "inner", dir / "moved");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "inner");
    ASSERT_TRUE(persist_staged_file(std::move(*staged)).has_value());
    EXPECT_TRUE(std::filesystem::exists(dir / "moved/t.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/t.json"));
}

TEST_F(StorageTest, ResolveAssetFile) {
    write_text(dir / "assets/a.png", "x");
    std::filesystem::create_directories(dir / "assets/sub");
    const auto direct = api_error("unsafe_path", "素材はassets直下の通常ファイルにしてください。");
    const auto bad_name = api_error("unsafe_path", "素材ファイル名が不正です。");
    const auto no_path = api_error("unsafe_path", "素材ファイルのパスがありません。");
    struct Case {
        Json record;
        std::optional<LocalApiError> error;
    };
    // The length limit applies to the name after "assets/": 200 characters pass, 201 do not. A
    // file that does not exist yet is accepted, while "assets/sub" has a valid name and fails
    // because a folder is there.
    const std::vector<Case> cases = {
        {{{"path", "assets/a.png"}}, {}},
        {{{"path", "assets/not-yet.glb"}}, {}},
        {{{"path", "assets/" + std::string(200, 'a')}}, {}},
        {{{"path", "assets/" + std::string(201, 'a')}}, bad_name},
        {{{"path", "assets/ä.png"}}, bad_name},
        {{{"path", "assets/a b"}}, bad_name},
        {{{"path", "assets/sub/a.png"}}, direct},
        {{{"path", "other/a.png"}}, direct},
        {{{"path", "assets"}}, direct},
        {{{"path", 3}}, no_path},
        {Json::object(), no_path},
        {Json::array(), no_path},
        {{{"path", "assets/sub"}}, api_error("unsafe_path", "素材は通常ファイルにしてください。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_compact_json(c.record));
        const auto got = resolve_asset_file(dir.path(), c.record);
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            // Rows without an error must hold a text under "path", since it is read back here.
            EXPECT_EQ(*got, dir.path() / c.record["path"].get<std::string>());
        }
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
