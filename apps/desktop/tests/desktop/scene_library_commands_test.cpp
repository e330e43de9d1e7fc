// The scene library through the window's request command: projects opened
// in the window share the application's library, so a scene saved in one is
// listed, renamed, moved by a folder rename, inserted into another and
// deleted there.

#include "desktop_fixture.h"

namespace corvalen::desktop::testing {
namespace {

class SceneLibraryCommands : public DesktopFixture {
protected:
    Json request(const std::string& method, const std::string& path, Json body = Json::object()) {
        return ok(desktop_request, "desktop_request", {{"method", method}, {"path", path}, {"body", std::move(body)}});
    }
    // World id, active draft id and its revision, initial scene of the open project.
    struct Draft {
        std::string world;
        std::string draft;
        Json revision;
        std::string scene;
    };
    // Copies the values out while the state lock is held. The lock ends with the function, so the
    // requests that follow run without the test holding it. A project must be open.
    Draft open_draft() {
        auto lock = lock_desktop_state(state);
        EXPECT_TRUE(lock && (*lock)->open);
        const auto& session = *(*lock)->open;
        const std::string draft = session.state.active_draft_id;
        const Json& record = session.state.drafts.at(draft);
        return {session.state.world["id"].get<std::string>(), draft, record["draft_revision"],
                record["document"]["initial_scene_id"].get<std::string>()};
    }
};

TEST_F(SceneLibraryCommands, SaveInOneProjectInsertIntoAnother) {
    new_project("一");
    const Draft first = open_draft();
    const Json saved = request("POST", "/api/scene-library",
                               {{"operation_id", "save-1"},
                                {"world_id", first.world},
                                {"draft_id", first.draft},
                                {"expected_draft_revision", first.revision},
                                {"scene_id", first.scene},
                                {"name", "玄関"},
                                {"folder", "家"}});
    const std::string id = saved["id"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(app_folder / "scene-library" / "scenes" / (id + ".json")));

    new_project("二");
    const Draft second = open_draft();
    // The two projects must be different worlds, or the insertion below would not cross from one
    // to the other.
    ASSERT_NE(second.world, first.world);
    Json list = request("GET", "/api/scene-library");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "玄関");
    // The entry still names its scene by the id it had in the first project, although the second
    // one is open now.
    EXPECT_EQ(request("GET", "/api/scene-library/" + id)["snapshot"]["scene_id"], first.scene);

    // A freshly saved entry has revision 0. This rename makes it 1 and the folder rename below
    // makes it 2, the number the deletion has to name.
    request("PATCH", "/api/scene-library/" + id, {{"operation_id", "p-1"}, {"expected_revision", 0}, {"name", "玄関口"}});
    request("PATCH", "/api/asset-folders", {{"path", "家"}, {"new_path", "建物/家"}});
    // The parent folder is listed although no request named it alone, and the old top-level folder
    // is gone.
    EXPECT_EQ(to_compact_json(request("GET", "/api/asset-folders")), R"({"folders":["建物","建物/家"]})");
    const Json moved = request("GET", "/api/scene-library")[0];
    EXPECT_EQ(moved["name"], "玄関口");
    EXPECT_EQ(moved["folder"], "建物/家");
    EXPECT_EQ(to_compact_json(moved["revision"]), "2");

    // The draft revision read before the library edits is still valid here: renaming an entry or
    // its folder does not touch the draft.
    const Json inserted = request("POST", "/api/scene-library/" + id + "/instances",
                                  {{"operation_id", "ins-1"},
                                   {"world_id", second.world},
                                   {"draft_id", second.draft},
                                   {"expected_draft_revision", second.revision}});
    ASSERT_TRUE(inserted["operations"].is_array());
    Json command = {{"operation_id", "apply-1"}, {"type", "edit.batch"}};
    // The answer carries edit operations. The test passes them on unchanged as one batch command
    // to the second project's draft.
    command["payload"]["operations"] = inserted["operations"];
    request("POST", "/api/worlds/" + second.world + "/drafts/" + second.draft + "/commands", command);
    // The new scene's id comes from the answer, since the test does not choose it.
    EXPECT_TRUE(inserted["document"]["scene_presets"].contains(inserted["scene_id"].get<std::string>()));

    EXPECT_EQ(to_compact_json(request("DELETE", "/api/scene-library/" + id,
                                      {{"operation_id", "d-1"}, {"expected_revision", 2}})),
              R"({"ok":true})");
    // Deleting the entry empties the list for the whole application, not for one project.
    EXPECT_EQ(request("GET", "/api/scene-library").size(), 0u);
}

}  // namespace
}  // namespace corvalen::desktop::testing
