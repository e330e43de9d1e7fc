// The library folder: its first open, the forms of catalog.json, and the
// lock between windows of one process and of two processes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_json;
using testing::TempDir;
using testing::write_text;

// These expected errors are compared as whole values, so a changed message breaks the tests just
// as a changed code does.
const LocalApiError kBusy = api_error("conflict", "別のウィンドウがライブラリを更新しています。再試行してください。");
const LocalApiError kBadCatalog = invalid_request_error("シーンライブラリの形式が不正です。");

// The parent folder "deep" does not exist beforehand either, so the open has to create the whole
// path. Opening for writing still writes no catalog.json: the empty catalogue exists in memory,
// and the listing works from it.
TEST(SceneLibraryFolder, FirstOpenMakesFoldersAndLockButNoCatalogue) {
    TempDir dir;
    const auto root = dir / "deep/library";
    auto library = open_scene_library(root, LibraryAccess::Write);
    ASSERT_TRUE(library.has_value()) << format_local_error(library.error());
    EXPECT_TRUE(std::filesystem::is_directory(root / "assets"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "scenes"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "lock"));
    EXPECT_FALSE(std::filesystem::exists(root / "catalog.json"));
    EXPECT_EQ(to_compact_json(library->catalog()), R"({"entries":{},"format_version":1})");
    auto list = list_library_entries(*library);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(to_compact_json(*list), "[]");
}

// Each text is opened in a folder of its own; a case without an error must open. The version has
// to be the integer 1, so 1.0, "1" and 2 are all refused, and entries has to be an object. An
// additional key such as "operations" is accepted even when its value is a plain string.
TEST(SceneLibraryFolder, CatalogueForms) {
    struct Case {
        const char* text;
        std::optional<LocalApiError> error;
    };
    const Case cases[] = {
        {R"({"format_version": 1, "entries": {}})", std::nullopt},
        {R"({"format_version": 1, "entries": {}, "operations": "x"})", std::nullopt},
        {R"({"format_version": 1.0, "entries": {}})", kBadCatalog},
        {R"({"format_version": "1", "entries": {}})", kBadCatalog},
        {R"({"format_version": 2, "entries": {}})", kBadCatalog},
        {R"({"format_version": 1, "entries": []})", kBadCatalog},
        {R"({"entries": {}})", kBadCatalog},
        {R"([1])", kBadCatalog},
        {R"({"format_version": 1,)", api_error("invalid_json", "EOF while parsing an object at line 1 column 20")},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_text(dir / "catalog.json", c.text);
        auto library = open_scene_library(dir.path(), LibraryAccess::Read);
        if (!c.error) {
            EXPECT_TRUE(library.has_value()) << c.text;
            continue;
        }
        ASSERT_FALSE(library.has_value()) << c.text;
        EXPECT_EQ(library.error().code, c.error->code) << c.text;
        // For malformed JSON only the code is compared, which leaves the parser free to word its
        // message and position differently.
        if (c.error->code != "invalid_json") {
            EXPECT_EQ(library.error(), *c.error) << c.text;
        }
    }
}

// The catalogue is changed in memory and written back whole, so keys that the library does not use
// have to be carried along. The values 1 and 2.5 also check that an integer and a fraction come
// back in the same form.
TEST(SceneLibraryFolder, UnknownTopLevelKeysSurviveAWrite) {
    TempDir dir;
    write_text(dir / "catalog.json", R"({"format_version": 1, "entries": {}, "notes": {"keep": [1, 2.5]}})");
    auto library = open_scene_library(dir.path(), LibraryAccess::Write);
    ASSERT_TRUE(library.has_value());
    library->catalog()["entries"]["scene_x"] = Json::object({{"id", "scene_x"}});
    ASSERT_TRUE(write_library_catalog(*library).has_value());
    const Json written = read_json(dir / "catalog.json");
    EXPECT_EQ(to_compact_json(written["notes"]), R"({"keep":[1,2.5]})");
    EXPECT_TRUE(written["entries"].contains("scene_x"));
}

TEST(SceneLibraryFolder, NonFoldersAreRefused) {
    TempDir dir;
    // Writing this file also creates "lib", and puts a plain file where the library needs its
    // scenes folder.
    write_text(dir / "lib/scenes", "not a folder");
    auto library = open_scene_library(dir / "lib", LibraryAccess::Read);
    ASSERT_FALSE(library.has_value());
    EXPECT_EQ(library.error(), api_error("unsafe_path", "通常のフォルダを指定してください。"));
    std::filesystem::create_directories(dir / "real");
    // The link leads to a proper folder and is refused all the same: the check looks at the path
    // itself, not at what it points to.
    std::filesystem::create_symlink(dir / "real", dir / "link");
    auto linked = open_scene_library(dir / "link", LibraryAccess::Read);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(), api_error("unsafe_path", "通常のフォルダを指定してください。"));
    // Writing "x" below it makes catalog.json a folder. The library folder itself is fine here, so
    // the error is the one about JSON files and not the one about folders.
    write_text(dir / "cat/catalog.json/x", "");
    auto catalogue_folder = open_scene_library(dir / "cat", LibraryAccess::Read);
    ASSERT_FALSE(catalogue_folder.has_value());
    EXPECT_EQ(catalogue_folder.error(), invalid_request_error("JSONは通常ファイルを指定してください。"));
}

// Listing works from the catalogue alone and gives both entries. Reading gives the same not-found
// error for all three ids, whether the catalogue has them or not, so a caller cannot rely on a
// listed entry being readable.
TEST(SceneLibraryFolder, EntriesThatNameNoSceneFileAreListedButNotRead) {
    TempDir dir;
    write_text(dir / "catalog.json",
               R"({"format_version": 1, "entries": {"other": {"id": "other"}, "scene_a-b": {"id": "scene_a-b"}}})");
    auto library = open_scene_library(dir.path(), LibraryAccess::Read);
    ASSERT_TRUE(library.has_value());
    auto list = list_library_entries(*library);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 2u);
    for (const char* id : {"other", "scene_a-b", "scene_missing"}) {
        auto scene = read_library_scene(*library, id);
        ASSERT_FALSE(scene.has_value()) << id;
        EXPECT_EQ(scene.error(), not_found_error()) << id;
    }
}

// Two windows of one process: readers share the library, a writer has it
// alone, and either side is refused at once while the other holds it.
TEST(SceneLibraryFolder, ReadersShareWritersExclude) {
    struct Case {
        LibraryAccess held;
        LibraryAccess wanted;
        bool admitted;
    };
    const Case cases[] = {
        {LibraryAccess::Read, LibraryAccess::Read, true},
        {LibraryAccess::Read, LibraryAccess::Write, false},
        {LibraryAccess::Write, LibraryAccess::Read, false},
        {LibraryAccess::Write, LibraryAccess::Write, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The lock lasts as long as this object, so it has to stay alive in a variable while the
        // second open is tried.
        auto held = open_scene_library(dir.path(), c.held);
        ASSERT_TRUE(held.has_value());
        auto second = open_scene_library(dir.path(), c.wanted);
        EXPECT_EQ(second.has_value(), c.admitted);
        if (!second) {
            EXPECT_EQ(second.error(), kBusy);
        }
    }
    // The writer in the inner block is destroyed at its closing brace. The next open for writing
    // succeeds only if that released the lock.
    TempDir dir;
    { auto released = open_scene_library(dir.path(), LibraryAccess::Write); }
    EXPECT_TRUE(open_scene_library(dir.path(), LibraryAccess::Write).has_value());
}

// Two processes: a child holds the library; the parent's requests get
// conflict until the child has let go, then go through.
TEST(SceneLibraryFolder, AnotherProcessHoldingTheLibraryGivesConflict) {
    // Two pipes keep the processes in step. The child reports on "ready" once it holds the
    // library, then waits on "finish" until the parent has made its refused requests. Without this
    // the parent could ask before the lock is taken or after it is gone.
    for (const LibraryAccess child_access : {LibraryAccess::Read, LibraryAccess::Write}) {
        TempDir dir;
        testing::LibraryProject p = testing::make_library_project(dir);
        int ready[2];
        int finish[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(finish), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Opened after the fork, so the lock is taken by the child and not inherited from the
            // parent.
            auto held = open_scene_library(p.library_root(), child_access);
            const char ok = held ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char go = 0;
            (void)!::read(finish[0], &go, 1);
            // The child's end releases the library. _exit also keeps it from running the
            // destructors of the project and folder that it shares with the parent.
            _exit(0);
        }
        char ok = 0;
        ASSERT_EQ(::read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, '1');
        // A save needs the library for writing, so it is refused whether the child reads or
        // writes.
        EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-1", "x")), kBusy);
        if (child_access == LibraryAccess::Write) {
            EXPECT_EQ(p.failure("GET", "/api/scene-library"), kBusy);
        } else {
            // Another window merely reading does not stop a read.
            EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 0u);
        }
        (void)!::write(finish[1], "x", 1);
        // Waiting for the child's end makes sure that the lock is gone before the save. That save
        // uses "op-1" again, the id refused above, and must now go through.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(p.save("op-1").is_object());
        for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
    }
}

// Two sessions (an editor window and an MCP process) on one project share
// its library and see each other's changes at their next request.
TEST(SceneLibraryFolder, TwoSessionsSeeEachOthersChanges) {
    TempDir dir;
    testing::LibraryProject p = testing::make_library_project(dir);
    // Opened before the save, so the second session cannot know the entry from its start and has
    // to find it at its next request.
    auto second = open_project_session(p.session.root);
    ASSERT_TRUE(second.has_value());
    const std::string id = testing::text_of(p.save("op-1"), "id");
    auto listed = handle_api_request(*second, "GET", "/api/scene-library", Json());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // A new entry has revision 0, so the patch is accepted with 0. The first session must then
    // read the new name without being opened again.
    auto patched = handle_api_request(*second, "PATCH", "/api/scene-library/" + id,
                                      Json::object({{"operation_id", "p"}, {"expected_revision", 0}, {"name", "二"}}));
    ASSERT_TRUE(patched.has_value()) << format_local_error(patched.error());
    EXPECT_EQ(testing::text_of(p.request("GET", "/api/scene-library")[0], "name"), "二");
}

}  // namespace
}  // namespace corvalen::local_authoring
