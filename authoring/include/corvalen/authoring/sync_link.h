#pragma once
// The project's web link: `.corvalen/web-link.json` says which local
// project, endpoint and web user a link belongs to, the linked world, the
// pairs of versions exchanged and the one push not yet confirmed. Beside it
// `.corvalen/web-link.lock` keeps a second sync run (any process) off the
// same project.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/authoring/error.h"
#include "corvalen/files/unique_fd.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// A link file is a few pairs of ids; one this large is not ours.
inline constexpr std::uint64_t kMaxLinkFileBytes = 16'777'216;

enum class PairDirection { Upload, Download };

struct Pair {
    std::string local_id;
    std::string web_id;
    PairDirection direction = PairDirection::Upload;
    bool operator==(const Pair&) const = default;
};

// The push whose outcome is not known yet.
struct Pending {
    std::string operation_id;  // random UUID v4, lower case with hyphens
    std::string local_id;
    std::optional<std::string> target;  // none: the push creates a world
    std::string expected;               // newest web version, or "none"
    bool operator==(const Pending&) const = default;
};

struct Link {
    std::string project_id;
    std::string endpoint;
    std::string user_id;
    std::optional<std::string> world_id;
    std::vector<Pair> pairs;
    std::optional<Pending> pending;
    bool operator==(const Link&) const = default;
};

// An opened project's link: paths and, when locked, the lock file, held
// until the handle is dropped.
class LinkHandle {
public:
    LinkHandle(std::filesystem::path root, int lock_fd);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& path() const { return path_; }
    bool locked() const { return lock_fd_.valid(); }

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
    // Closing the descriptor releases the lock.
    corvalen::files::UniqueFd lock_fd_;
};

enum class LinkLock { No, Yes };
enum class LinkEntry { Absent, Present };

// The compact JSON form of the link file (keys in field order).
std::string link_json(const Link& link);
// Reads the JSON form; none for anything that is not a link.
std::optional<Link> read_link_json(std::string_view text);

std::expected<LinkEntry, Error> check_link_path(const std::filesystem::path& path);
std::expected<LinkHandle, Error> open_web_link(const std::filesystem::path& project_root, LinkLock lock);
std::expected<std::optional<Link>, Error> read_web_link(const LinkHandle& handle);
std::expected<void, Error> write_web_link(const LinkHandle& handle, const Link& link);
std::expected<void, Error> remove_web_link(const LinkHandle& handle);
// Forgets the pending push; removes the file when no world was confirmed.
std::expected<void, Error> clear_pending_link(const LinkHandle& handle, Link& link);

// `io_error` "ファイルの読み書きに失敗しました。パスとアクセス権を確認してください。".
Error wrap_io_error();

// A project store error as sync reports it: `io_error` becomes
// "制作フォルダの読み書きに失敗しました。", the others pass through.
Error map_project_error(std::string_view code, std::string_view message);

// Loads the handle's project with `load` (the project store) and returns it
// when its overview id is the link's project id. `load(root)` gives the
// project or an error with `code` and `message`; `overview_id(project)`
// gives the overview's `id` when it is a text.
template <class Load, class OverviewId>
auto check_link_project(const LinkHandle& handle, const Link& link, Load&& load, OverviewId&& overview_id)
    -> std::expected<typename std::invoke_result_t<Load, const std::filesystem::path&>::value_type, Error> {
    auto project = load(handle.root());
    if (!project) return std::unexpected(map_project_error(project.error().code, project.error().message));
    const std::optional<std::string> id = overview_id(*project);
    if (!id || *id != link.project_id) {
        return std::unexpected(make_error("invalid_request", "プロジェクトが変更されました。開き直してください。"));
    }
    return std::move(*project);
}

}  // namespace corvalen::authoring
