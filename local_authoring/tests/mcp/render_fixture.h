#pragma once
// A real project folder behind an MCP connection whose capture is a stand-in:
// it records each request and answers with a chosen PNG and metadata, a
// failure, or whatever a test's hook does while "rendering".

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/mcp_render.h"
#include "corvalen/local_authoring/mcp_tools.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/world_template.h"
#include "grey_png.h"
#include "mcp/fakes.h"

namespace corvalen::local_authoring::testing {

// One project made in a temporary folder, its active draft holding three
// boxes besides the template's objects, selected on a project-scope
// connection whose capture is the stand-in.
class RenderFixture {
public:
    RenderFixture() : store_(folder_project_store()) {
        auto session = create_project_session(dir_ / "world", "街");
        root_ = session->root;
        draft_id_ = session->state.active_draft_id;
        Json& document = session->state.drafts[draft_id_]["document"];
        add_template_box(document, "box.a", "A", "mesh", {0, 0.5, 0}, {1, 1, 1}, "#aa3333");
        add_template_box(document, "box.b", "B", "mesh", {2, 1.5, 0}, {1, 1, 1}, "#33aa33");
        add_template_box(document, "box.c", "C", "mesh", {5, 0.5, 1}, {1, 1, 1}, "#3333aa");
        auto lock = acquire_project_lock(root_);
        (void)commit_project_state(root_, session->state);
        lock->release();
        auto opened = store_->open_project(root_);
        connection_.emplace(ProjectScope{}, store_, std::move(*opened));
        connection_->capture = [this](const std::filesystem::path& project, const RenderSceneRequest& request)
            -> std::expected<CaptureOutput, LocalApiError> {
            requests.push_back(request);
            projects.push_back(project);
            if (during_render) during_render();
            if (failure) return std::unexpected(*failure);
            CaptureOutput output{png ? *png : make_png(request.width, request.height), metadata, std::nullopt};
            // The desktop's runner hands back the decode of its own check,
            // made under the capture's wider limits.
            if (measured) {
                output.decoded = asset_validation::decode_png_measured(
                    output.png, asset_validation::PngDecodeLimits{2048, 2048, 64u << 20});
            }
            return output;
        };
    }

    McpConnection& connection() { return *connection_; }
    const std::filesystem::path& root() const { return root_; }
    const std::string& draft_id() const { return draft_id_; }

    std::expected<Json, LocalApiError> call(std::string_view tool, const Json& arguments) {
        return call_mcp_tool(*connection_, tool, arguments);
    }

    // The draft as the project on disk holds it now.
    Json stored_draft() {
        auto session = open_project_session(root_);
        return session->state.drafts[draft_id_];
    }
    ProjectState stored_state() { return open_project_session(root_)->state; }
    std::uint64_t revision() { return stored_draft()["draft_revision"].get<std::uint64_t>(); }

    // An edit by "another window": one edit batch through the local API.
    void edit_elsewhere(const std::string& object_id, double x) {
        auto session = open_project_session(root_);
        const std::string world = session->state.world["id"].get<std::string>();
        Json transform = session->state.drafts[draft_id_]["document"]["objects"][object_id]["transform"];
        transform["position"][0] = x;
        const Json body = {{"operation_id", "elsewhere-" + std::to_string(x)},
                           {"type", "edit.batch"},
                           {"payload",
                            {{"operations",
                              Json::array({{{"type", "object.set_transform"},
                                            {"target_object_id", object_id},
                                            {"transform", transform}}})}}}};
        auto answer = handle_api_request(*session, "POST", "/worlds/" + world + "/drafts/" + draft_id_ + "/commands",
                                         body);
        ASSERT_TRUE(answer) << answer.error().message;
    }

    std::vector<RenderSceneRequest> requests;
    std::vector<std::filesystem::path> projects;
    std::optional<std::vector<std::uint8_t>> png;
    // Hand back a measured decode with the PNG, as the desktop's runner does.
    bool measured = false;
    Json metadata = Json::object({{"scene_id", "scene.start"}});
    std::optional<LocalApiError> failure;
    std::function<void()> during_render;

private:
    TempDir dir_;
    std::filesystem::path root_;
    std::string draft_id_;
    std::shared_ptr<McpProjectStore> store_;
    std::optional<McpConnection> connection_;
};

inline Json transform_at(double x, double y, double z) {
    return {{"position", {x, y, z}}, {"rotation", {0.0, 0.0, 0.0, 1.0}}, {"scale", {1.0, 1.0, 1.0}}};
}

inline Json set_transform(const std::string& id, Json transform) {
    return {{"target_object_id", id}, {"transform", std::move(transform)}, {"type", "object.set_transform"}};
}

}  // namespace corvalen::local_authoring::testing
