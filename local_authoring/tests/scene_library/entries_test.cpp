// Entry fields, patches, the snapshot rewrite for storage and the sweep.

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::LibraryProject;
using testing::make_library_project;
using testing::TempDir;
using testing::text_of;

const LocalApiError kBadName = invalid_request_error("nameは1〜120文字で指定してください。");
const LocalApiError kBadFolder = invalid_request_error("フォルダ名が不正です。");
const LocalApiError kBadDescription = invalid_request_error("シーンの説明を確認してください。");
const LocalApiError kStale = api_error("conflict", "シーンが更新されています。読み直してください。");

TEST(LibraryEntryFields, Table) {
    struct Case {
        Json body;
        // Left out as well on rows that are accepted without comparing the text, such as the
        // values at their length limits; an empty error code is what marks a row as accepted.
        std::optional<std::string> fields;  // compact text, or nullopt with `error`
        LocalApiError error;
    };
    // Lengths are tested on both sides of each limit: 120 and 121 for a name, 160 and 161 for a
    // folder, 4096 and 4097 for a description. A name of spaces is trimmed to nothing and refused.
    // A folder that is no text becomes empty, while a null description is refused. The text with a
    // zero byte is given its length of 3, since a plain literal would end at the zero.
    const Case cases[] = {
        {json_text(R"({"name": " 名前 "})"), R"({"description":"","folder":"","name":"名前"})", {}},
        {json_text(R"({"name": "n", "folder": 7, "description": "説明"})"), R"({"description":"説明","folder":"","name":"n"})", {}},
        {json_text(R"({"name": "n", "folder": "a/b"})"), R"({"description":"","folder":"a/b","name":"n"})", {}},
        {Json::object({{"name", std::string(120, 'x')}}), std::nullopt, {}},
        {Json::object({{"name", std::string(121, 'x')}}), std::nullopt, kBadName},
        {json_text(R"({"name": "   "})"), std::nullopt, kBadName},
        {json_text(R"({"name": "a\u0085b"})"), std::nullopt, kBadName},
        {json_text(R"({})"), std::nullopt, kBadName},
        {json_text(R"({"name": "n", "folder": "a//b"})"), std::nullopt, kBadFolder},
        {json_text(R"({"name": "n", "folder": "a/.."})"), std::nullopt, kBadFolder},
        {Json::object({{"name", "n"}, {"folder", std::string(161, 'f')}}), std::nullopt, kBadFolder},
        {Json::object({{"name", "n"}, {"folder", std::string(160, 'f')}}), std::nullopt, {}},
        {Json::object({{"name", "n"}, {"description", std::string(4096, 'd')}}), std::nullopt, {}},
        {Json::object({{"name", "n"}, {"description", std::string(4097, 'd')}}), std::nullopt, kBadDescription},
        {Json::object({{"name", "n"}, {"description", std::string("a\0b", 3)}}), std::nullopt, kBadDescription},
        {json_text(R"({"name": "n", "description": null})"), std::nullopt, kBadDescription},
    };
    for (const auto& c : cases) {
        auto fields = read_library_entry_fields(c.body);
        const bool accepted = c.error.code.empty();
        EXPECT_EQ(fields.has_value(), accepted) << c.body.dump();
        if (fields && c.fields) {
            EXPECT_EQ(to_compact_json(*fields), *c.fields);
        }
        if (!fields && !accepted) {
            EXPECT_EQ(fields.error(), c.error) << c.body.dump();
        }
    }
}

// Every row patches a newly saved entry, which is at revision 0, so 0 is the one revision that
// matches. A refused row has to leave the listed entry equal to the answer of the save; an
// accepted one raises the revision to 1, even when the body names no field to change.
TEST(LibraryEntries, PatchFields) {
    struct Case {
        const char* name;
        Json body;  // operation_id is added
        std::optional<LocalApiError> error;
        // Read for accepted rows only. A field the body leaves out keeps what the save stored: the
        // name 倉庫 and an empty description.
        const char* stored_name;
        const char* stored_description;
    };
    const Case cases[] = {
        {"nothing but the revision", json_text(R"({"expected_revision": 0})"), std::nullopt, "倉庫", ""},
        {"trimmed name", json_text(R"({"expected_revision": 0, "name": "  箱  "})"), std::nullopt, "箱", ""},
        {"description", json_text(R"({"expected_revision": 0, "description": "説明"})"), std::nullopt, "倉庫", "説明"},
        {"fixed key", json_text(R"({"expected_revision": 0, "kind": "scene"})"), invalid_request_error("変更できないシーン項目です。"), "", ""},
        {"revision as a float", json_text(R"({"expected_revision": 0.0})"), kStale, "", ""},
        {"revision as text", json_text(R"({"expected_revision": "0"})"), kStale, "", ""},
        {"stale revision", json_text(R"({"expected_revision": 1})"), kStale, "", ""},
        {"no revision", json_text(R"({"name": "x"})"), kStale, "", ""},
        {"bad folder", json_text(R"({"expected_revision": 0, "folder": "/x"})"), kBadFolder, "", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LibraryProject p = make_library_project(dir);
        const Json saved = p.save("op-1");
        const std::string id = text_of(saved, "id");
        Json body = c.body;
        body["operation_id"] = "patch-1";
        auto answer = handle_api_request(p.session, "PATCH", "/api/scene-library/" + id, body);
        const Json after = p.request("GET", "/api/scene-library")[0];
        if (c.error) {
            ASSERT_FALSE(answer.has_value()) << c.name;
            EXPECT_EQ(answer.error(), *c.error) << c.name;
            EXPECT_TRUE(json_equal(after, saved)) << c.name;  // nothing changed
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.name << ": " << format_local_error(answer.error());
        EXPECT_EQ(text_of(*answer, "name"), c.stored_name) << c.name;
        EXPECT_EQ(text_of(*answer, "description"), c.stored_description) << c.name;
        EXPECT_EQ(to_compact_json((*answer)["revision"]), "1") << c.name;
        EXPECT_TRUE(json_equal(after, *answer)) << c.name;
    }
}

// With the operation records gone, the entry itself still ties op-1 to its save. A resend has to
// give the first answer, and the same id with another name has to be refused, without a second
// entry.
TEST(LibraryEntries, ASaveWhoseRecordWasEvictedIsFoundByItsEntry) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    const Json first = p.save("op-1");
    // Drop every operation record, as an eviction would.
    Json catalog = testing::read_json(p.library_root() / "catalog.json");
    catalog.erase("operations");
    ASSERT_TRUE(write_json_file_atomic(p.library_root(), "catalog.json", catalog).has_value());
    EXPECT_TRUE(json_equal(p.save("op-1"), first));
    EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-1", "別")),
              api_error("operation_mismatch", "同じ操作IDを別の保存に使用できません。"));
    EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 1u);
}

TEST(LibraryEntries, UnavailableAssetsCannotBeSaved) {
    for (const char* change : {"revoked", "uploading", "missing"}) {
        TempDir dir;
        LibraryProject p = make_library_project(dir);
        Json& record = p.session.state.assets.at("asset_texture");
        if (std::string(change) == "revoked") record["revoked"] = true;
        if (std::string(change) == "uploading") record["status"] = "uploading";
        // After this, record refers to an element that is gone, so the erase has to stay its last
        // use.
        if (std::string(change) == "missing") p.session.state.assets.erase("asset_texture");
        ASSERT_TRUE(commit_project_state(p.session.root, p.session.state).has_value());
        EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-1", "x")),
                  api_error("asset_unavailable", "素材「asset_texture」を保存できません。"))
            << change;
    }
}

TEST(LibraryEntries, AReplacedProjectFileIsRefused) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    // The asset record is left alone; only the bytes differ. They are 11 long, like the
    // "model-bytes" the sweep test expects in the library, so a comparison of sizes alone would
    // let them through.
    testing::write_text(p.session.root / "assets/asset_model.bin", "other bytes");
    EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-1", "x")),
              api_error("asset_changed", "素材ファイルが変更されています。素材を登録し直してください。"));
}

// The rewrite works in place and walks into the objects. Owners become local-author, but none is
// added where there was none; controllers are dropped, even an empty list. An audience limited to
// participants becomes the owner plus the GM, while the gm and everyone_except scopes stay as they
// are. What lies under license or metadata is left alone, so the license keeps its owner and the
// metadata its participants scope.
TEST(LibraryEntries, NeutraliseForStorage) {
    Json snapshot = json_text(R"({
        "owner": "gm-1", "controllers": ["a"],
        "objects": [{"owner": "x", "audience": {"scope": "participants", "participant_ids": ["p"]}},
                    {"audience": {"scope": "gm"}},
                    {"audience": {"scope": "everyone_except", "participant_ids": ["p"]}, "controllers": []}],
        "license": {"owner": "author", "controllers": ["kept"]},
        "metadata": {"audience": {"scope": "participants"}}
    })");
    neutralise_library_snapshot(snapshot);
    EXPECT_EQ(to_compact_json(snapshot),
              R"({"license":{"controllers":["kept"],"owner":"author"},"metadata":{"audience":{"scope":"participants"}},)"
              R"("objects":[{"audience":{"include_gm":true,"scope":"owner"},"owner":"local-author"},)"
              R"({"audience":{"scope":"gm"}},{"audience":{"participant_ids":["p"],"scope":"everyone_except"}}],)"
              R"("owner":"local-author"})");
}

// A failed save leaves copied files; the next delete's sweep removes what no
// entry needs, leftovers of interrupted copies included.
TEST(LibraryEntries, SweepRemovesWhatNoEntryNames) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    // Both entries come from one project and so share the same two asset files. Deleting one must
    // not take them away from the other.
    const std::string kept = text_of(p.save("op-1"), "id");
    const std::string gone = text_of(p.save("op-2"), "id");
    EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-3", "")), invalid_request_error("nameは1〜120文字で指定してください。"));
    testing::write_text(p.library_root() / "assets/.tmpABCDEF", "left over");
    testing::write_text(p.library_root() / "assets/stray.bin", "stray");
    // The sweep removes files only, so a folder among the assets is still there afterwards, though
    // no entry names it.
    std::filesystem::create_directories(p.library_root() / "assets/folder");
    p.request("DELETE", "/api/scene-library/" + gone, Json::object({{"operation_id", "d"}, {"expected_revision", 0}}));
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(p.library_root() / "assets")) names.insert(e.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{sha256_hex("model-bytes") + ".bin", sha256_hex("texture-bytes") + ".bin", "folder"}));
    EXPECT_EQ(p.request("GET", "/api/scene-library/" + kept)["id"], kept);
}

// An unreadable scene file of another entry neither fails the delete nor
// lets the sweep remove files whose users are then unknown; a scene file
// already gone counts as removed.
TEST(LibraryEntries, ADeleteSucceedsOnceItsCatalogueIsWritten) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    const std::string broken = text_of(p.save("op-1"), "id");
    const std::string first = text_of(p.save("op-2"), "id");
    const std::string second = text_of(p.save("op-3"), "id");
    // What this entry uses can't be read any more, so stray.bin can't be shown to be unused and
    // has to outlast both deletes.
    testing::write_text(p.library_root() / ("scenes/" + broken + ".json"), "{not json");
    testing::write_text(p.library_root() / "assets/stray.bin", "stray");
    std::filesystem::remove(p.library_root() / ("scenes/" + first + ".json"));
    const Json body = Json::object({{"operation_id", "d1"}, {"expected_revision", 0}});
    EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + first, body)), R"({"ok":true})");
    // The entry is already gone here. The same operation id makes this a replay, which has to
    // answer as the first time did.
    EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + first, body)), R"({"ok":true})");
    EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + second,
                                        Json::object({{"operation_id", "d2"}, {"expected_revision", 0}}))),
              R"({"ok":true})");
    EXPECT_TRUE(std::filesystem::exists(p.library_root() / "assets/stray.bin"));
    // Three saves less two deletes. The broken entry is still listed, since the list does not
    // depend on its scene file.
    EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 1u);
}

}  // namespace
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {
namespace {

// A save that fails at any one step that changes the disk leaves a library
// that opens, no entry, no temporary file of a copy, and a resend that goes
// through.
TEST(LibraryEntries, ASaveFailingAtAnyStepLeavesTheLibraryAsItWas) {
    // A first run without a fault counts the steps of a complete save; the loop then repeats the
    // save once per step, on a new project, with fail_at set to that step.
    int steps = 0;
    {
        TempDir dir;
        LibraryProject p = make_library_project(dir);
        testing::FaultyFileSystem fs;
        p.session.fs = &fs;
        p.save("op-1");
        steps = fs.steps;
    }
    ASSERT_GT(steps, 10);
    for (int step = 0; step < steps; ++step) {
        TempDir dir;
        LibraryProject p = make_library_project(dir);
        testing::FaultyFileSystem fs;
        fs.fail_at = step;
        // Set after the project is made, so the steps of the setup are not counted and a fault
        // cannot hit them.
        p.session.fs = &fs;
        auto answer = handle_api_request(p.session, "POST", "/api/scene-library", p.save_body("op-1", "倉庫"));
        // Takes the fault out of the way before the checks and the resend, which have to meet a
        // working disk.
        p.session.fs = &posix_file_system();
        std::size_t entries = 0;
        {
            auto library = open_scene_library(p.library_root(), LibraryAccess::Read);
            ASSERT_TRUE(library.has_value()) << "step " << step;
            entries = library->catalog()["entries"].size();
        }
        // Only a failing folder sync after the catalogue's rename leaves the
        // entry in place while answering a failure; the resend replays it.
        EXPECT_EQ(entries, answer.has_value() || step == steps - 1 ? 1u : 0u)
            << "step " << step << " " << testing::step_name(fs.failed_step);
        if (std::filesystem::exists(p.library_root() / "assets")) {
            EXPECT_TRUE(testing::temp_files(p.library_root() / "assets").empty()) << "step " << step;
        }
        EXPECT_EQ(p.request("GET", "/api/scene-library").size(), entries) << "step " << step;
        // Same operation id and same name as the request above, so this is a resend and no
        // mismatch. It saves the entry if there is none and replays it if there is one; either way
        // the count ends at 1.
        const Json resent = p.save("op-1");
        EXPECT_EQ(text_of(resent, "name"), "倉庫") << "step " << step;
        EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 1u) << "step " << step;
    }
}

}  // namespace
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {
namespace {

// A delete failing at any step: before its catalogue is in place the entry
// stays and the answer is the failure; from then on the delete has happened
// and answers {"ok": true} whatever its clean-up meets.
TEST(LibraryEntries, ADeleteFailingAtAnyStepAnswersWhatHappened) {
    // Runs one delete with the fault at fail_at and, if asked, hands back the number of steps it
    // took. The save comes before the faulty file system is put in, so step 0 is the delete's own
    // first step.
    const auto run = [](int fail_at, int* steps) {
        TempDir dir;
        LibraryProject p = make_library_project(dir);
        const std::string id = text_of(p.save("op-1"), "id");
        testing::FaultyFileSystem fs;
        fs.fail_at = fail_at;
        p.session.fs = &fs;
        const Json body = Json::object({{"operation_id", "d"}, {"expected_revision", 0}});
        auto answer = handle_api_request(p.session, "DELETE", "/api/scene-library/" + id, body);
        p.session.fs = &posix_file_system();
        if (steps != nullptr) *steps = fs.steps;
        const std::size_t left = p.request("GET", "/api/scene-library").size();
        if (answer) {
            EXPECT_EQ(to_compact_json(*answer), R"({"ok":true})") << "step " << fail_at;
            EXPECT_EQ(left, 0u) << "step " << fail_at;
        } else {
            // Only the folder sync after the catalogue's rename fails once
            // the entry is gone; any earlier failure keeps it.
            const auto failed = fs.log.begin() + fail_at;
            const bool renamed = std::find(fs.log.begin(), failed, testing::Step::Rename) != failed;
            EXPECT_EQ(left, renamed ? 0u : 1u) << "step " << fail_at << " " << testing::step_name(fs.failed_step);
            // Reads as: if the rename was done, then the failed step was a sync. Faults in the
            // clean-up after that must not turn the answer into a failure.
            EXPECT_TRUE(!renamed || fs.failed_step == testing::Step::Sync) << "step " << fail_at;
        }
        // Deletes the entry if the fault kept it, or replays the delete if it had taken effect;
        // the answer is the same.
        EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + id, body)), R"({"ok":true})")
            << "step " << fail_at;
        EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 0u) << "step " << fail_at;
    };
    int steps = 0;
    // No step has the number -1, so this run has no fault and just counts.
    run(-1, &steps);
    ASSERT_GE(steps, 5);
    for (int step = 0; step < steps; ++step) run(step, nullptr);
}

}  // namespace
}  // namespace corvalen::local_authoring
