/*
 * Carries out a parsed sync action in three stages: find the folder, build the web client from the
 * stored login, then act. run_web_sync sends status, pull, push and unlink to project_action,
 * which works on the open project under its link file, and handles worlds, versions and clone
 * itself after checking the account. clone_world stages the project in a temporary folder beside
 * the destination and renames it into place once it is complete. LocalSyncStore is what the
 * authoring library calls back into for local exports and imports. After a clone or a pull,
 * refresh_desktop brings the desktop's open project up to date.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corvalen/authoring/archive.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_pull.h"
#include "corvalen/authoring/sync_push.h"
#include "corvalen/desktop/web_sync.h"
#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::desktop {

using authoring::Error;
using authoring::make_error;
namespace fs = std::filesystem;

namespace {

using Outcome = std::expected<Json, std::string>;

// Errors of the authoring library leave run_web_sync through here, so that the login, account and
// cancel prefixes of format_sync_error reach the caller. Texts from the dialog and the desktop
// state are returned as they are.
std::unexpected<std::string> sync_failure(const Error& error) { return std::unexpected(format_sync_error(error)); }

// Local API errors become authoring errors first, so that both kinds can travel in one Error type
// and be formatted in one place.
Error map_local(const local_authoring::LocalApiError& error) {
    return authoring::map_project_error(error.code, error.message);
}

// Nothing when the overview is no object, has no id, or has an id that is not a string. Callers
// treat that as an invalid response instead of going on with an empty id.
std::optional<std::string> overview_id(const Json& overview) {
    if (!overview.is_object()) return std::nullopt;
    const auto it = overview.find("id");
    if (it == overview.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The project store of sync: the local API's sessions and world archive.
class LocalSyncStore final : public authoring::SyncProjectStore {
public:
    std::expected<void, Error> export_version(const authoring::SyncContext& context, std::string_view version_id,
                                              const fs::path& zip_path) override {
        // The session is opened anew for each call instead of being kept in the store, so every
        // export or pull goes through the project check in load.
        auto session = load(context);
        if (!session) return std::unexpected(session.error());
        auto written = local_authoring::export_selection_to_zip_path(*session, zip_path, std::string(version_id),
                                                                     std::nullopt);
        if (!written) return std::unexpected(map_local(written.error()));
        return {};
    }

    std::expected<authoring::PulledVersion, Error> pull_version(const authoring::SyncContext& context,
                                                                const fs::path& zip_path, std::string_view source,
                                                                std::string_view name) override {
        auto session = load(context);
        if (!session) return std::unexpected(session.error());
        auto local_id = local_authoring::pull_zip_into_project(*session, zip_path, source, name);
        if (!local_id) return std::unexpected(map_local(local_id.error()));
        // The overview is built after the pull, from the session the pull worked on.
        return authoring::PulledVersion{std::move(*local_id),
                                        local_authoring::project_overview(session->root, session->state)};
    }

private:
    static std::expected<local_authoring::ProjectSession, Error> load(const authoring::SyncContext& context) {
        // The two callbacks let check_link_project open the project and read its id without
        // knowing the local API's types.
        return authoring::check_link_project(
            context.handle, context.link, [](const fs::path& root) { return local_authoring::open_project_session(root); },
            [](const local_authoring::ProjectSession& s) {
                return overview_id(local_authoring::project_overview(s.root, s.state));
            });
    }
};

// Compares the text first and then path elements, so "/a//b" equals "/a/b" while "/a/b/" differs
// from "/a/b". The disk is not consulted: a symbolic link and its target count as different
// folders.
bool is_same_project_folder(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

// Absent, or an empty real folder: whether it exists. Anything else is
// refused.
std::expected<bool, Error> examine_destination(const fs::path& destination) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link to an empty folder fails the S_ISDIR test
    // below and is refused. Only ENOENT means absent; any other failure, such as a parent that may
    // not be searched, is an error.
    if (::lstat(destination.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(authoring::wrap_io_error());
    }
    const Error not_empty = make_error("directory_not_empty", "保存先は空のフォルダか新しいフォルダを選んでください。");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(not_empty);
    DIR* dir = ::opendir(destination.c_str());
    if (dir == nullptr) return std::unexpected(authoring::wrap_io_error());
    bool empty = true;
    // readdir returns null both at the end and on failure, and errno tells the two apart only if
    // it was zero beforehand.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Both names are listed even in an empty folder, so they do not count as content. The
        // first other entry settles the answer and ends the loop.
        if (name == "." || name == "..") continue;
        empty = false;
        break;
    }
    // errno matters only when no entry was found: once one has been seen the folder is known not
    // to be empty, whatever errno holds.
    const bool failed = empty && errno != 0;
    ::closedir(dir);
    if (failed) return std::unexpected(authoring::wrap_io_error());
    if (!empty) return std::unexpected(not_empty);
    return true;
}

Json version_array(const std::vector<authoring::Item>& versions) {
    Json out = Json::array();
    for (const auto& v : versions) out.push_back(authoring::item_json(v));
    return out;
}

// The clone into `destination`; the overview with its final path.
std::expected<Json, Error> clone_world(const authoring::SyncAccount& account, const web_sync::Clone& action,
                                       const fs::path& destination) {
    // The destination is examined before the web is asked for anything, so an unusable folder
    // costs no export or download.
    auto existed = examine_destination(destination);
    if (!existed) return std::unexpected(existed.error());
    auto world = authoring::check_world_access(account.client, action.world_id, account.scope);
    if (!world) return std::unexpected(world.error());
    auto version = authoring::select_web_version(*world, action.version_id);
    if (!version) return std::unexpected(version.error());

    // The temporary folder is made beside the destination because rename cannot move a folder to
    // another file system. A bare name such as "world" has no parent path, so the current folder
    // stands in for it.
    const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    auto folder = authoring::SyncTempFolder::create(parent);
    if (!folder) return std::unexpected(folder.error());
    auto source =
        authoring::export_and_download_version(account.client, *account.progress, *world, *version, folder->zip_path());
    if (!source) return std::unexpected(source.error());
    // The project is built here and not in the destination, so a failure in the download, the
    // import or the link leaves the destination as it was.
    const fs::path staged = folder->path() / "project";
    Json overview;
    {
        auto cloned = local_authoring::clone_world_zip_into_folder(folder->zip_path(), staged, *source, version->name);
        if (!cloned) return std::unexpected(map_local(cloned.error()));
        overview = local_authoring::project_overview(cloned->first.root, cloned->first.state);
        const auto id = overview_id(overview);
        if (!id) return std::unexpected(authoring::invalid_response_error());
        // The link starts with one pair: the local version the import made and the web version it
        // came from, marked as a download.
        authoring::Link link{*id,
                             account.client.config.endpoint,
                             account.user_id,
                             world->world.id,
                             {authoring::Pair{cloned->second, version->id, authoring::PairDirection::Download}},
                             std::nullopt};
        // The link is written while the project is still staged, so the rename brings project and
        // link into place together. The handle ends with this block, before the folder is moved.
        auto handle = authoring::open_web_link(staged, authoring::LinkLock::Yes);
        if (!handle) return std::unexpected(handle.error());
        if (auto ok = authoring::write_web_link(*handle, link); !ok) return std::unexpected(ok.error());
    }
    // rmdir removes only an empty folder. If something was put there since examine_destination
    // looked, this fails and that content stays.
    if (*existed && ::rmdir(destination.c_str()) != 0) return std::unexpected(authoring::wrap_io_error());
    if (::rename(staged.c_str(), destination.c_str()) != 0) {
        // The empty folder the user chose was removed just above, so it is put back when the
        // staged project could not take its place.
        if (*existed) ::mkdir(destination.c_str(), 0777);
        return std::unexpected(authoring::wrap_io_error());
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(destination, ec);
    if (ec) return std::unexpected(authoring::wrap_io_error());
    // The overview was built while the project lay in the temporary folder, so its path is
    // replaced by the final one.
    overview["path"] = canonical.string();
    return overview;
}

struct ProjectResult {
    Json value;
    // Set by a pull alone. It tells run_web_sync that the project on disk has changed and the
    // desktop has to be refreshed.
    bool pulled = false;
};

// The four project actions, holding the link lock (status excepted) for
// their whole length; the lock goes with the context when this returns.
std::expected<ProjectResult, Error> project_action(const web_sync::Action& action, const fs::path& root,
                                                   const std::string& project_id,
                                                   std::optional<authoring::WebClient> client,
                                                   std::shared_ptr<authoring::SyncProgress> progress) {
    // Status changes nothing and goes without the lock, so it can answer while a push or pull
    // holds it.
    const bool status_only = std::holds_alternative<web_sync::Status>(action);
    auto handle = authoring::open_web_link(root, status_only ? authoring::LinkLock::No : authoring::LinkLock::Yes);
    if (!handle) return std::unexpected(handle.error());
    auto index = local_authoring::read_project_index(root);
    if (!index) return std::unexpected(map_local(index.error()));
    const auto id = overview_id(*index);
    if (!id) return std::unexpected(authoring::invalid_response_error());
    // project_id is the project the page believes is open, and root is the folder open in the
    // desktop now. If another project was opened in between, the ids differ and nothing is
    // touched.
    if (*id != project_id) {
        return std::unexpected(make_error("invalid_request", "選択中のプロジェクトが変わりました。開き直してください。"));
    }
    auto local_versions = authoring::read_version_list(*index);
    if (!local_versions) return std::unexpected(local_versions.error());

    // Handled before any account check, so a project can be unlinked without a login or a
    // connection. run_web_sync passes no client for it.
    if (std::holds_alternative<web_sync::Unlink>(action)) {
        if (auto ok = authoring::remove_web_link(*handle); !ok) return std::unexpected(ok.error());
        return ProjectResult{authoring::web_sync_status(*local_versions, nullptr, nullptr)};
    }
    auto stored_link = authoring::read_web_link(*handle);
    if (!stored_link) return std::unexpected(stored_link.error());
    // With no link there is nothing to ask the web about, so this status is answered from local
    // data alone, even when nobody is logged in.
    if (status_only && !*stored_link) {
        return ProjectResult{authoring::add_local_drafts(authoring::web_sync_status(*local_versions, nullptr, nullptr), *index)};
    }
    auto account = authoring::check_web_account(std::move(client), progress);
    if (!account) return std::unexpected(account.error());
    // A project without a stored link gets a fresh one for this account. Either kind then passes
    // check_link_account before it is used.
    authoring::Link link = *stored_link ? std::move(**stored_link) : authoring::make_link(*account, *id);
    if (auto ok = authoring::check_link_account(*account, link, *id); !ok) return std::unexpected(ok.error());
    // The handle moves into the context, and the lock with it. handle, link and local_versions are
    // spent from here on; later steps read them through context.
    authoring::SyncContext context{std::move(*handle), std::move(link), std::move(*local_versions)};
    LocalSyncStore store;

    // Push comes before the world check below because it may name its own world or ask for a new
    // one, so a link without a world is no error for it.
    if (const auto* push = std::get_if<web_sync::Push>(&action)) {
        authoring::PushRequest request;
        if (push->version_id) request.version_id = *push->version_id;
        if (push->world_id) request.world_id = *push->world_id;
        request.create = push->create;
        if (push->expected_latest_version_id) request.expected_latest_version_id = *push->expected_latest_version_id;
        auto result = authoring::push_version(*account, context, store, request);
        if (!result) return std::unexpected(result.error());
        return ProjectResult{std::move(*result)};
    }
    std::optional<authoring::WebWorld> world;
    // Reached by status and pull only. A link that names no world leaves world empty, which status
    // reports as a null world and pull refuses.
    if (context.link.world_id) {
        auto checked = authoring::check_world_access(account->client, *context.link.world_id, account->scope);
        if (!checked) return std::unexpected(checked.error());
        world = std::move(*checked);
    }
    if (status_only) {
        return ProjectResult{authoring::add_local_drafts(
            authoring::web_sync_status(context.local_versions, &context.link, world ? &*world : nullptr), *index)};
    }
    const auto& pull = std::get<web_sync::Pull>(action);
    if (!world) return std::unexpected(make_error("invalid_request", "先にWeb版のワールドと連携してください。"));
    // A view into the action's own string. The action belongs to the caller and outlives this
    // call, so the view stays valid throughout the pull.
    std::optional<std::string_view> version_id;
    if (pull.version_id) version_id = *pull.version_id;
    auto result = authoring::pull_linked_version(*account, context, store, *world, version_id);
    if (!result) return std::unexpected(result.error());
    return ProjectResult{std::move(*result), true};
}

// After a pull or a clone: the desktop sees the project as it is now.
Outcome refresh_desktop(const DesktopState& desktop, const fs::path& folder, bool always, Json result) {
    // The project is read from disk before the desktop state is locked, so other users of that
    // state do not wait for the reading.
    auto session = local_authoring::open_project_session(folder);
    if (!session) return std::unexpected(local_authoring::format_local_error(session.error()));
    auto lock = lock_desktop_state(desktop);
    if (!lock) return std::unexpected(lock.error());
    // Decided under the lock, because the user may have opened another project while the pull was
    // running.
    const bool open_here = (*lock)->open && is_same_project_folder((*lock)->open->root, session->root);
    // A pull into a project that is no longer open leaves the open one in place. A clone passes
    // always and replaces whatever is open.
    if (!always && !open_here) return result;
    auto registered = register_project(**lock, std::move(*session));
    if (!registered) return std::unexpected(registered.error());
    // A clone answers with what register_project returned; a pull keeps the result it came with.
    return always ? std::move(*registered) : std::move(result);
}

}  // namespace

std::expected<Json, std::string> run_web_sync(WebSyncInput input) {
    const web_sync::Action& action = input.action;
    const bool unlink = std::holds_alternative<web_sync::Unlink>(action);
    // Worlds, versions and clone are the others. They do not need an open project.
    const bool project = unlink || std::holds_alternative<web_sync::Status>(action) ||
                         std::holds_alternative<web_sync::Pull>(action) || std::holds_alternative<web_sync::Push>(action);

    // 1. The folder.
    fs::path folder;
    // The folder is asked for before the login is checked or the web is contacted. A cancelled
    // dialog is no error: the call succeeds with null and nothing else happens.
    if (const auto* clone = std::get_if<web_sync::Clone>(&action)) {
        if (input.dialogs == nullptr) return std::unexpected(std::string("この画面ではダイアログを開けません。"));
        auto picked = input.dialogs->ask(
            shell::DialogRequest{shell::DialogKind::PickFolder, "ワールドの保存先フォルダを選択", std::nullopt, {}});
        if (!picked) return std::unexpected(picked.error());
        if (!*picked) return Json(nullptr);
        folder = make_world_folder_path(**picked, clone->world_id);
    } else if (project) {
        // project_action is given *input.project_id further down, and this test is what guarantees
        // that it holds a value.
        if (!input.project_id) return std::unexpected(std::string("プロジェクトを選択してください。"));
        // The state is locked just long enough to copy the root path. The lock ends with this
        // block, so the network work that follows does not hold it.
        auto lock = lock_desktop_state(input.desktop);
        if (!lock) return std::unexpected(lock.error());
        if (!(*lock)->open) return std::unexpected(std::string("制作フォルダを開いてください。"));
        folder = (*lock)->open->root;
    }

    // 2. The client of the stored login (none without one).
    std::optional<authoring::WebClient> client;
    // Unlink skips this, so a stored login that cannot be read does not stop it.
    if (!unlink) {
        auto built = build_account_client(input.account);
        if (!built) return sync_failure(built.error());
        client = std::move(*built);
    }

    // 3. The action.
    if (project) {
        auto result = project_action(action, folder, *input.project_id, std::move(client), input.progress);
        if (!result) return sync_failure(result.error());
        // Status, push and unlink end here with their own result; only a pull goes on to the
        // refresh.
        if (!result->pulled) return std::move(result->value);
        return refresh_desktop(input.desktop, folder, false, std::move(result->value));
    }
    auto account = authoring::check_web_account(std::move(client), input.progress);
    if (!account) return sync_failure(account.error());
    if (std::holds_alternative<web_sync::Worlds>(action)) {
        auto worlds = authoring::fetch_editable_worlds(account->client);
        if (!worlds) return sync_failure(worlds.error());
        Json out = Json::array();
        // The page gets just the id and name of each world, not the whole record.
        for (const auto& w : *worlds) out.push_back(Json{{"id", w.id}, {"name", w.name}});
        return out;
    }
    if (const auto* versions = std::get_if<web_sync::Versions>(&action)) {
        auto world = authoring::check_world_access(account->client, versions->world_id, account->scope);
        if (!world) return sync_failure(world.error());
        return version_array(world->versions);
    }
    // Clone is the one alternative left: the four project actions, worlds and versions have
    // returned by now.
    const auto& clone = std::get<web_sync::Clone>(action);
    auto cloned = clone_world(*account, clone, folder);
    if (!cloned) return sync_failure(cloned.error());
    // 4. The new project becomes the open one.
    return refresh_desktop(input.desktop, folder, true, std::move(*cloned));
}

}  // namespace corvalen::desktop
