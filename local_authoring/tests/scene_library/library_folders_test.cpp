// Folder renames and deletions carried over to library entries, written
// after the project commit and undone with it.

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::LibraryProject;
using testing::make_library_project;
using testing::TempDir;
using testing::text_of;

// Entries in a, a/x and ab, and the same three project folders.
struct FolderFixture {
    // The folder has to be declared before the project that is built in it: members are
    // initialised in this order and destroyed in reverse.
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    std::map<std::string, std::string> ids;  // folder -> entry id

    // "ab" begins with the same letter as "a" but is not below it, so it catches a move that
    // compares bare prefixes instead of whole path parts. Each folder is made twice, as the folder
    // of a library entry and as a project folder, because a rename has to change both.
    FolderFixture() {
        int n = 0;
        for (const char* folder : {"a", "a/x", "ab"}) {
            Json body = p.save_body("save-" + std::to_string(n++), std::string("in ") + folder);
            body["folder"] = folder;
            ids[folder] = text_of(p.request("POST", "/api/scene-library", body), "id");
            p.request("POST", "/api/asset-folders", Json::object({{"path", folder}}));
        }
    }
    // The revision is kept as compact JSON text, so an entry that was never changed shows as "0".
    std::map<std::string, std::pair<std::string, std::string>> entries() {
        std::map<std::string, std::pair<std::string, std::string>> out;  // id -> folder, revision
        for (const auto& view : p.request("GET", "/api/scene-library")) {
            out[text_of(view, "id")] = {text_of(view, "folder"), to_compact_json(view["revision"])};
        }
        return out;
    }
};

TEST(LibraryFolders, MovesFollowTheFolderTree) {
    struct Case {
        const char* method;
        Json body;
        std::map<std::string, std::pair<std::string, std::string>> expected;  // by original folder
        const char* project_folders;
    };
    // Renaming a to b takes a/x to b/x and raises both revisions to 1, while ab stays at 0.
    // Deleting a keeps its entries and moves them, including the one from a/x, to the top level,
    // which is "". Moving a/x to c/d leaves a alone, and the project then stores c/d without a
    // separate c.
    const Case cases[] = {
        {"PATCH", Json::object({{"path", "a"}, {"new_path", "b"}}),
         {{"a", {"b", "1"}}, {"a/x", {"b/x", "1"}}, {"ab", {"ab", "0"}}}, R"(["ab","b","b/x"])"},
        {"DELETE", Json::object({{"path", "a"}}),
         {{"a", {"", "1"}}, {"a/x", {"", "1"}}, {"ab", {"ab", "0"}}}, R"(["ab"])"},
        {"PATCH", Json::object({{"path", "a/x"}, {"new_path", "c/d"}}),
         {{"a", {"a", "0"}}, {"a/x", {"c/d", "1"}}, {"ab", {"ab", "0"}}}, R"(["a","ab","c/d"])"},
    };
    for (const auto& c : cases) {
        FolderFixture f;
        EXPECT_EQ(to_compact_json(f.p.request(c.method, "/api/asset-folders", c.body)), R"({"ok":true})");
        const auto entries = f.entries();
        for (const auto& [folder, want] : c.expected) {
            EXPECT_EQ(entries.at(f.ids.at(folder)), want) << c.method << " " << c.body.dump() << " " << folder;
        }
        // Opened again from disk, so this checks what was committed and not just the session's
        // memory. The folders come from a sorted set, hence the order of the expected lists.
        auto reopened = open_project_session(f.p.session.root);
        ASSERT_TRUE(reopened.has_value());
        Json folders = Json::array();
        for (const auto& folder : reopened->state.folders) folders.push_back(folder);
        EXPECT_EQ(to_compact_json(folders), c.project_folders) << c.body.dump();
    }
}

TEST(LibraryFolders, AFolderNoEntryUsesLeavesTheLibraryAlone) {
    FolderFixture f;
    f.p.request("POST", "/api/asset-folders", Json::object({{"path", "empty"}}));
    // The file is compared as text, so even a rewrite that only changed its layout would be
    // noticed.
    const auto catalog_before = testing::read_text(f.p.library_root() / "catalog.json");
    // No entry matches, so new_path is not even needed by the library side.
    EXPECT_EQ(f.p.failure("PATCH", "/api/asset-folders", Json::object({{"path", "none"}, {"new_path", "x"}})),
              not_found_error());
    f.p.request("DELETE", "/api/asset-folders", Json::object({{"path", "empty"}}));
    EXPECT_EQ(testing::read_text(f.p.library_root() / "catalog.json"), catalog_before);
    // A missing new_path and a path that is no string are both answered as not found, not as an
    // invalid request.
    EXPECT_EQ(f.p.failure("PATCH", "/api/asset-folders", Json::object({{"path", "a"}})), not_found_error());
    EXPECT_EQ(f.p.failure("DELETE", "/api/asset-folders", Json::object({{"path", 3}})), not_found_error());
}

TEST(LibraryFolders, AMoveBeyondTheLengthLimitFailsTheWholeRequest) {
    FolderFixture f;
    const std::string long_path(158, 'n');  // a/x becomes 160 characters: fine; a deeper one would not be
    // The new path has 158 + 2 = 160 characters, and a/x would grow to 162 with its "/x". The
    // refusal must leave the library entry, the session's folders and the project on disk as they
    // were, which the checks below take in turn.
    EXPECT_EQ(f.p.failure("PATCH", "/api/asset-folders", Json::object({{"path", "a"}, {"new_path", long_path + "yy"}})),
              invalid_request_error("フォルダ名が不正です。"));
    const auto entries = f.entries();
    EXPECT_EQ(entries.at(f.ids.at("a/x")).first, "a/x");
    EXPECT_EQ(f.p.session.state.folders, (std::set<std::string>{"a", "a/x", "ab"}));
    auto reopened = open_project_session(f.p.session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->state.folders, (std::set<std::string>{"a", "a/x", "ab"}));
}

// Parents are filled in: an entry in q/r/s also gives q and q/r. The folders known to both project
// and library appear once.
TEST(LibraryFolders, TheFolderListJoinsProjectAndLibrary) {
    FolderFixture f;
    Json body = f.p.save_body("deep", "deep");
    body["folder"] = "q/r/s";
    f.p.request("POST", "/api/scene-library", body);
    EXPECT_EQ(to_compact_json(f.p.request("GET", "/api/asset-folders")),
              R"({"folders":["a","a/x","ab","q","q/r","q/r/s"]})");
    EXPECT_EQ(f.p.failure("POST", "/api/asset-folders", Json::object({{"path", ""}})), invalid_request_error("フォルダ名が不正です。"));
}

TEST(LibraryFolders, CreatingAFolderDoesNotOpenTheLibrary) {
    FolderFixture f;
    // Held for the whole test. Creating a folder still succeeds, while a rename, which may have to
    // move entries, gets the conflict and must leave the session's folders untouched.
    auto held = open_scene_library(f.p.library_root(), LibraryAccess::Write);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(to_compact_json(f.p.request("POST", "/api/asset-folders", Json::object({{"path", "new"}}))), R"({"path":"new"})");
    EXPECT_EQ(f.p.failure("PATCH", "/api/asset-folders", Json::object({{"path", "a"}, {"new_path", "b"}})),
              api_error("conflict", "別のウィンドウがライブラリを更新しています。再試行してください。"));
    EXPECT_TRUE(f.p.session.state.folders.contains("a"));
}

// The catalogue write after the project commit fails: the project is
// committed back to its state before the request, the library unchanged.
TEST(LibraryFolders, AFailingDeferredCatalogueWriteRestoresTheProject) {
    FolderFixture f;
    testing::FaultyFileSystem fs;
    // The session now points at a local object, so it is set back to the real file system below,
    // before the later requests.
    f.p.session.fs = &fs;
    const Json rename = Json::object({{"path", "a"}, {"new_path", "b"}});
    // A dry run finds the step that starts the catalogue write: the first
    // creation after the project commit has removed its journal.
    f.p.request("PATCH", "/api/asset-folders", rename);
    int catalogue_step = -1;
    // Walks back from the end and stops at the last removal, so the value kept is the earliest
    // creation after it. With a removal at 7 and creations at 8 and 9, it notes 9, then 8, and
    // stops with 8.
    for (int i = static_cast<int>(fs.log.size()) - 1; i >= 0; --i) {
        if (fs.log[i] == testing::Step::Remove) break;
        if (fs.log[i] == testing::Step::Create) catalogue_step = i;
    }
    ASSERT_GE(catalogue_step, 0);
    // Undoes the dry run, so that the second rename starts from the same folders and the step
    // number found above still fits.
    f.p.request("PATCH", "/api/asset-folders", Json::object({{"path", "b"}, {"new_path", "a"}}));
    const auto catalog_before = testing::read_text(f.p.library_root() / "catalog.json");

    // The step found is an index into one request's log, so counter and log must start from zero
    // again before the failure is set.
    fs.steps = 0;
    fs.log.clear();
    fs.fail_at = catalogue_step;
    EXPECT_EQ(f.p.failure("PATCH", "/api/asset-folders", rename).code, "io_error");
    // Makes sure the planned fault really struck, so that the io_error is not credited to some
    // other cause.
    ASSERT_TRUE(fs.failed);
    EXPECT_EQ(testing::read_text(f.p.library_root() / "catalog.json"), catalog_before);
    f.p.session.fs = &posix_file_system();
    auto reopened = open_project_session(f.p.session.root);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->state.folders, (std::set<std::string>{"a", "a/x", "ab"}));
    EXPECT_EQ(f.entries().at(f.ids.at("a")).first, "a");
}

}  // namespace
}  // namespace corvalen::local_authoring
