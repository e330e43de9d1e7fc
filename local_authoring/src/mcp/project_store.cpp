#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/project.h"

namespace corvalen::local_authoring {
namespace {

const Json& member_or_null(const Json& object, const char* key) {
    static const Json null_value = nullptr;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// The overview of the state: the world's id, name and settings, the drafts
// and versions in short form, and the folder.
// FIXME: replace by the store's project_overview once the local API's
// overview exists; until then only what get_project needs is reported.
Json overview_of(const std::filesystem::path& root, const ProjectState& state) {
    Json drafts = Json::array();
    for (const auto& [id, record] : state.drafts) {
        drafts.push_back(Json::object({{"draft_revision", member_or_null(record, "draft_revision")},
                                       {"id", id},
                                       {"name", member_or_null(record, "name")},
                                       {"updated_at", member_or_null(record, "updated_at")}}));
    }
    Json versions = Json::array();
    for (const auto& [id, record] : state.versions) {
        versions.push_back(Json::object({{"created_at", member_or_null(record, "created_at")},
                                         {"id", id},
                                         {"name", member_or_null(record, "name")}}));
    }
    return Json::object({{"active_draft_id", state.active_draft_id},
                         {"drafts", std::move(drafts)},
                         {"id", member_or_null(state.world, "id")},
                         {"local", true},
                         {"name", member_or_null(state.world, "name")},
                         {"path", root.native()},
                         {"settings", member_or_null(state.world, "settings")},
                         {"versions", std::move(versions)}});
}

class FolderProject : public McpProject {
public:
    explicit FolderProject(OpenedProject opened) : opened_(std::move(opened)) {}

    const std::filesystem::path& root() const override { return opened_.root; }

    std::expected<std::string, LocalApiError> world_id() const override {
        const Json& id = member_or_null(opened_.state.world, "id");
        if (!id.is_string()) return std::unexpected(not_found_error());
        return id.get<std::string>();
    }

    std::optional<std::string> active_draft_id() const override {
        const auto& id = opened_.state.active_draft_id;
        if (id.empty() || !opened_.state.drafts.contains(id)) return std::nullopt;
        return id;
    }

    std::expected<ConnectionOverview, LocalApiError> connection_overview(DraftPermissions& permissions) override {
        auto lock = acquire_project_lock(opened_.root);
        if (!lock) return std::unexpected(lock.error());
        if (auto reloaded = reload_project_state(opened_.root, opened_.state); !reloaded) {
            return std::unexpected(reloaded.error());
        }
        std::set<std::string> drafts;
        for (const auto& [id, record] : opened_.state.drafts) drafts.insert(id);
        permissions.prune(drafts);
        return ConnectionOverview{overview_of(opened_.root, opened_.state), permissions.writable_among(drafts)};
    }

    std::expected<Json, LocalApiError> request(std::string_view, std::string_view, const Json&) override {
        // FIXME: route through the local API entry once it exists; no tool of
        // this build sends requests.
        return std::unexpected(not_found_error());
    }

private:
    OpenedProject opened_;
};

class FolderProjectStore : public McpProjectStore {
public:
    std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project(const std::filesystem::path& root) override {
        auto opened = load_project(root);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<FolderProject>(std::move(*opened));
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project(const std::filesystem::path& folder,
                                                                             std::string_view world_name) override {
        auto created = create_project_folder(folder, world_name);
        if (!created) return std::unexpected(created.error());
        return std::make_unique<FolderProject>(std::move(*created));
    }

    std::expected<Json, LocalApiError> read_project_index(const std::filesystem::path& root) override {
        if (!project_file_exists(root, kProjectStatePath)) {
            return std::unexpected(
                api_error("project_required", "制作ツールでプロジェクトを開いてから再試行してください。"));
        }
        auto value = read_json_file(root, kProjectStatePath);
        if (!value) return std::unexpected(value.error());
        auto state = read_project_state(std::move(*value));
        if (!state) return std::unexpected(api_error("invalid_json", state.error()));
        return overview_of(root, *state);
    }
};

}  // namespace

std::shared_ptr<McpProjectStore> folder_project_store() { return std::make_shared<FolderProjectStore>(); }

}  // namespace corvalen::local_authoring
