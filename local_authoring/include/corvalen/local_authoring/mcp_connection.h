#pragma once
// The state of one MCP connection: the scope chosen at launch, the folder
// relative paths are allowed in, the selected project and the drafts this
// connection may write; and the operations tool handlers reach the selected
// project through.
//
// The connection never touches project files itself. The project it selects
// is opened, read and changed by the local authoring API behind the two
// interfaces below, which take the project lock for every request.

#include <cstdint>
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/authoring/preferences.h"
#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/capture_request.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// The drafts one connection may write; in memory only, never persisted.
struct DraftPermissions {
    std::set<std::string> writable_drafts;
    // Source draft id -> its working copy on this connection; none while a
    // copy is due.
    std::map<std::string, std::optional<std::string>> working_copies;
    authoring::DraftEditMode draft_edit_mode = authoring::DraftEditMode::Overwrite;

    bool is_draft_writable(std::string_view draft_id) const;
    void grant_writable(std::string_view draft_id);
    // After the draft was deleted.
    void forget_draft(std::string_view draft_id);
    // Empties both sets; the edit mode stays.
    void clear();
    // Drops what no longer names a draft of the project.
    void prune(const std::set<std::string>& existing_drafts);
    // The ids among `drafts` that are writable, ascending.
    std::vector<std::string> writable_among(const std::set<std::string>& drafts) const;
};

// The project overview and the writable drafts, as the local API reports
// them under the project lock.
struct ConnectionOverview {
    Json project;
    std::vector<std::string> writable_drafts;
};

struct ArrangeRequest;

// An open project as the local API serves it (its project session).
class McpProject {
public:
    virtual ~McpProject() = default;
    // The canonical project folder.
    virtual const std::filesystem::path& root() const = 0;
    // The string id of the state's world; not_found otherwise.
    virtual std::expected<std::string, LocalApiError> world_id() const = 0;
    // The state's active draft, when it names one.
    virtual std::optional<std::string> active_draft_id() const = 0;
    // Under the lock: reload, end an orphaned preview, prune `permissions`,
    // and report the overview with the writable drafts.
    virtual std::expected<ConnectionOverview, LocalApiError> connection_overview(DraftPermissions& permissions) = 0;
    // Under the lock: reload the state and check `document` against the
    // project (avatar sets, asset references and kinds, automation effects).
    // Writes nothing.
    virtual std::expected<void, LocalApiError> check_document(const Json& document) = 0;
    // One local API request ("/worlds/..." or "/assets..." paths).
    virtual std::expected<Json, LocalApiError> request(std::string_view method, std::string_view path,
                                                       const Json& body) = 0;
    // The same with the raw bytes of an asset upload. A project that cannot
    // take bytes answers not_found.
    virtual std::expected<Json, LocalApiError> request_with_bytes(std::string_view method, std::string_view path,
                                                                  const Json& body,
                                                                  std::span<const std::uint8_t> bytes);
    // The world ZIP of a version or a draft written to `output_path` (a new
    // file). A project that cannot export answers not_found.
    virtual std::expected<Json, LocalApiError> export_zip(const std::filesystem::path& output_path,
                                                          const std::optional<std::string>& version_id,
                                                          const std::optional<std::string>& draft_id);
    // Under the lock: the stored result of an arrangement with `replayed`
    // true, none, or operation_mismatch. Writes nothing. A project that
    // cannot arrange answers not_found.
    virtual std::expected<std::optional<Json>, LocalApiError> find_arrangement_replay(const ArrangeRequest& request);
    // Under one lock: the renderer's operations saved as one edit batch with
    // the arrangement record, committed; `rendered_draft` is the draft as it
    // was read for the render.
    virtual std::expected<Json, LocalApiError> arrange_objects(const ArrangeRequest& request, const Json& operations,
                                                               const Json& rendered_draft);
};

// Opens and creates projects for a connection (the local API's session
// factory over the project folder store).
class McpProjectStore {
public:
    virtual ~McpProjectStore() = default;
    // An existing project folder.
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project(
        const std::filesystem::path& root) = 0;
    // A new project with an active draft in a new or empty folder.
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project(
        const std::filesystem::path& folder, std::string_view world_name) = 0;
    // The folder's recorded project index, read without the lock.
    virtual std::expected<Json, LocalApiError> read_project_index(const std::filesystem::path& root) = 0;
    // open_project, waiting up to `lock_wait` for a project lock that another
    // process holds before failing with its conflict; by default no wait.
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project_waiting(
        const std::filesystem::path& root, std::chrono::milliseconds lock_wait);
    // The same two for a folder given by plain names below an allowed folder
    // (canonical). The folder store reaches it without following a link and
    // keeps working on the folder reached, so a folder on the way swapped for
    // a link neither redirects the open nor any later request. By default
    // the two are joined and given to the calls above.
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> open_project_below(
        const std::filesystem::path& base, std::string_view relative);
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> create_project_below(
        const std::filesystem::path& base, std::string_view relative, std::string_view world_name);
};

// One entry of the desktop's registered-projects list.
struct RegisteredProject {
    std::string id;
    std::string name;
    std::string path;  // the project folder's real path

    bool operator==(const RegisteredProject&) const = default;
};

// The desktop's registered-projects list as a registered-scope connection
// uses it.
class RegisteredProjectSource {
public:
    virtual ~RegisteredProjectSource() = default;
    virtual std::expected<std::vector<RegisteredProject>, LocalApiError> list_registered() = 0;
    // Creates a project in the data folder's "worlds" folder, registers it
    // and returns it opened.
    virtual std::expected<std::unique_ptr<McpProject>, LocalApiError> create_registered(
        std::string_view world_name) = 0;
};

struct ProjectScope {};
struct WorkspaceScope {
    std::filesystem::path root;  // canonical
};
struct RegisteredScope {
    std::shared_ptr<RegisteredProjectSource> source;
};
using ConnectionScope = std::variant<ProjectScope, WorkspaceScope, RegisteredScope>;

// One per process, owned by the server loop; single-threaded, no lock.
class McpConnection {
public:
    McpConnection(ConnectionScope scope, std::shared_ptr<McpProjectStore> store,
                  std::unique_ptr<McpProject> selected = nullptr);

    std::unique_ptr<McpProject> selected_project;
    DraftPermissions permissions;
    // Renders for render_scene and arrange_objects; none answers
    // not_available.
    capture::CaptureService capture;
    bool initialized = false;

    const ConnectionScope& scope() const { return scope_; }
    bool is_registered() const { return std::holds_alternative<RegisteredScope>(scope_); }
    McpProjectStore& store() { return *store_; }
    // Drops the selected project and clears the draft permissions.
    void deselect();

private:
    ConnectionScope scope_;
    std::shared_ptr<McpProjectStore> store_;
};

// The application's own folder inside the user's data folder
// ($XDG_DATA_HOME when absolute, else ~/.local/share):
// "com.tallowmarsh.corvalen.authoring"; none without a home folder.
std::optional<std::filesystem::path> application_folder();

// A launch folder: absolute, every component a real directory reached
// without following a symbolic link; returns its canonical path.
std::expected<std::filesystem::path, LocalApiError> resolve_allowed_folder(std::string_view folder);

// --mcp --project: the folder opened and selected for good, waiting up to
// `lock_wait` for a project lock another process holds (open_project_waiting).
std::expected<McpConnection, LocalApiError> open_mcp_project(std::string_view folder,
                                                             std::shared_ptr<McpProjectStore> store,
                                                             std::chrono::milliseconds lock_wait = {});
// --mcp --workspace: the parent folder of the projects.
std::expected<McpConnection, LocalApiError> open_mcp_workspace(std::string_view folder,
                                                               std::shared_ptr<McpProjectStore> store);
// --mcp --registered, over the desktop's list.
McpConnection open_mcp_registered(std::shared_ptr<RegisteredProjectSource> source,
                                  std::shared_ptr<McpProjectStore> store);
// The data_directory error of a registered launch without a data folder.
LocalApiError no_data_directory_error();

std::expected<McpProject*, LocalApiError> selected_session(McpConnection& connection);
// "/worlds/{world_id}" of the selected project.
std::expected<std::string, LocalApiError> world_api_path(McpConnection& connection);
// The world path + "/drafts/" + draft_id; with Writing::Yes the draft must
// be writable on this connection.
enum class Writing { No, Yes };
std::expected<std::string, LocalApiError> writable_draft_path(McpConnection& connection, const Json& arguments,
                                                              Writing writing);
std::expected<Json, LocalApiError> call_connection_api(McpConnection& connection, std::string_view method,
                                                       std::string_view path, Json body);
// The scope's allowed folder: the workspace root, else the selected
// project's root; none in registered scope with nothing selected.
std::optional<std::filesystem::path> allowed_folder(const McpConnection& connection);
// A path inside the allowed folder; the last components may not exist yet.
// It is a check of the text and of the folder as it is now: a reader opens
// the entry again from the allowed folder's descriptor (open_checked_entry),
// since a folder on the way may be swapped for a link after this check.
std::expected<std::filesystem::path, LocalApiError> resolve_allowed_path(McpConnection& connection,
                                                                         std::string_view relative);
// A text argument of 1..200 characters of A-Z a-z 0-9 "-" "." "_".
std::expected<std::string, LocalApiError> require_identifier_field(const Json& arguments, std::string_view key);
// The get_project result.
std::expected<Json, LocalApiError> describe_connection(McpConnection& connection);
// Registered scope: the selected project must still be registered as it was
// opened; otherwise it is deselected and project_not_registered returned.
std::expected<void, LocalApiError> check_selected_project(McpConnection& connection);
// After a conflict: whether the folder now holds another world.
std::expected<void, LocalApiError> recheck_registration_after_conflict(McpConnection& connection);

LocalApiError project_not_registered_error();
LocalApiError project_not_selected_error();

}  // namespace corvalen::local_authoring
