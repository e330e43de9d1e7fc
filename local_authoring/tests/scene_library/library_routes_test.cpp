// The library through the local API: a scene saved, listed, viewed, renamed,
// moved by a folder rename, inserted into another project and deleted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/validation/action_rules.h"
#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::LibraryProject;
using testing::make_library_project;
using testing::read_json;
using testing::TempDir;
using testing::text_of;

// One entry goes through its whole life here, so the order of steps matters: the save gives
// revision 0, the patch raises it to 1, and the delete must name 1. An operation id is used twice
// only where a replay or a mismatch is being checked.
TEST(SceneLibraryRoutes, SaveListViewPatchDelete) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    // Taken before the first request, so that the comparisons below catch any change the library
    // routes make to the project file.
    const auto project_before = testing::read_text(p.session.root / ".corvalen/project.json");

    Json view = p.request("POST", "/api/scene-library", p.save_body("op-1", "  倉庫  "));
    const std::string id = text_of(view, "id");
    ASSERT_TRUE(id.starts_with("scene_")) << to_compact_json(view);
    // The prefix "scene_" is 6 characters and 32 more follow, so an id is 38 long.
    EXPECT_EQ(id.size(), 6u + 32u);
    // The name was sent with two spaces on either side; the stored one is trimmed.
    EXPECT_EQ(text_of(view, "name"), "倉庫");
    EXPECT_EQ(text_of(view, "folder"), "");
    EXPECT_EQ(text_of(view, "description"), "");
    EXPECT_EQ(text_of(view, "kind"), "scene");
    EXPECT_EQ(text_of(view, "owner"), "local-author");
    EXPECT_EQ(to_compact_json(view["revision"]), "0");
    EXPECT_TRUE(json_equal(view["created_at"], view["updated_at"]));
    EXPECT_EQ(view["can_edit"], true);
    EXPECT_EQ(view["can_use"], true);
    // The operation id and request hash serve replay only and must not leak into the view a client
    // sees.
    EXPECT_FALSE(view.contains("operation_id"));
    EXPECT_FALSE(view.contains("request_hash"));
    // Saving commits nothing to the project.
    EXPECT_EQ(testing::read_text(p.session.root / ".corvalen/project.json"), project_before);

    // Both assets went in by content; the scene file names them.
    const Json scene = read_json(p.library_root() / ("scenes/" + id + ".json"));
    // These two must be ASSERTs: `scene` is const, so the reads below cannot create a missing key
    // and need both to be there.
    ASSERT_TRUE(scene["assets"].contains("asset_model"));
    ASSERT_TRUE(scene["assets"].contains("asset_texture"));
    // The file name comes from the SHA-256 of the bytes, not from the asset id, so equal contents
    // lead to the same path.
    EXPECT_EQ(text_of(scene["assets"]["asset_model"], "path"), "assets/" + sha256_hex("model-bytes") + ".bin");
    EXPECT_EQ(testing::read_text(p.library_root() / ("assets/" + sha256_hex("texture-bytes") + ".bin")), "texture-bytes");
    // The count leaves out the saved scene's root.
    EXPECT_TRUE(json_equal(view["object_count"], Json(scene["snapshot"]["document"]["objects"].size() - 1)));
    EXPECT_TRUE(scene["snapshot"]["document"]["objects"].contains("crate"));

    // A resend replays the same view and makes no second entry.
    EXPECT_TRUE(json_equal(p.request("POST", "/api/scene-library", p.save_body("op-1", "  倉庫  ")), view));
    // The same operation id with another name is neither replayed nor run. The list that follows
    // also proves that this refusal left no second entry behind.
    EXPECT_EQ(p.failure("POST", "/api/scene-library", p.save_body("op-1", "別名")),
              api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。"));
    Json list = p.request("GET", "/api/scene-library");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(json_equal(list[0], view));

    Json detailed = p.request("GET", "/api/scene-library/" + id);
    EXPECT_TRUE(detailed["snapshot"].is_object());
    // The preview record tells the client that the asset can be used but withholds where its file
    // lies in the library.
    EXPECT_EQ(detailed["preview_assets"]["asset_model"]["can_use"], true);
    EXPECT_FALSE(detailed["preview_assets"]["asset_model"].contains("path"));

    // expected_revision 0 matches the saved view, so the patch is accepted and the revision
    // becomes 1. The name is trimmed here just as on save.
    Json renamed = p.request("PATCH", "/api/scene-library/" + id,
                             Json::object({{"operation_id", "op-2"}, {"expected_revision", 0}, {"name", " 新しい名前 "},
                                           {"folder", "a/b"}}));
    EXPECT_EQ(text_of(renamed, "name"), "新しい名前");
    EXPECT_EQ(text_of(renamed, "folder"), "a/b");
    EXPECT_EQ(to_compact_json(renamed["revision"]), "1");

    // No entry sits in "a" itself; it is listed because it is the parent of "a/b", the folder of
    // the only entry.
    Json folders = p.request("GET", "/api/asset-folders");
    EXPECT_EQ(to_compact_json(folders), R"({"folders":["a","a/b"]})");

    // The first save's replay still answers its own view, not the renamed one.
    EXPECT_EQ(text_of(p.request("POST", "/api/scene-library", p.save_body("op-1", "  倉庫  ")), "name"), "倉庫");

    // The patch has moved the entry to revision 1, so a delete that still names 0 is a conflict
    // and must leave the entry in place for the next step.
    EXPECT_EQ(p.failure("DELETE", "/api/scene-library/" + id, Json::object({{"operation_id", "op-3"}, {"expected_revision", 0}})),
              api_error("conflict", "シーンが更新されています。読み直してください。"));
    EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + id,
                                        Json::object({{"operation_id", "op-4"}, {"expected_revision", 1}}))),
              R"({"ok":true})");
    EXPECT_EQ(p.request("GET", "/api/scene-library").size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(p.library_root() / ("scenes/" + id + ".json")));
    // The last entry gone, no asset file remains.
    EXPECT_TRUE(std::filesystem::is_empty(p.library_root() / "assets"));
    // A resend of the delete replays its answer.
    EXPECT_EQ(to_compact_json(p.request("DELETE", "/api/scene-library/" + id,
                                        Json::object({{"operation_id", "op-4"}, {"expected_revision", 1}}))),
              R"({"ok":true})");
    // Compared once more at the end, so the patch, the deletes and the replays are covered as well
    // as the save.
    EXPECT_EQ(testing::read_text(p.session.root / ".corvalen/project.json"), project_before);
}

// Both projects are given the same library folder, which is how an entry saved through `source`
// can be found by `target`. Their asset ids collide on purpose.
TEST(SceneLibraryRoutes, InstancesImportTheAssetsIntoAnotherProject) {
    TempDir dir;
    const std::filesystem::path shared = dir / "library";
    LibraryProject source = make_library_project(dir, "source", shared);
    LibraryProject target = make_library_project(dir, "target", shared);
    // The target has assets of the same ids already, so the copies get new ids.
    const std::string id = text_of(source.save("op-1"), "id");

    // Kept in a variable because the resend further down must carry the same content, the draft
    // revision included, to count as the same request.
    const Json body = Json::object({{"operation_id", "ins-1"},
                                    {"world_id", target.world},
                                    {"draft_id", target.draft},
                                    {"expected_draft_revision", target.draft_revision()}});
    // The answer holds both the operations and the document they lead to. The end of the test
    // applies the first and compares the outcome with the second.
    Json inserted = target.request("POST", "/api/scene-library/" + id + "/instances", body);
    ASSERT_TRUE(inserted["operations"].is_array());
    EXPECT_TRUE(inserted["document"].is_object());
    // Two new project assets, committed with their files.
    auto reopened = open_project_session(target.session.root);
    ASSERT_TRUE(reopened.has_value());
    // Two assets of the fixture plus two copies make 4. Reading them from a newly opened session
    // shows that they were committed, not just held in memory.
    EXPECT_EQ(reopened->state.assets.size(), 4u);
    std::string new_model;
    for (const auto& [asset_id, record] : reopened->state.assets) {
        // Leaves out the target's own two assets, so the checks inside see the imported copies
        // alone.
        if (asset_id.starts_with("asset_") && asset_id != "asset_model" && asset_id != "asset_texture") {
            EXPECT_TRUE(std::filesystem::exists(target.session.root / text_of(record, "path"))) << asset_id;
            EXPECT_EQ(text_of(record, "owner"), "local-author");
            if (text_of(record, "kind") == "model") new_model = asset_id;
        }
    }
    ASSERT_FALSE(new_model.empty());
    // A search of the whole document text is enough: the new id can appear there only if the
    // inserted objects were pointed at the copy instead of the target's own asset_model.
    EXPECT_NE(to_compact_json(inserted["document"]).find(new_model), std::string::npos);
    EXPECT_EQ(inserted["preview_assets"][new_model]["can_use"], true);

    // A resend reuses the imported assets; other content is refused.
    target.request("POST", "/api/scene-library/" + id + "/instances", body);
    // A second import would have raised the count from 4 to 6.
    EXPECT_EQ(target.session.state.assets.size(), 4u);
    Json other = body;
    // One added field changes the request's content under the same id "ins-1", which makes it a
    // mismatch.
    other["scene_bindings"] = Json::object({{"x", "y"}});
    EXPECT_EQ(target.failure("POST", "/api/scene-library/" + id + "/instances", other),
              api_error("operation_mismatch", "同じ操作IDを別の操作に使用できません。"));

    // The inserted operations, applied through the draft route, give the
    // returned document.
    Json command = Json::object({{"operation_id", "apply-1"}, {"type", "edit.batch"}});
    // The command has no payload yet; indexing creates the nested objects on the way.
    command["payload"]["operations"] = inserted["operations"];
    target.request("POST", "/api/worlds/" + target.world + "/drafts/" + target.draft + "/commands", command);
    EXPECT_TRUE(json_equal(target.session.state.drafts.at(target.draft)["document"], inserted["document"]));
}

// An inserted scene keeps sharing the world's room-wide session variables:
// keys beginning "room." or "room:" stay as they are, in the automations and
// in the literals of a script, while a key of the scene's own gets an id of
// the copy.
TEST(SceneLibraryRoutes, InstancesKeepRoomWideSessionKeys) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    // A reference into the session's draft: the edits below change the project state in memory,
    // and reach the disk only with the commit before the save.
    Json& document = p.session.state.drafts.at(p.draft)["document"];
    Json actions = Json::array();
    // "roomy" is the near miss: it begins with "room" but has neither the dot nor the colon after
    // it, so it must be treated like the ordinary key "hp".
    for (const char* key : {"room.light", "room:door", "roomy", "hp"}) {
        actions.push_back(Json::object({{"type", "state.set"}, {"key", key}, {"scope", "session"}, {"value", 1}}));
    }
    document["automations"]["auto_keys"] = Json::object(
        {{"id", "auto_keys"},
         {"scene_id", p.scene},
         {"trigger", Json::object({{"type", "scene.activated"}})},
         {"actions", std::move(actions)},
         {"capabilities", Json::object({{"actions", Json::array({"state.set"})}, {"objects", Json::array()}})}});
    Json features = Json::array();
    // The declarations are collected from the finished document, so this has to come after the
    // automation was added; otherwise its state.set would not be counted.
    for (const auto& feature : validation::collect_document_capabilities(document)) features.push_back(feature);
    document["feature_declarations"] = std::move(features);
    ASSERT_TRUE(commit_project_state(p.session.root, p.session.state).has_value());
    const std::string id = text_of(p.save("op-1"), "id");

    Json inserted = p.request("POST", "/api/scene-library/" + id + "/instances",
                              Json::object({{"operation_id", "ins-1"},
                                            {"world_id", p.world},
                                            {"draft_id", p.draft},
                                            {"expected_draft_revision", p.draft_revision()}}));
    std::vector<std::string> keys;
    for (const auto& [automation_id, automation] : inserted["document"]["automations"].items()) {
        // The insert goes into the same draft the scene was saved from, so the original automation
        // is still there beside its copy and would double the keys.
        if (automation_id == "auto_keys") continue;
        for (const Json& action : automation["actions"]) keys.push_back(text_of(action, "key"));
    }
    // Four keys mean exactly one copy; none would give 0 and two would give 8. The actions keep
    // their order, so the indexes below match the list of keys above.
    ASSERT_EQ(keys.size(), 4u) << to_compact_json(inserted["document"]["automations"]);
    EXPECT_EQ(keys[0], "room.light");
    EXPECT_EQ(keys[1], "room:door");
    EXPECT_TRUE(keys[2].starts_with("scene_state_")) << keys[2];
    EXPECT_TRUE(keys[3].starts_with("scene_state_")) << keys[3];
    // Two variables of the scene must not be merged into one by the renaming.
    EXPECT_NE(keys[2], keys[3]);
}

// A reference is "scene-library:", the entry id, a colon and the asset id. It gives the stored
// bytes and MIME type without importing the asset into the project.
TEST(SceneLibraryRoutes, LibraryAssetsAreReadByReference) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    const std::string id = text_of(p.save("op-1"), "id");
    auto content = read_asset_content(p.session, "scene-library:" + id + ":asset_model");
    ASSERT_TRUE(content.has_value()) << format_local_error(content.error());
    EXPECT_EQ(std::string(content->bytes.begin(), content->bytes.end()), "model-bytes");
    EXPECT_EQ(content->mime_type, "model/gltf-binary");
    struct Case {
        std::string reference;
        LocalApiError error;
    };
    // A reference with no asset part, an unknown asset and an unknown entry all give the same
    // error, so a caller cannot tell them apart.
    const Case cases[] = {
        {"scene-library:" + id, not_found_error()},
        {"scene-library:" + id + ":asset_none", not_found_error()},
        {"scene-library:scene_none:asset_model", not_found_error()},
        // The entry id ends at the first colon; the asset id keeps the second.
        {"scene-library:" + id + ":asset_model:x", not_found_error()},
    };
    for (const auto& c : cases) {
        auto read = read_asset_content(p.session, c.reference);
        ASSERT_FALSE(read.has_value()) << c.reference;
        EXPECT_EQ(read.error(), c.error) << c.reference;
    }
    // Parsing looks at the text alone: it succeeds although no entry "scene_a" exists.
    const auto parsed = parse_library_asset_reference("scene-library:scene_a:b:c");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->entry_id, "scene_a");
    EXPECT_EQ(parsed->asset_id, "b:c");
}

TEST(SceneLibraryRoutes, UnsupportedRoutesTakeTheLockFirst) {
    TempDir dir;
    LibraryProject p = make_library_project(dir);
    EXPECT_EQ(p.failure("PUT", "/api/scene-library"),
              api_error("unsupported_local_operation", "対応していないシーンライブラリ操作です。"));
    // Even a refused request opens the library, which creates the lock file and the folders, but
    // it writes no catalog.
    EXPECT_TRUE(std::filesystem::exists(p.library_root() / "lock"));
    EXPECT_TRUE(std::filesystem::is_directory(p.library_root() / "scenes"));
    EXPECT_FALSE(std::filesystem::exists(p.library_root() / "catalog.json"));
    // `held` must live to the end of the test, since it keeps the library locked. The path below
    // is no known route, yet the answer is the lock conflict, so the lock is tried before the
    // route is judged.
    auto held = open_scene_library(p.library_root(), LibraryAccess::Read);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(p.failure("POST", "/api/scene-library/x/y"),
              api_error("conflict", "別のウィンドウがライブラリを更新しています。再試行してください。"));
}

}  // namespace
}  // namespace corvalen::local_authoring
