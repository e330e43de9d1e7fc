#pragma once
// What the scene library's sources share.

#include <string>
#include <string_view>

#include "corvalen/local_authoring/scene_library.h"
#include "json_members.h"

namespace corvalen::local_authoring::detail {

// The entry record under `id` in the catalogue's entries, or nullptr.
inline const Json* library_entry(const SceneLibrary& library, std::string_view id) {
    const Json* entries = find_member(library.catalog(), "entries");
    return entries == nullptr ? nullptr : find_member(*entries, id);
}

// Entry ids that can name a scene file: "scene_" and then ASCII letters,
// digits or "_" only, so the id is a safe file name.
inline bool names_scene_file(std::string_view id) {
    if (!id.starts_with("scene_")) return false;
    for (const char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

inline std::string scene_file_path(std::string_view id) { return "scenes/" + std::string(id) + ".json"; }

// An entry's folder; anything but a text counts as the top level.
inline std::string entry_folder(const Json& entry) {
    const std::string* folder = text_member(entry, "folder");
    return folder == nullptr ? std::string() : *folder;
}

inline LocalApiError stale_entry_error() {
    return api_error("conflict", "シーンが更新されています。読み直してください。");
}

}  // namespace corvalen::local_authoring::detail
