/*
 * Lists and creates registered projects for the local authoring code, backed by
 * recent-projects.json in one application folder. Listing reads that file under its lock. Creating
 * makes a randomly named folder under "worlds", lets the project store fill it and then enters it
 * in the list. Until that entry is written, a failure deletes the new folder again, so the list
 * and the disk stay in step.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <random>

#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop {
namespace {

using local_authoring::api_error;
using local_authoring::LocalApiError;
using local_authoring::McpProject;

LocalApiError registry_error() {
    return api_error("registry_error", "制作ツールのワールド一覧を読み書きできません。");
}

std::string random_letters() {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // The array size counts the closing zero byte: 37 bytes, so the last letter or digit has index
    // 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string out;
    for (int i = 0; i < 6; ++i) out.push_back(alphabet[pick(device)]);
    return out;
}

// Removes a new project folder again unless the creation completed.
class FolderCleanup {
public:
    explicit FolderCleanup(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~FolderCleanup() {
        // An empty path is the mark left by keep().
        if (folder_.empty()) return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(folder_, ec);
    }
    void keep() { folder_.clear(); }

private:
    std::filesystem::path folder_;
};

class DesktopRegisteredSource : public local_authoring::RegisteredProjectSource {
public:
    DesktopRegisteredSource(std::filesystem::path folder, std::shared_ptr<local_authoring::McpProjectStore> store)
        : folder_(std::move(folder)), store_(std::move(store)) {}

    std::expected<std::vector<RegisteredProject>, LocalApiError> list_registered() override {
        const auto list_file = folder_ / "recent-projects.json";
        // Held until the function returns, so the read can't fall in the middle of another
        // holder's update. Taking the lock also creates a missing folder, and a missing list file
        // then reads as an empty list.
        auto lock = lock_world_list(list_file);
        if (!lock) return std::unexpected(registry_error());
        auto entries = read_world_list(list_file);
        if (!entries) return std::unexpected(registry_error());
        return *entries;
    }

    std::expected<std::unique_ptr<McpProject>, LocalApiError> create_registered(std::string_view name) override {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec) return std::unexpected(local_authoring::io_error_to_api_error(ec));
        // The application folder may itself be reached through a link. Resolving it first means
        // the comparison below differs just when "worlds" is a link: if it points to /mnt/w, the
        // real path is /mnt/w and creation is refused.
        const auto app = std::filesystem::canonical(folder_, ec);
        if (ec) return std::unexpected(local_authoring::io_error_to_api_error(ec));
        const auto worlds = app / "worlds";
        std::filesystem::create_directory(worlds, ec);
        if (ec) return std::unexpected(local_authoring::io_error_to_api_error(ec));
        const auto worlds_real = std::filesystem::canonical(worlds, ec);
        if (ec) return std::unexpected(local_authoring::io_error_to_api_error(ec));
        const auto unsafe = api_error("unsafe_path", "新規ワールドの保存先を確認してください。");
        if (!same_project_path(worlds_real, worlds)) return std::unexpected(unsafe);
        struct stat st{};
        if (lstat(worlds.c_str(), &st) != 0) return std::unexpected(local_authoring::io_error_to_api_error(std::error_code(errno, std::generic_category())));
        if (!S_ISDIR(st.st_mode)) return std::unexpected(unsafe);

        const std::string base = make_folder_name(name) + "-";
        std::filesystem::path folder;
        for (int attempt = 0;; ++attempt) {
            folder = worlds / (base + random_letters());
            // mkdir fails on an existing name, so a folder that was already there is not taken
            // over. A collision draws new letters, up to 17 tries in total (attempts 0 to 16);
            // other errors end the loop at once.
            if (::mkdir(folder.c_str(), 0777) == 0) break;
            if (errno != EEXIST || attempt >= 16) {
                return std::unexpected(local_authoring::io_error_to_api_error(std::error_code(errno, std::generic_category())));
            }
        }
        // Built after mkdir succeeded, so it deletes nothing but a folder made here. It is
        // declared before the project, which is therefore destroyed first when a later step fails.
        FolderCleanup cleanup(folder);
        // create_project_at: a new project with an active draft in the new,
        // empty folder.
        auto project = store_->create_project(folder, name);
        if (!project) return std::unexpected(project.error());
        auto id = (*project)->world_id();
        if (!id) return std::unexpected(api_error("invalid_project", "ワールドIDを取得できません。"));
        // Takes the list lock itself, so it must not be called with that lock held: flock treats a
        // second open of the lock file as another holder and would wait forever.
        auto listed = upsert_world_list_entry(folder_ / "recent-projects.json",
                                              RegisteredProject{*id, std::string(name), folder.native()});
        if (!listed) return std::unexpected(registry_error());
        cleanup.keep();
        return project;
    }

private:
    std::filesystem::path folder_;
    std::shared_ptr<local_authoring::McpProjectStore> store_;
};

}  // namespace

std::shared_ptr<local_authoring::RegisteredProjectSource> make_registered_project_source(
    std::filesystem::path application_folder, std::shared_ptr<local_authoring::McpProjectStore> store) {
    return std::make_shared<DesktopRegisteredSource>(std::move(application_folder), std::move(store));
}

}  // namespace corvalen::desktop
