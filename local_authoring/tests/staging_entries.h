#pragma once
// What the store stages and a crash may leave, as the tests look for it:
// files and folders named ".tmp" (or, in the root, ".corvalen-pull-") and
// six letters or digits, in the project folders its writers stage in.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace corvalen::local_authoring::testing {

inline const std::regex& staging_name() {
    static const std::regex pattern(R"(\.(tmp|corvalen-pull-)[A-Za-z0-9]{6})");
    return pattern;
}

// The staged entries (relative paths) in `folders` below `root`; links and
// other kinds are not the store's and are not counted.
inline std::vector<std::string> staging_entries_in(const std::filesystem::path& root,
                                                   const std::vector<std::string>& folders) {
    std::vector<std::string> found;
    for (const std::string& folder : folders) {
        const std::filesystem::path dir = folder.empty() ? root : root / folder;
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            const auto status = entry.symlink_status(ec);
            if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) continue;
            const std::string name = entry.path().filename().string();
            if (!std::regex_match(name, staging_name())) continue;
            found.push_back(folder.empty() ? name : folder + "/" + name);
        }
    }
    return found;
}

inline std::vector<std::string> project_staging_entries(const std::filesystem::path& root) {
    return staging_entries_in(root, {"", ".corvalen", "assets", "exports"});
}

}  // namespace corvalen::local_authoring::testing
