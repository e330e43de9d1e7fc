// Library entries in the editor's folder tree: the folders they use, and a
// folder rename or deletion carried over to them.

#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/scene_library.h"
#include "scene_library/library_internal.h"

namespace corvalen::local_authoring {

// Collects each folder in use together with its ancestors; entries at the top level add nothing.
void library_folder_paths(const SceneLibrary& library, std::set<std::string>& folders) {
    for (const auto& [id, entry] : detail::member_or_null(library.catalog(), "entries").items()) {
        std::string folder = detail::entry_folder(entry);
        // Cuts one segment per turn: "a/b/c" inserts "a/b/c", "a/b" and "a", then the missing
        // slash empties the string and ends the loop.
        while (!folder.empty()) {
            folders.insert(folder);
            const auto slash = folder.rfind('/');
            folder.resize(slash == std::string::npos ? 0 : slash);
        }
    }
}

// Edits the catalogue in memory only and returns true when at least one entry moved; saving it is
// a separate step.
std::expected<bool, LocalApiError> move_library_folder(SceneLibrary& library, FolderChange change,
                                                       const Json& body) {
    const std::string* path = detail::text_member(body, "path");
    if (path == nullptr) return std::unexpected(not_found_error());
    Json& entries = library.catalog()["entries"];
    bool changed = false;
    for (auto& [id, entry] : entries.items()) {
        const std::string folder = detail::entry_folder(entry);
        if (!folder_within(folder, *path) || !entry.is_object()) continue;
        // Stays empty for a deletion, which puts the entry at the top level; this is why the check
        // below allows an empty folder.
        std::string moved;
        if (change == FolderChange::Rename) {
            const std::string* new_path = detail::text_member(body, "new_path");
            if (new_path == nullptr) return std::unexpected(not_found_error());
            // Swaps the prefix and keeps the rest: path "a", new_path "x/y" and folder "a/b" give
            // "x/y/b".
            moved = *new_path + folder.substr(path->size());
        }
        if (auto ok = check_folder_path(moved, EmptyFolder::Allowed); !ok) return std::unexpected(std::move(ok.error()));
        entry["folder"] = std::move(moved);
        entry["revision"] = detail::next_counter(detail::member_or_null(entry, "revision"));
        entry["updated_at"] = now_epoch_ms();
        changed = true;
    }
    return changed;
}

}  // namespace corvalen::local_authoring
