/*
 * Changes world.json or manifest.json of a newly created project folder the way a person with a
 * text editor could, then checks what reload_project_state takes into the ProjectState in memory
 * and what it refuses. Data goes round in a loop: the state is written out by
 * commit_project_state, a test reads a root file, alters it and writes it back, and the reload
 * compares it with the state. A test that first sets up drafts, versions or assets in memory must
 * commit them before reading a root file, or the file would not show them. Whole states are
 * compared through their write_project_state text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::read_json;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// GoogleTest builds a new fixture object for each test, so every test has its own folder and its
// own state, and edits in one cannot reach another.
class HandEditTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use project
    // without checking it again.
    void SetUp() override {
        auto opened = create_project_folder(dir / "p", "館");
        ASSERT_TRUE(opened.has_value());
        project = std::move(*opened);
    }
    std::filesystem::path root() const { return project.root; }
    // Parses the file anew on each call and returns a separate value; changing that value has no
    // effect until write_world puts it back.
    Json world_file() const { return read_json(root() / "world.json"); }
    void write_world(const Json& v) { write_text(root() / "world.json", to_pretty_json(v)); }
    Json manifest_file() const { return read_json(root() / "manifest.json"); }
    void write_manifest(const Json& v) { write_text(root() / "manifest.json", to_pretty_json(v)); }
    // Looks the draft up by the active id on each call, so it follows whatever a reload did to the
    // state. It needs an active draft: at() throws when the id is not there.
    Json& draft() { return project.state.drafts.at(project.state.active_draft_id); }

    // Declared before project, so it is destroyed after it.
    TempDir dir;
    OpenedProject project;
};

// Compact output holds the same values in different bytes, so an edit has to be judged by parsed
// content. A reload that went by bytes alone would change the state text compared at the end.
TEST_F(HandEditTest, ReformattingTakesNothingIn) {
    write_text(root() / "world.json", to_compact_json(world_file()));
    write_text(root() / "manifest.json", to_compact_json(manifest_file()));
    const std::string before = write_project_state(project.state);
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    EXPECT_EQ(write_project_state(project.state), before);
}

// Reloads skip parsing root files whose bytes are those this process just
// committed; an edit that keeps the size and the timestamps must still count.
TEST_F(HandEditTest, SameSizeEditWithRestoredTimestampsIsSeen) {
    const auto path = root() / "world.json";
    // Taken before the write, because these are the timestamps to put back afterwards.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string text = read_text(path);
    const std::size_t at = text.find("\"name\": \"館\"");
    ASSERT_NE(at, std::string::npos);
    // Both names are one character of three UTF-8 bytes, so the file keeps its exact size.
    text.replace(at, std::string("\"name\": \"館\"").size(), "\"name\": \"邸\"");
    {
        // Mode "r+" overwrites the existing file in place without truncating it. That leaves no
        // old bytes at the end only because the new text is equally long.
        std::FILE* f = std::fopen(path.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // The order utimensat expects is access time, then modification time. It must run after
    // fclose, whose flush would otherwise set a new modification time. The inode's change time
    // cannot be restored this way and still moves.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    EXPECT_EQ(project.state.world["name"], "邸");
}

TEST_F(HandEditTest, NameAndSettings) {
    Json w = world_file();
    // Two ASCII spaces in front and an ideographic space (U+3000) behind: both kinds must be
    // trimmed from the name.
    w["name"] = "  新しい名前\u3000";
    w.erase("settings");
    write_world(w);
    // A copy, not a reference: draft() refers into the live state, so comparing it with itself
    // later would prove nothing.
    const Json draft_before = draft();
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    EXPECT_EQ(project.state.world["name"], "新しい名前");
    EXPECT_EQ(to_compact_json(project.state.world["settings"]), R"({"dice_system":"DiceBot"})");
    EXPECT_TRUE(json_equal(draft(), draft_before));
}

TEST_F(HandEditTest, DocumentEditReplacesActiveDraftInMemoryOnly) {
    // History, redo and revision get values of their own first, so that the emptied lists and the
    // step from 4 to 5 can be told from a draft that never had any.
    draft()["history"] = Json::array({Json::object()});
    draft()["redo"] = {{"local-author", {"h1"}}};
    draft()["draft_revision"] = 4;
    ASSERT_TRUE(commit_project_state(root(), project.state).has_value());
    const std::string on_disk = read_text(root() / ".corvalen/project.json");

    Json w = world_file();
    w["document"]["objects"]["object.root"]["name"] = "書き換え";
    write_world(w);
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    EXPECT_EQ(draft()["document"]["objects"]["object.root"]["name"], "書き換え");
    EXPECT_EQ(draft()["draft_revision"], 5);
    EXPECT_TRUE(draft()["history"].empty());
    EXPECT_TRUE(draft()["redo"].empty());
    // Taking the edit in does not commit it: the stored project file keeps its bytes until
    // something calls commit_project_state.
    EXPECT_EQ(read_text(root() / ".corvalen/project.json"), on_disk);

    // The same file again: nothing further changes.
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    // The draft already equals the file after the first reload. If every reload counted as an
    // edit, the revision would be 6 here.
    EXPECT_EQ(draft()["draft_revision"], 5);
}

TEST_F(HandEditTest, IntegerWrittenAsFloatIsAnEdit) {
    Json w = world_file();
    // 0.0 is numerically equal to an integer 0, so a comparison by number value alone could miss
    // this edit; the number's type has to count as well.
    w["document"]["objects"]["object.root"]["order"] = 0.0;
    write_world(w);
    ASSERT_TRUE(reload_project_state(root(), project.state).has_value());
    EXPECT_TRUE(draft()["document"]["objects"]["object.root"]["order"].is_number_float());
}

TEST_F(HandEditTest, WorldFileRefusals) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        LocalApiError error;
    };
    // Shared by the wrong kind and the wrong schema version, which are reported alike.
    const auto bad_world = invalid_request_error("world.jsonの形式が不正です。");
    const std::vector<Case> cases = {
        {"kind scene", [](Json& w) { w["kind"] = "scene"; }, bad_world},
        {"schema version", [](Json& w) { w["schema_version"] = "2.0.0"; }, bad_world},
        {"long name checked before kind",
         [](Json& w) {
             // 121 characters is one over the limit of 120. The kind is wrong too, so the expected
             // name error fixes the order of the two checks.
             w["name"] = std::string(121, 'a');
             w["kind"] = "scene";
         },
         invalid_request_error("nameは1〜120文字で指定してください。")},
        {"bad document",
         [](Json& w) { w["document"] = Json::array(); },
         invalid_request_error("invalid type: sequence, expected struct WorldDocument")},
        {"bad settings", [](Json& w) { w["settings"] = {{"dice_system", ""}}; },
         invalid_request_error("判定システムの指定が不正です。")},
    };
    // Each case edits a fresh copy of this, so the faults of one case do not pile up in the next.
    const Json good = world_file();
    const std::string before = write_project_state(project.state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json w = good;
        c.edit(w);
        write_world(w);
        EXPECT_EQ(reload_project_state(root(), project.state).error(), c.error);
        // Opening the folder from scratch must give the same error as reloading it into a live
        // state.
        EXPECT_EQ(load_project(root()).error(), c.error);
        // A refused file must leave the state exactly as it was, which also lets all the cases
        // share one project.
        EXPECT_EQ(write_project_state(project.state), before);
    }
    write_text(root() / "world.json", "{");
    EXPECT_EQ(reload_project_state(root(), project.state).error().code, "invalid_json");
}

TEST_F(HandEditTest, DocumentEditOfAMirrorMakesTheFirstDraftAndCommits) {
    ProjectState& s = project.state;
    // With no draft and an empty active id, the commit writes world.json from the stored version,
    // as source_version_name shows below. draft() would throw in this state, so the test goes
    // through s directly.
    s.drafts.clear();
    s.active_draft_id.clear();
    s.mirror_versions = true;
    s.versions["version_1"] = {{"id", "version_1"}, {"name", "v1"}, {"created_at", 5},
                               {"document", default_world_document("empty")}};
    ASSERT_TRUE(commit_project_state(root(), s).has_value());
    Json w = world_file();
    EXPECT_EQ(w["source_version_name"], "v1");
    w["document"]["objects"]["object.root"]["name"] = "編集";
    w["name"] = "鏡";
    write_world(w);
    ASSERT_TRUE(reload_project_state(root(), s).has_value());
    ASSERT_EQ(s.drafts.size(), 1u);
    EXPECT_TRUE(s.active_draft_id.starts_with("draft_"));
    // The new draft takes its name from the edited file's name field, not from the version "v1" it
    // was based on.
    EXPECT_EQ(s.drafts.at(s.active_draft_id)["name"], "鏡");
    // The new draft is on disk at once, so the next reload finds it.
    auto on_disk = read_project_state(read_json(root() / ".corvalen/project.json"));
    ASSERT_TRUE(on_disk.has_value());
    // Unlike an edit to an existing draft, which stays in memory, this one is committed by the
    // reload itself.
    EXPECT_EQ(on_disk->active_draft_id, s.active_draft_id);
}

// A 1x1 RGBA PNG.
const std::string kOnePixelPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
    "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

TEST_F(HandEditTest, ManifestEntriesAreTakenIn) {
    ProjectState& s = project.state;
    s.assets["a"] = {{"id", "a"}, {"status", "missing"}, {"owner", "local-author"}, {"kind", "image"},
                     {"metadata", {{"license", "old"}}}, {"created_at", 1}};
    // The draft's document refers to the asset as well as the state recording it; after the commit
    // the manifest lists exactly one entry.
    draft()["document"]["asset_refs"]["a"] = Json::object();
    ASSERT_TRUE(commit_project_state(root(), s).has_value());
    Json m = manifest_file();
    ASSERT_EQ(m["assets"].size(), 1u);
    m["assets"][0]["metadata"]["license"] = "CC-BY";
    write_manifest(m);
    ASSERT_TRUE(reload_project_state(root(), s).has_value());
    // The record follows the manifest entry rather than being patched: included has appeared, and
    // created_at, set to 1 above, is gone.
    EXPECT_EQ(to_compact_json(s.assets["a"]),
              R"({"id":"a","included":false,"kind":"image","metadata":{"license":"CC-BY"},"owner":"local-author",)"
              R"("status":"missing"})");

    // Included: the file is checked like an upload, measured and hashed.
    write_text(root() / "assets/a.png", kOnePixelPng);
    // m still holds the earlier license edit, so this second edit builds on the first.
    m["assets"][0]["included"] = true;
    m["assets"][0]["path"] = "assets/a.png";
    m["assets"][0]["metadata"]["source"] = "hand";
    write_manifest(m);
    ASSERT_TRUE(reload_project_state(root(), s).has_value());
    EXPECT_EQ(s.assets["a"]["status"], "ready");
    // The length passed to kOnePixelPng, given explicitly because its data contains zero bytes
    // that would end a C string early.
    EXPECT_EQ(s.assets["a"]["size"], 70);
    EXPECT_EQ(s.assets["a"]["content_hash"], "4ff6ab670a58c14270e034e2090d9a432caa263a14e0a25785386b0c12f880b5");
    // License and source come from the manifest, the rest is measured from the picture: one pixel
    // of four RGBA channels gives decoded_bytes 1 × 1 × 4 = 4.
    EXPECT_EQ(to_compact_json(s.assets["a"]["metadata"]), R"({"decoded_bytes":4,"height":1,"license":"CC-BY","mime_type":"image/png","source":"hand","width":1})");

    // Removing an entry by hand removes nothing.
    m["assets"] = Json::array();
    write_manifest(m);
    ASSERT_TRUE(reload_project_state(root(), s).has_value());
    EXPECT_TRUE(s.assets.contains("a"));
}

TEST_F(HandEditTest, HandListedFileThatIsNotItsKindIsRefused) {
    ProjectState& s = project.state;
    s.assets["a"] = {{"id", "a"}, {"status", "missing"}, {"owner", "local-author"}, {"kind", "image"},
                     {"metadata", Json::object()}, {"created_at", 1}};
    draft()["document"]["asset_refs"]["a"] = Json::object();
    ASSERT_TRUE(commit_project_state(root(), s).has_value());
    const Json before = s.assets["a"];

    Json m = manifest_file();
    // The name ends in .png but the bytes are plain text, so the refusal has to come from the
    // content.
    write_text(root() / "assets/a.png", "not an image");
    m["assets"][0]["included"] = true;
    m["assets"][0]["path"] = "assets/a.png";
    write_manifest(m);
    auto reloaded = reload_project_state(root(), s);
    ASSERT_FALSE(reloaded.has_value());
    EXPECT_EQ(reloaded.error().code, "invalid_request");
    EXPECT_EQ(reloaded.error().message, "PNG/JPEG/WebP画像を指定してください。");
    // The record is not half updated: status is still "missing", without the included flag or path
    // from the refused entry.
    EXPECT_TRUE(json_equal(s.assets["a"], before));
}

TEST_F(HandEditTest, ManifestRefusals) {
    const Json base = manifest_file();
    const auto entries = [&](const Json& assets) {
        Json m = base;
        m["assets"] = assets;
        return m;
    };
    Json many = Json::array();
    // The ids are all different, so the 2,001 entries break only the count limit and not the rule
    // on duplicates. Dropping the last leaves id0 to id1999, exactly the 2,000 allowed.
    for (int i = 0; i < 2001; ++i) many.push_back({{"id", "id" + std::to_string(i)}, {"included", false}});
    Json two_thousand = many;
    two_thousand.erase(two_thousand.size() - 1);
    // Lies directly under assets with a valid path, so only its size of zero can be refused.
    write_text(root() / "assets/empty.png", "");

    struct Case {
        const char* name;
        Json manifest;
        // Empty means the manifest must be accepted.
        std::optional<LocalApiError> error;
    };
    Json wrong_header = base;
    wrong_header["format"] = "other";
    const std::vector<Case> cases = {
        {"2000 entries", entries(two_thousand), {}},
        {"2001 entries", entries(many), invalid_request_error("素材一覧は2,000件以下の配列で指定してください。")},
        {"assets not an array", entries(Json::object()),
         invalid_request_error("素材一覧は2,000件以下の配列で指定してください。")},
        {"header", wrong_header, invalid_request_error("manifest.jsonの形式が不正です。")},
        {"id too long", entries(Json::array({{{"id", std::string(201, 'a')}, {"included", false}}})),
         invalid_request_error("素材IDが不正です。")},
        {"id missing", entries(Json::array({{{"included", false}}})), invalid_request_error("素材IDが不正です。")},
        {"duplicate", entries(json_text(R"([{"id":"x","included":false},{"id":"x","included":false}])")),
         invalid_request_error("素材IDが重複しています。")},
        {"included missing", entries(json_text(R"([{"id":"x"}])")),
         invalid_request_error("素材の同梱状態を指定してください。")},
        {"empty file", entries(json_text(R"([{"id":"x","included":true,"path":"assets/empty.png"}])")),
         invalid_request_error("素材の容量が不正です。")},
        {"file outside assets", entries(json_text(R"([{"id":"x","included":true,"path":"world.json"}])")),
         api_error("unsafe_path", "素材はassets直下の通常ファイルにしてください。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_manifest(c.manifest);
        // Each case reloads into its own clone, so entries taken in by an accepted manifest cannot
        // affect the cases after it.
        ProjectState copy = clone_project_state(project.state);
        const auto r = reload_project_state(root(), copy);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << format_local_error(r.error());
        }
    }
}

TEST_F(HandEditTest, DuplicateIdsFailEvenWhenBothAreUnchanged) {
    ProjectState& s = project.state;
    s.assets["a"] = {{"id", "a"}, {"status", "missing"}};
    draft()["document"]["asset_refs"]["a"] = Json::object();
    ASSERT_TRUE(commit_project_state(root(), s).has_value());
    Json m = manifest_file();
    // Both entries equal what was just committed, so the duplicate check may not be limited to
    // entries that differ from the state.
    m["assets"].push_back(m["assets"][0]);
    write_manifest(m);
    EXPECT_EQ(reload_project_state(root(), s).error(), invalid_request_error("素材IDが重複しています。"));
}

}  // namespace
}  // namespace corvalen::local_authoring
