#pragma once
// A project folder held open by descriptor, so that a folder on the way to it
// swapped for a symbolic link cannot redirect the store's reads and writes.
//
// The folder is reached from an allowed folder one component at a time
// without following links. Its file system is the real one, except that the
// folder's path, and every path below it, is looked up from the held
// descriptor rather than from "/" again: the store keeps addressing the
// project by its path text, and every such path stays inside the folder that
// was reached.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "storage/storage_internal.h"

namespace corvalen::local_authoring {

struct PinnedFolder {
    std::filesystem::path root;      // the allowed folder joined with the relative path
    std::unique_ptr<FileSystem> fs;  // lives as long as anything that uses the folder
    Fd parent;                       // the folder that holds it
    std::string leaf;                // its name there
    bool created = false;            // made by pin_folder_below
};

enum class MissingFolder { Refuse, Create };

// `relative` (plain names) below `base`, which is a canonical folder. With
// MissingFolder::Create a missing last component is made first (0777 before
// the umask). Links on the way are refused like resolve_project_path
// refuses them ("シンボリックリンクは使用できません。").
std::expected<PinnedFolder, LocalApiError> pin_folder_below(const std::filesystem::path& base,
                                                            std::string_view relative, MissingFolder missing);

// Removes the folder again when pin_folder_below made it and it is empty.
void remove_created_folder(PinnedFolder& folder);

}  // namespace corvalen::local_authoring
