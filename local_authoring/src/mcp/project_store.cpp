/*
 * Connects the MCP tools to project folders on disk. The store opens or creates a folder, turns
 * the result into a ProjectSession and hands it out wrapped in a FolderProject, whose methods pass
 * that session to the shared project functions. Folders given by a full path use the process-wide
 * file system, while those given relative to a base use a file system pinned to the folder, which
 * the project then owns. Errors travel back as values, and a project object exists only after
 * loading or creating has succeeded.
 */
#include "corvalen/local_authoring/mcp_project_store.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/local_api.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/world_archive.h"
#include "api/api_internal.h"
#include "storage/pinned_folder.h"

namespace corvalen::local_authoring {
namespace {

// The session holds a plain pointer to its file system. With the one-argument constructor fs_
// stays null, and whatever the session points to must outlive this object; with the other, this
// object owns it.
class FolderProject : public McpProject {
public:
    explicit FolderProject(ProjectSession session) : session_(std::move(session)) {}
    // A session whose file system is `fs`, kept for as long as the session.
    FolderProject(ProjectSession session, std::unique_ptr<FileSystem> fs)
        : fs_(std::move(fs)), session_(std::move(session)) {
        // Moving the unique_ptr leaves the file system at the same address, so a pointer taken
        // before the move stays valid.
        session_.fs = fs_.get();
    }

    const std::filesystem::path& root() const override { return session_.root; }

    std::expected<std::string, LocalApiError> world_id() const override {
        // The qualification is required: a bare world_id would find this member first and not the
        // free function.
        return local_authoring::world_id(session_);
    }

    std::optional<std::string> active_draft_id() const override {
        const auto& id = session_.state.active_draft_id;
        // An id that is set but no longer among the drafts counts as no active draft, so callers
        // never receive one that cannot be looked up in the current state.
        if (id.empty() || !session_.state.drafts.contains(id)) return std::nullopt;
        return id;
    }

    std::expected<ConnectionOverview, LocalApiError> connection_overview(DraftPermissions& permissions) override {
        return connection_project_overview(session_, permissions);
    }

    // Holds the lock across the reload and the check, so the check sees one
    // consistent state; nothing is committed.
    std::expected<void, LocalApiError> check_document(const Json& document) override {
        auto lock = acquire_project_lock(session_.root, *session_.fs);
        if (!lock) return std::unexpected(lock.error());
        // session_.state may be older than the files on disk, so it is refreshed before the check
        // reads it; a failed reload returns before the old state could be used.
        if (auto reloaded = reload_session_state(session_); !reloaded) return std::unexpected(reloaded.error());
        return check_document_against_project(session_.state, document);
    }

    std::expected<Json, LocalApiError> request(std::string_view method, std::string_view path,
                                               const Json& body) override {
        return handle_api_request(session_, method, path, body);
    }

    // `bytes` is a view that owns nothing, so the caller must keep the buffer alive until the call
    // returns.
    std::expected<Json, LocalApiError> request_with_bytes(std::string_view method, std::string_view path,
                                                          const Json& body,
                                                          std::span<const std::uint8_t> bytes) override {
        return handle_api_request(session_, method, path, body, bytes);
    }

    // Both ids are optional and passed on untouched; choosing between them is left to
    // export_selection_to_zip_path.
    std::expected<Json, LocalApiError> export_zip(const std::filesystem::path& output_path,
                                                  const std::optional<std::string>& version_id,
                                                  const std::optional<std::string>& draft_id) override {
        return export_selection_to_zip_path(session_, output_path, version_id, draft_id);
    }

    // There are two layers to test: an error, or a success whose optional may be empty. An empty
    // optional is not a failure; it means there is no earlier result to return.
    std::expected<std::optional<Json>, LocalApiError> find_arrangement_replay(const ArrangeRequest& request) override {
        return local_authoring::find_arrangement_replay(session_, request);
    }

    std::expected<Json, LocalApiError> arrange_objects(const ArrangeRequest& request, const Json& operations,
                                                       const Json& rendered_draft) override {
        return arrange_objects_request(session_, request, operations, rendered_draft);
    }

private:
    // Members are destroyed in reverse order, so session_ goes before fs_. Swapping the two would
    // leave the session pointing at a destroyed file system during its own destruction.
    std::unique_ptr<FileSystem> fs_;  // declared first: the session uses it until it goes
    ProjectSession session_;
};

// Takes `opened` by value so its root and state can be moved rather than copied. Only the address
// of `fs` is kept, so it must outlive the session.
ProjectSession session_of(OpenedProject opened, FileSystem& fs) {
    ProjectSession session;
    session.root = std::move(opened.root);
    session.state = std::move(opened.state);
    session.fs = &fs;
    return session;
}

class FolderProjectStore : public McpProjectStore {
public:
    std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project(const std::filesystem::path& root) override {
        // The empty braces give a lock wait of 0 milliseconds.
        return open_project_waiting(root, {});
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project(const std::filesystem::path& folder,
                                                                             std::string_view world_name) override {
        auto session = create_project_session(folder, world_name);
        if (!session) return std::unexpected(std::move(session.error()));
        // The session arrives with its file system already set, so the constructor that leaves it
        // alone is used.
        return std::make_unique<FolderProject>(std::move(*session));
    }

    std::expected<Json, LocalApiError> read_project_index(const std::filesystem::path& root) override {
        return local_authoring::read_project_index(root);
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project_waiting(
        const std::filesystem::path& root, std::chrono::milliseconds lock_wait) override {
        auto opened = load_project(root, posix_file_system(), lock_wait);
        if (!opened) return std::unexpected(std::move(opened.error()));
        return std::make_unique<FolderProject>(session_of(std::move(*opened), posix_file_system()));
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project_below(const std::filesystem::path& base,
                                                                                 std::string_view relative) override {
        // Refuse makes a missing folder an error, so opening never creates one as a side effect;
        // create_project_below passes Create instead.
        auto folder = pin_folder_below(base, relative, MissingFolder::Refuse);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto opened = load_project(folder->root, *folder->fs);
        if (!opened) return std::unexpected(std::move(opened.error()));
        // The session takes the file system's address while `folder` still owns it; the next line
        // hands that ownership to the project.
        ProjectSession session = session_of(std::move(*opened), *folder->fs);
        return std::make_unique<FolderProject>(std::move(session), std::move(folder->fs));
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project_below(
        const std::filesystem::path& base, std::string_view relative, std::string_view world_name) override {
        auto folder = pin_folder_below(base, relative, MissingFolder::Create);
        if (!folder) return std::unexpected(std::move(folder.error()));
        auto created = create_project_folder(folder->root, world_name, *folder->fs);
        if (!created) {
            // Pinning in Create mode may already have made the folder, so a failed creation is
            // undone before returning. The caller still gets the creation error, which is held
            // separately in `created`.
            remove_created_folder(*folder);
            return std::unexpected(std::move(created.error()));
        }
        ProjectSession session = session_of(std::move(*created), *folder->fs);
        return std::make_unique<FolderProject>(std::move(session), std::move(folder->fs));
    }
};

}  // namespace

// Each call makes a new store. The class declares no data members and its projects keep no
// reference to it, so a project can outlive the store that opened it.
std::shared_ptr<McpProjectStore> folder_project_store() { return std::make_shared<FolderProjectStore>(); }

}  // namespace corvalen::local_authoring
