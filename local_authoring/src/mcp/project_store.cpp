#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"

namespace corvalen::local_authoring {
namespace {

const Json& member_or_null(const Json& object, const char* key) {
    static const Json null_value = nullptr;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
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
        return ConnectionOverview{project_overview(opened_.root, opened_.state), permissions.writable_among(drafts)};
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
        return local_authoring::read_project_index(root);
    }
};

}  // namespace

std::shared_ptr<McpProjectStore> folder_project_store() { return std::make_shared<FolderProjectStore>(); }

}  // namespace corvalen::local_authoring
