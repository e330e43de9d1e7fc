// The scene-library routes and the asset-folder routes, which carry folder
// changes over to the library's entries.

#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/scene_library.h"

namespace corvalen::local_authoring {
namespace {

using detail::ApiRequest;
using Answer = std::expected<Json, LocalApiError>;

// Answered for a scene-library path that no row of the table matches; a path outside the routed
// groups gets unknown_route instead.
LocalApiError unsupported_library_operation() {
    return api_error("unsupported_local_operation", "対応していないシーンライブラリ操作です。");
}

enum class LibraryRoute { List, Save, View, Patch, Delete, Instances, Unsupported };

// segments counts the group name too, so "/scene-library" has 1, an entry 2 and its instances
// route 3. access is the mode the library is opened with before the route runs.
struct LibraryRouteRow {
    std::string_view method;
    std::size_t segments;
    std::string_view last;  // the third segment, when there is one
    LibraryRoute route;
    LibraryAccess access;
};

// Only the instances route changes the project; the others write into the
// library at once and commit nothing.
constexpr LibraryRouteRow kLibraryRoutes[] = {
    {"GET", 1, "", LibraryRoute::List, LibraryAccess::Read},
    {"POST", 1, "", LibraryRoute::Save, LibraryAccess::Write},
    {"GET", 2, "", LibraryRoute::View, LibraryAccess::Read},
    {"PATCH", 2, "", LibraryRoute::Patch, LibraryAccess::Write},
    {"DELETE", 2, "", LibraryRoute::Delete, LibraryAccess::Write},
    {"POST", 3, "instances", LibraryRoute::Instances, LibraryAccess::Read},
};

// The member's text, when it is one.
const std::string* text_member(const Json& body, std::string_view key) {
    // The pointer returned below reaches into body, so it holds only while that member is left in
    // place and unchanged.
    const Json& value = detail::member_or_null(body, key);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// The returned row's method views request.method, so in the unsupported case it must not outlive
// the request.
LibraryRouteRow find_library_route(const ApiRequest& request) {
    const auto& s = request.segments;
    for (const auto& row : kLibraryRoutes) {
        // The size test comes first, so s[2] is read only when a third segment exists. POST
        // "/scene-library/x/instances" has 3 segments and matches the last row; POST
        // "/scene-library/x/copy" matches none.
        if (row.method == request.method && row.segments == s.size() && (s.size() < 3 || s[2] == row.last)) return row;
    }
    // HEAD has already become GET by this point, so reading requests take Read and the others
    // Write.
    return {request.method, s.size(), "",
            LibraryRoute::Unsupported, request.method == "GET" ? LibraryAccess::Read : LibraryAccess::Write};
}

// The set gives the names sorted and without duplicates; with no folders the list is an empty
// array.
Answer folder_list(const std::set<std::string>& folders) {
    Json list = Json::array();
    for (const auto& folder : folders) list.push_back(folder);
    return Json::object({{"folders", std::move(list)}});
}

// The folder after the change: under new_path for a rename, the top level
// for a deletion.
std::string moved_folder(std::string_view folder, std::string_view path, const std::string* new_path) {
    if (new_path == nullptr) return std::string();
    // Cuts by length alone, so the caller must first have found that folder lies within path. With
    // path "a/b" and new_path "x", "a/b/c" loses 3 characters and becomes "x/c", and "a/b" itself
    // becomes "x".
    return *new_path + std::string(folder.substr(path.size()));
}

// PATCH and DELETE /asset-folders: the project's folders and the assets in
// them, then the library's entries (written after the project commit).
Answer change_asset_folder(ProjectSession& session, const Json& body, FolderChange change) {
    // A missing or non-text path answers not found here, while POST answers an invalid request.
    const std::string* path = text_member(body, "path");
    if (path == nullptr) return std::unexpected(not_found_error());
    if (auto ok = check_folder_path(*path, EmptyFolder::Refused); !ok) return std::unexpected(std::move(ok.error()));
    const std::string* new_path = nullptr;
    if (change == FolderChange::Rename) {
        new_path = text_member(body, "new_path");
        if (new_path == nullptr) return std::unexpected(not_found_error());
        if (auto ok = check_folder_path(*new_path, EmptyFolder::Refused); !ok) return std::unexpected(std::move(ok.error()));
    }
    bool project_changed = false;
    std::set<std::string> folders;
    // The new set is built apart and replaces the state's only once each moved name has passed.
    // Renaming onto a name already in use merges the two, as a set holds it once.
    for (const auto& folder : session.state.folders) {
        if (!folder_within(folder, *path)) {
            folders.insert(folder);
            continue;
        }
        project_changed = true;
        // A deletion drops the folder and those within it, and still counts as a project change.
        if (new_path == nullptr) continue;
        std::string moved = moved_folder(folder, *path, new_path);
        // Checked again because a longer new_path joined to the old remainder can be refused
        // though new_path alone passed.
        if (auto ok = check_folder_path(moved, EmptyFolder::Refused); !ok) return std::unexpected(std::move(ok.error()));
        folders.insert(std::move(moved));
    }
    session.state.folders = std::move(folders);
    for (auto& [id, record] : session.state.assets) {
        const std::string* folder = text_member(record, "folder");
        if (folder == nullptr || !folder_within(*folder, *path)) continue;
        std::string moved = moved_folder(*folder, *path, new_path);
        // A deletion leaves the asset with an empty folder, so empty is allowed here. An error at
        // this point leaves earlier records already moved; undoing that is left to handle_request,
        // which puts the state back when a route fails.
        if (auto ok = check_folder_path(moved, EmptyFolder::Allowed); !ok) return std::unexpected(std::move(ok.error()));
        record["folder"] = std::move(moved);
        project_changed = true;
    }

    // Opened even when nothing in the project matched, since a folder may be used by library
    // entries alone.
    auto library = open_scene_library(scene_library_root(session), LibraryAccess::Write, *session.fs);
    if (!library) return std::unexpected(std::move(library.error()));
    auto library_changed = move_library_folder(*library, change, body);
    if (!library_changed) return std::unexpected(std::move(library_changed.error()));
    // Not found only when neither side had the folder; a match in the project or in the library is
    // enough for success.
    if (!project_changed && !*library_changed) return std::unexpected(not_found_error());
    // The library stays locked until its catalogue follows the project
    // commit; an unchanged one is released here.
    if (*library_changed) session.pending_library_write.emplace(std::move(*library));
    return Json::object({{"ok", true}});
}

}  // namespace

namespace detail {

std::optional<Answer> route_scene_library_request(ProjectSession& session, ApiRequest& request) {
    const LibraryRouteRow row = find_library_route(request);
    // handle_request reads this flag after the route returns, and with false it skips the project
    // commit.
    request.commits_project = row.route == LibraryRoute::Instances;
    // Opened before the dispatch: every route, an unsupported one included,
    // makes the folders and takes the lock first.
    auto library = open_scene_library(scene_library_root(session), row.access, *session.fs);
    if (!library) return std::unexpected(std::move(library.error()));
    const auto& s = request.segments;
    switch (row.route) {
        case LibraryRoute::List: return list_library_entries(*library);
        case LibraryRoute::Save: return save_library_scene(*library, session, request.body);
        case LibraryRoute::View: return library_entry_view(*library, s[1], EntryDetail::Full);
        case LibraryRoute::Patch: return patch_library_entry(*library, s[1], request.body);
        case LibraryRoute::Delete: return delete_library_entry(*library, s[1], request.body);
        // The library is only read here, which is why this POST has Read access in the table; the
        // change goes to the project.
        case LibraryRoute::Instances: return insert_library_instances(*library, session, s[1], request.body);
        case LibraryRoute::Unsupported: break;
    }
    // An error rather than nullopt, because nullopt would make route_api_request answer
    // unknown_route.
    return std::unexpected(unsupported_library_operation());
}

// Any nullopt from here, for an extra segment or another method, ends as unknown_route in
// route_api_request.
std::optional<Answer> route_asset_folder_request(ProjectSession& session, ApiRequest& request) {
    if (request.segments.size() != 1) return std::nullopt;
    const std::string& m = request.method;
    if (m == "GET") {
        request.commits_project = false;
        auto library = open_scene_library(scene_library_root(session), LibraryAccess::Read, *session.fs);
        if (!library) return std::unexpected(std::move(library.error()));
        // A copy, so that the library's folders join the answer without entering the project's own
        // set.
        std::set<std::string> folders = session.state.folders;
        library_folder_paths(*library, folders);
        return folder_list(folders);
    }
    if (m == "POST") {
        const std::string* path = text_member(request.body, "path");
        if (path == nullptr) return std::unexpected(invalid_request_error("フォルダ名が不正です。"));
        if (auto ok = check_folder_path(*path, EmptyFolder::Refused); !ok) return std::unexpected(std::move(ok.error()));
        // Adding a folder that already exists changes nothing and gets the same answer. The
        // library is not opened for this.
        session.state.folders.insert(*path);
        return Json::object({{"path", *path}});
    }
    if (m == "PATCH") return change_asset_folder(session, request.body, FolderChange::Rename);
    if (m == "DELETE") return change_asset_folder(session, request.body, FolderChange::Delete);
    return std::nullopt;
}

}  // namespace detail
}  // namespace corvalen::local_authoring
