/*
 * Checks the recent-projects list against real files in a temporary folder, then the path and
 * folder-name helpers against tables of inputs. Each fixture test starts without a list file or
 * its parent folder; an upsert creates them, or write_raw puts down bytes chosen by the test.
 * Outcomes are checked on two sides: the returned entries or exact error text, and the file itself
 * through its bytes, permissions and inode.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvalen/desktop/world_list.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;

class WorldList : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-worlds-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Upserts store canonical paths, so the base must have its links resolved for the expected
        // paths to match.
        dir_ = fs::canonical(pattern);
        list_ = dir_ / "app/recent-projects.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_raw(const std::string& bytes) {
        fs::create_directories(list_.parent_path());
        std::ofstream(list_, std::ios::binary) << bytes;
    }
    std::string read_raw() {
        std::ifstream in(list_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path folder(const std::string& name) {
        fs::create_directories(dir_ / name);
        return dir_ / name;
    }

    fs::path dir_;
    fs::path list_;
};

TEST_F(WorldList, MissingFileIsEmptyAndFirstUpsertCreatesItPrivate) {
    EXPECT_EQ(read_world_list(list_), std::vector<RegisteredProject>{});
    const auto a = folder("a");
    auto result = upsert_world_list_entry(list_, {"w1", "一", a.native()});
    ASSERT_TRUE(result) << result.error();
    // The whole file is compared, which fixes the key order and the absence of spaces and a final
    // newline.
    EXPECT_EQ(read_raw(), "{\"recent_projects\":[{\"id\":\"w1\",\"name\":\"一\",\"path\":\"" + a.native() + "\"}]}");
    EXPECT_EQ(fs::status(list_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "app/recent-projects.lock"));
    // The lock file may stay beside the list, but no file with the temporary prefix may be left
    // after a write.
    for (const auto& entry : fs::directory_iterator(list_.parent_path())) {
        EXPECT_FALSE(entry.path().filename().native().starts_with(".recent-projects-"));
    }
}

// The settings folder may be reached through a symbolic link (a linked
// configuration folder is common); the list is written into its real folder.
TEST_F(WorldList, ALinkedSettingsFolderIsWrittenThrough) {
    fs::create_directories(dir_ / "real-app");
    fs::create_directory_symlink(dir_ / "real-app", dir_ / "linked-app");
    const auto linked_list = dir_ / "linked-app/recent-projects.json";
    const auto a = folder("a");
    auto result = upsert_world_list_entry(linked_list, {"w1", "一", a.native()});
    ASSERT_TRUE(result) << result.error();
    // symlink_status does not follow links, so this holds only if the real folder got a regular
    // file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "real-app/recent-projects.json")));
    EXPECT_EQ(read_world_list(linked_list)->size(), 1u);
}

TEST_F(WorldList, UpsertMovesToTheTopStoresTheCanonicalPathAndSkipsNoOpWrites) {
    const auto a = folder("a");
    const auto b = folder("b");
    fs::create_directory_symlink(a, dir_ / "a-link");
    ASSERT_TRUE(upsert_world_list_entry(list_, {"wa", "A", a.native()}));
    ASSERT_TRUE(upsert_world_list_entry(list_, {"wb", "B", b.native()}));
    // The list is [b, a] at this point. The link resolves to a, so the entry moves to the top and
    // no third one appears.
    auto result = upsert_world_list_entry(list_, {"wa", "A", (dir_ / "a-link").native()});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].path, a.native());
    EXPECT_EQ((*result)[1].path, b.native());

    const auto before = fs::last_write_time(list_);
    // Replacing the file would give it a new inode, and writing in place would change its time;
    // checking both covers either way of rewriting.
    const auto inode_before = [&] { struct stat st{}; stat(list_.c_str(), &st); return st.st_ino; }();
    ASSERT_TRUE(upsert_world_list_entry(list_, {"wa", "A", a.native()}));
    struct stat st{};
    stat(list_.c_str(), &st);
    EXPECT_EQ(st.st_ino, inode_before);  // not rewritten
    EXPECT_EQ(fs::last_write_time(list_), before);
    EXPECT_FALSE(upsert_world_list_entry(list_, {"x", "X", (dir_ / "missing").native()}));
}

TEST_F(WorldList, ReadingRules) {
    // Unknown keys, any field order and trailing white space are accepted. Both paths reduce to
    // /p/q, so the second entry is a duplicate and the first, "i", is kept.
    write_raw("{\"other\":1,\"recent_projects\":[{\"path\":\"/p/./q/\",\"name\":\"n\",\"id\":\"i\",\"x\":[]},"
              "{\"id\":\"j\",\"name\":\"m\",\"path\":\"/p/r/../q\"}]} \n");
    const auto entries = read_world_list(list_);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, (std::vector<RegisteredProject>{{"i", "n", "/p/q"}}));

    write_raw("{}");
    EXPECT_EQ(read_world_list(list_), std::vector<RegisteredProject>{});

    struct Case {
        std::string bytes;
        std::string error;
    };
    // The texts are compared whole, positions included: in "{} x" the stray x is the fourth
    // character, hence column 4.
    const Case cases[] = {
        {"{} x", "trailing characters at line 1 column 4"},
        {"[]", "invalid type: sequence, expected struct Preferences"},
        {"{\"recent_projects\":[],\"recent_projects\":[]}", "duplicate field `recent_projects`"},
        {"{\"recent_projects\":[{\"id\":\"a\",\"id\":\"b\",\"name\":\"n\",\"path\":\"/p\"}]}", "duplicate field `id`"},
        {"{\"recent_projects\":[{\"id\":\"a\",\"name\":\"n\"}]}", "missing field `path`"},
        {"{\"recent_projects\":[{\"id\":1,\"name\":\"n\",\"path\":\"/p\"}]}",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        write_raw(c.bytes);
        EXPECT_EQ(read_world_list(list_), std::unexpected(c.error)) << c.bytes;
    }
}

TEST_F(WorldList, SizeLimitFromBothSides) {
    std::string fits = "{}";
    // Padding with spaces keeps the JSON valid, so size alone decides: exactly the limit is read,
    // one byte more is refused.
    fits.resize(kMaxWorldListBytes, ' ');
    write_raw(fits);
    EXPECT_EQ(read_world_list(list_), std::vector<RegisteredProject>{});
    write_raw(fits + " ");
    EXPECT_EQ(read_world_list(list_), std::unexpected(std::string("ワールド一覧の設定ファイルが大きすぎます。")));
}

TEST_F(WorldList, OddFilesAreRefused) {
    // Puts a folder where the list file belongs. It stays empty, so the plain remove below can
    // take it away.
    fs::create_directories(list_);
    EXPECT_EQ(read_world_list(list_), std::unexpected(std::string("ワールド一覧の設定が通常のファイルではありません。")));
    fs::remove(list_);
    write_raw("{}");
    fs::rename(list_, dir_ / "real.json");
    // The target is a valid list, so the refusal is due to the link itself. A linked parent
    // folder, by contrast, is accepted.
    fs::create_symlink(dir_ / "real.json", list_);
    EXPECT_EQ(read_world_list(list_), std::unexpected(std::string("ワールド一覧の設定が通常のファイルではありません。")));
    fs::create_directory(dir_ / "app/recent-projects.lock");
    EXPECT_EQ(lock_world_list(list_).error(), "ワールド一覧の操作ロックが不正です。");
    // A bare file name has no parent folder in which a lock could be placed.
    EXPECT_EQ(lock_world_list("recent-projects.json").error(), "設定の保存先が不正です。");
}

TEST_F(WorldList, RemovalComparesPathsLexically) {
    const auto a = folder("a/c");
    ASSERT_TRUE(upsert_world_list_entry(list_, {"w", "A", a.native()}));
    // a/b does not exist, so the path matches only if ".." is resolved on the text: a/b/../c/
    // becomes a/c.
    auto removed = remove_from_world_list(list_, (dir_ / "a/b/../c/").native());
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(read_raw(), "{\"recent_projects\":[]}");
    EXPECT_EQ(remove_from_world_list(list_, "relative/folder"),
              std::unexpected(std::string("一覧から外す制作フォルダの指定が不正です。")));
}

TEST(NormalizePathLexically, Table) {
    // At the root a surplus ".." is dropped; in a relative path it is kept. In "/a/../../b" the
    // first ".." cancels a and the second has nothing above it, giving "/b", while "a/../../b"
    // gives "../b".
    const std::pair<std::string, std::string> cases[] = {
        {"/a/./b/", "/a/b"}, {"/a/../../b", "/b"}, {"a/../../b", "../b"}, {"../../x", "../../x"}, {"//a//b", "/a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_lexically(in).native(), out) << in;
    EXPECT_TRUE(same_project_path("/a/b/", "/a//b"));
    EXPECT_FALSE(same_project_path("/a/b", "/a/c"));
}

TEST(MakeFolderName, Table) {
    // Forbidden characters are removed, not replaced, and a name with nothing left becomes
    // "world". Dots and spaces go only at the ends. The control-character literal is split so that
    // the hex escapes do not take in the letters after them.
    const std::pair<std::string, std::string> cases[] = {
        {"港/町", "港町"},
        {"...", "world"},
        {"/\\:*?\"<>|", "world"},
        {"  .my world.  ", "my world"},
        {"a\tb\x7f" "c\xc2\x85" "d", "abcd"},
        {std::string(60, 'x'), std::string(48, 'x')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(make_folder_name(in), out) << in;
}

TEST(MakeWorldFolderPath, NameDashMilliseconds) {
    const auto path = make_world_folder_path("/parent", "a:b");
    EXPECT_EQ(path.parent_path(), "/parent");
    const std::string name = path.filename().native();
    ASSERT_TRUE(name.starts_with("ab-"));
    EXPECT_EQ(name.find_first_not_of("0123456789", 3), std::string::npos);
    // The bound also checks the unit: a present-day count in seconds has ten digits and would
    // fail.
    EXPECT_GT(std::stoull(name.substr(3)), 1'600'000'000'000ull);
}

}  // namespace
}  // namespace corvalen::desktop
