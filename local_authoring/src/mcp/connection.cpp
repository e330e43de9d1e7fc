/*
 * Opens MCP connections on one project, on a workspace folder or on a source of registered
 * projects, and holds the checks tool calls pass before they reach the selected project. The
 * selection and its draft permissions live on the connection and are dropped together. Launch
 * folders must be absolute, while a client's paths must be relative and are joined below the
 * folder the connection currently allows. API paths are built from a checked draft id and the
 * selected project's world id. For registered projects, two further checks compare the selection
 * with the registered list or the project's index, and deselect it when they disagree.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "corvalen/local_authoring/mcp_connection.h"
#include "corvalen/local_authoring/api_support.h"
#include "mcp/folder_walk.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::string_view kApplicationId = "com.tallowmarsh.corvalen.authoring";
constexpr std::size_t kIdentifierChars = 200;
// Compared with string_view::size(), so it counts bytes, not characters: names of three-byte UTF-8
// characters reach it after 333 of them.
constexpr std::size_t kRelativePathBytes = 1000;

// No '/', '?', '%' or non-ASCII byte passes, which lets writable_draft_path append an id to an API
// path without escaping it.
bool is_identifier_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Works on the text alone, without reading the disk or following links. "/a//b/" is normalised to
// "/a/b/" and then loses its last slash; the size test keeps the root "/" from becoming empty.
std::string normalized_path_text(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Equal as texts, or as paths compared component by component (so doubled
// and trailing separators do not matter).
bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() == b.native() || normalized_path_text(a) == normalized_path_text(b);
}

}  // namespace

// A workspace keeps its own root whichever project is selected in it. The other scopes carry no
// folder, so they have one only while a project is selected.
std::optional<std::filesystem::path> allowed_folder(const McpConnection& connection) {
    if (const auto* workspace = std::get_if<WorkspaceScope>(&connection.scope())) return workspace->root;
    if (connection.selected_project) return connection.selected_project->root();
    return std::nullopt;
}

// working_copies maps a source draft to its copy. Having a key there makes the source read-only,
// even when the copy is empty and even in Overwrite mode, so this test must come before the mode.
bool DraftPermissions::is_draft_writable(std::string_view draft_id) const {
    const std::string id(draft_id);
    if (working_copies.contains(id)) return false;
    if (draft_edit_mode == authoring::DraftEditMode::Overwrite) return true;
    return writable_drafts.contains(id);
}

// A draft that is the source of a working copy is passed over without an error; callers that need
// to know must ask is_draft_writable.
void DraftPermissions::grant_writable(std::string_view draft_id) {
    const std::string id(draft_id);
    if (!working_copies.contains(id)) writable_drafts.insert(id);
}

// With working_copies {A: B}, forgetting B leaves {A: empty}, so A stays read-only although its
// copy is gone. Forgetting A removes the entry, and B keeps whatever grant it had.
void DraftPermissions::forget_draft(std::string_view draft_id) {
    const std::string id(draft_id);
    writable_drafts.erase(id);
    for (auto& [source, copy] : working_copies) {
        if (copy == id) copy.reset();
    }
    working_copies.erase(id);
}

// draft_edit_mode is left alone, so the chosen mode outlives a change of project.
void DraftPermissions::clear() {
    writable_drafts.clear();
    working_copies.clear();
}

// Applies the rules of forget_draft to each draft that no longer exists. With only A existing, {A:
// B, C: D} becomes {A: empty}: C's entry goes, and A keeps its key without a copy.
void DraftPermissions::prune(const std::set<std::string>& existing_drafts) {
    std::erase_if(writable_drafts, [&](const std::string& id) { return !existing_drafts.contains(id); });
    std::erase_if(working_copies, [&](const auto& entry) { return !existing_drafts.contains(entry.first); });
    for (auto& [source, copy] : working_copies) {
        if (copy && !existing_drafts.contains(*copy)) copy.reset();
    }
}

// The ids come out in the set's ascending order, and a granted id that is not in `drafts` is not
// reported.
std::vector<std::string> DraftPermissions::writable_among(const std::set<std::string>& drafts) const {
    std::vector<std::string> ids;
    for (const auto& id : drafts) {
        if (is_draft_writable(id)) ids.push_back(id);
    }
    return ids;
}

McpConnection::McpConnection(ConnectionScope scope, std::shared_ptr<McpProjectStore> store,
                             std::unique_ptr<McpProject> selected)
    : selected_project(std::move(selected)), scope_(std::move(scope)), store_(std::move(store)) {}

// Permissions are keyed by draft id alone. Left in place, they would apply to a draft with the
// same id in the next project selected.
void McpConnection::deselect() {
    selected_project.reset();
    permissions.clear();
}

std::optional<std::filesystem::path> application_folder() {
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the home
    // folder is used instead.
    if (xdg != nullptr && xdg[0] == '/') {
        data = xdg;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
            // The account database is consulted only when HOME is unset or empty, so a HOME set
            // for this process wins.
            home = env;
        } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            home = entry->pw_dir;
        }
        if (home.empty()) return std::nullopt;
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / kApplicationId;
}

// A relative folder would depend on the directory the process was started in, so it is refused
// before the walk begins.
std::expected<std::filesystem::path, LocalApiError> resolve_allowed_folder(std::string_view folder) {
    if (folder.empty() || folder.front() != '/') {
        return std::unexpected(api_error("unsafe_path", "起動時の許可フォルダは絶対パスで指定してください。"));
    }
    return mcp_detail::walk_launch_folder(folder);
}

std::expected<McpConnection, LocalApiError> open_mcp_project(std::string_view folder,
                                                             std::shared_ptr<McpProjectStore> store,
                                                             std::chrono::milliseconds lock_wait) {
    auto root = resolve_allowed_folder(folder);
    if (!root) return std::unexpected(root.error());
    // Another window or MCP process saving holds the lock for a moment only;
    // a start that gave up at once would leave its client with no server.
    auto project = store->open_project_waiting(*root, lock_wait);
    if (!project) return std::unexpected(project.error());
    // ProjectScope holds no path: allowed_folder takes the root from the project handed over here,
    // so deselecting it would leave the connection without a folder.
    return McpConnection(ProjectScope{}, std::move(store), std::move(*project));
}

std::expected<McpConnection, LocalApiError> open_mcp_workspace(std::string_view folder,
                                                               std::shared_ptr<McpProjectStore> store) {
    auto root = resolve_allowed_folder(folder);
    if (!root) return std::unexpected(root.error());
    // No project is selected yet, but allowed_folder already answers with the resolved root.
    return McpConnection(WorkspaceScope{*root}, std::move(store));
}

// Reads nothing from the source, so it cannot report an error; the list is first read in
// check_selected_project.
McpConnection open_mcp_registered(std::shared_ptr<RegisteredProjectSource> source,
                                  std::shared_ptr<McpProjectStore> store) {
    return McpConnection(RegisteredScope{std::move(source)}, std::move(store));
}

LocalApiError no_data_directory_error() {
    return api_error("data_directory", "制作ツールの保存先が見つかりません。");
}

LocalApiError project_not_registered_error() {
    return api_error("project_not_registered",
                     "登録が変更されました。list_projects で一覧を確認して選び直してください。");
}

LocalApiError project_not_selected_error() {
    return api_error("project_not_selected", "先にローカル制作プロジェクトを選択してください。");
}

// This implementation ignores the wait and makes a single attempt.
std::expected<std::unique_ptr<McpProject>, LocalApiError> McpProjectStore::open_project_waiting(
    const std::filesystem::path& root, std::chrono::milliseconds) {
    return open_project(root);
}

std::expected<std::unique_ptr<McpProject>, LocalApiError> McpProjectStore::open_project_below(
    const std::filesystem::path& base, std::string_view relative) {
    return open_project(base / std::string(relative));
}

std::expected<std::unique_ptr<McpProject>, LocalApiError> McpProjectStore::create_project_below(
    const std::filesystem::path& base, std::string_view relative, std::string_view world_name) {
    return create_project(base / std::string(relative), world_name);
}

// This implementation and the three after it do no work and answer with the not-found error.
std::expected<Json, LocalApiError> McpProject::request_with_bytes(std::string_view, std::string_view, const Json&,
                                                                 std::span<const std::uint8_t>) {
    return std::unexpected(not_found_error());
}

std::expected<Json, LocalApiError> McpProject::export_zip(const std::filesystem::path&,
                                                          const std::optional<std::string>&,
                                                          const std::optional<std::string>&) {
    return std::unexpected(not_found_error());
}

// Returns an error rather than an empty optional, so the caller cannot take it for a search that
// ran and found no replay.
std::expected<std::optional<Json>, LocalApiError> McpProject::find_arrangement_replay(const ArrangeRequest&) {
    return std::unexpected(not_found_error());
}

std::expected<Json, LocalApiError> McpProject::arrange_objects(const ArrangeRequest&, const Json&, const Json&) {
    return std::unexpected(not_found_error());
}

// The pointer is never null on success, but the connection still owns the project: deselect()
// makes the pointer dangle, so fetch it again after a call that may deselect.
std::expected<McpProject*, LocalApiError> selected_session(McpConnection& connection) {
    if (!connection.selected_project) return std::unexpected(project_not_selected_error());
    return connection.selected_project.get();
}

std::expected<std::string, LocalApiError> world_api_path(McpConnection& connection) {
    auto project = selected_session(connection);
    if (!project) return std::unexpected(project.error());
    auto id = (*project)->world_id();
    if (!id) return std::unexpected(id.error());
    return "/worlds/" + *id;
}

// For world w1 and draft d1 the result is "/worlds/w1/drafts/d1". Permission is checked when
// `writing` is Yes, and before the world id is fetched, so a refused draft costs no project
// access.
std::expected<std::string, LocalApiError> writable_draft_path(McpConnection& connection, const Json& arguments,
                                                              Writing writing) {
    auto draft_id = require_identifier_field(arguments, "draft_id");
    if (!draft_id) return std::unexpected(draft_id.error());
    if (writing == Writing::Yes && !connection.permissions.is_draft_writable(*draft_id)) {
        return std::unexpected(
            api_error("draft_not_writable", "prepare_draftで編集先を取得し、返されたidを指定してください。"));
    }
    auto world = world_api_path(connection);
    if (!world) return std::unexpected(world.error());
    return *world + "/drafts/" + *draft_id;
}

std::expected<Json, LocalApiError> call_connection_api(McpConnection& connection, std::string_view method,
                                                       std::string_view path, Json body) {
    auto project = selected_session(connection);
    if (!project) return std::unexpected(project.error());
    return (*project)->request(method, path, body);
}

// The text is checked before the folder is looked up, so a malformed path gives unsafe_path even
// when no project is selected.
std::expected<std::filesystem::path, LocalApiError> resolve_allowed_path(McpConnection& connection,
                                                                         std::string_view relative) {
    const auto plain = [&] {
        if (relative.empty() || relative.size() > kRelativePathBytes) return false;
        if (relative.find('\\') != std::string_view::npos) return false;
        std::size_t pos = 0;
        while (true) {
            const std::size_t slash = relative.find('/', pos);
            const auto segment = relative.substr(pos, slash == std::string_view::npos ? std::string_view::npos
                                                                                      : slash - pos);
            // "maps/a.png" passes. "/maps", "maps/" and "a//b" each contain an empty segment, and
            // "../a" or ".tmp/a" has one starting with a dot, so hidden names are refused as well.
            if (segment.empty() || segment.front() == '.') return false;
            if (slash == std::string_view::npos) return true;
            pos = slash + 1;
        }
    }();
    if (!plain) {
        return std::unexpected(api_error("unsafe_path", "許可フォルダ内の通常の相対パスを指定してください。"));
    }
    // Every segment is a plain name by now; a "." or ".." could only come
    // from a change of the check above, and must never leave the folder.
    for (std::size_t pos = 0;;) {
        const std::size_t slash = relative.find('/', pos);
        const auto segment = relative.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (segment == "." || segment == "..") {
            return std::unexpected(api_error("unsafe_path", "許可フォルダ外のパスは使用できません。"));
        }
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    const auto base = allowed_folder(connection);
    if (!base) return std::unexpected(project_not_selected_error());
    return mcp_detail::join_inside_folder(*base, relative);
}

// The limit and the presence of the text are left to require_text_field; this adds the byte check,
// so "draft-1.b" passes and "a/b" is refused with the key's name in the message.
std::expected<std::string, LocalApiError> require_identifier_field(const Json& arguments, std::string_view key) {
    auto text = require_text_field(arguments, key, kIdentifierChars);
    if (!text) return std::unexpected(text.error());
    for (const char c : *text) {
        if (!is_identifier_byte(c)) return std::unexpected(invalid_request_error(std::string(key) + "の形式が不正です。"));
    }
    return text;
}

// Having no selected project is not an error here: `project` is then null and `writable_drafts` an
// empty list. A failed overview does fail the whole call.
std::expected<Json, LocalApiError> describe_connection(McpConnection& connection) {
    Json project = nullptr;
    Json writable = Json::array();
    if (connection.selected_project) {
        auto overview = connection.selected_project->connection_overview(connection.permissions);
        if (!overview) return std::unexpected(overview.error());
        project = std::move(overview->project);
        for (auto& id : overview->writable_drafts) writable.push_back(std::move(id));
    }
    const char* mode = std::holds_alternative<ProjectScope>(connection.scope())     ? "project"
                       : std::holds_alternative<WorkspaceScope>(connection.scope()) ? "workspace"
                                                                                    : "registered";
    Json scope = nullptr;
    // Folders are written as text; a path that is not UTF-8 reaches the
    // client with its ill-formed bytes replaced, as the JSON writer does.
    if (const auto folder = allowed_folder(connection)) scope = folder->native();
    Json result = Json::object();
    result["draft_edit_mode"] = authoring::draft_edit_mode_text(connection.permissions.draft_edit_mode);
    result["local"] = true;
    result["mode"] = mode;
    result["project"] = std::move(project);
    result["scope"] = std::move(scope);
    result["writable_drafts"] = std::move(writable);
    return result;
}

// Confirms that a registered selection is still listed under the same id and folder. Other scopes
// pass at once. An error while reading the id or the list is returned with the selection kept, so
// a passing read failure does not lose it.
std::expected<void, LocalApiError> check_selected_project(McpConnection& connection) {
    auto* registered = std::get_if<RegisteredScope>(&connection.scope());
    if (registered == nullptr || !connection.selected_project) return {};
    auto id = connection.selected_project->world_id();
    if (!id) return std::unexpected(id.error());
    auto entries = registered->source->list_registered();
    if (!entries) return std::unexpected(entries.error());
    const auto& root = connection.selected_project->root();
    bool found = false;
    for (const auto& entry : *entries) {
        // Both must match in one entry: the same id now listed at another folder, or this folder
        // listed under another id, means a different registration.
        if (entry.id == *id && same_path_text(entry.path, root)) {
            found = true;
            break;
        }
    }
    if (found) {
        // Being listed is not enough: the folder must still resolve, and to the same path as when
        // it was opened. Either failure falls through to the deselect below.
        auto resolved = resolve_allowed_folder(root.native());
        if (resolved && same_path_text(*resolved, root)) return {};
    }
    connection.deselect();
    return std::unexpected(project_not_registered_error());
}

// Compares the open project's id with the one in the index at its root, not with the registered
// list. Success means the ids agree and the selection stays.
std::expected<void, LocalApiError> recheck_registration_after_conflict(McpConnection& connection) {
    if (!connection.is_registered() || !connection.selected_project) return {};
    auto index = connection.store().read_project_index(connection.selected_project->root());
    if (!index) return std::unexpected(index.error());
    auto id = connection.selected_project->world_id();
    if (!id) return std::unexpected(id.error());
    // An index that is no object, or whose id is missing or not text, counts as a mismatch and
    // leads to the deselect, unlike a failed read, which returns above.
    if (index->is_object()) {
        const auto it = index->find("id");
        if (it != index->end() && it->is_string() && it->get_ref<const std::string&>() == *id) return {};
    }
    connection.deselect();
    return std::unexpected(project_not_registered_error());
}

}  // namespace corvalen::local_authoring
