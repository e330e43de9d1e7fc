#include <algorithm>
#include <limits>

#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/json_digest.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::local_authoring {
namespace detail {

std::string sha256_hex(std::string_view text) { return corvalen::sha256_hex(text); }

std::int64_t request_time() {
    const std::uint64_t now = now_epoch_ms();
    constexpr auto latest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(now, latest));
}

}  // namespace detail

std::expected<ProjectSession, LocalApiError> open_project_session(const std::filesystem::path& folder) {
    auto opened = load_project(folder);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return ProjectSession{std::move(opened->root), std::move(opened->state), std::nullopt, &posix_file_system(),
                          std::nullopt, nullptr, std::nullopt, nullptr};
}

std::expected<ProjectSession, LocalApiError> create_project_session(const std::filesystem::path& folder,
                                                                    std::string_view world_name) {
    auto created = create_project_folder(folder, world_name);
    if (!created) return std::unexpected(std::move(created.error()));
    return ProjectSession{std::move(created->root), std::move(created->state), std::nullopt, &posix_file_system(),
                          std::nullopt, nullptr, std::nullopt, nullptr};
}

std::expected<void, LocalApiError> reload_session_state(ProjectSession& session) {
    session.settled_stamp.reset();
    if (auto reloaded = reload_project_state(session.root, session.state, *session.fs); !reloaded) return reloaded;
    return detail::refresh_preview_after_reload(session);
}

namespace detail {

std::expected<void, LocalApiError> reload_session_state_if_changed(ProjectSession& session) {
    // The time comes before the stamp, and the stamp before the read: a
    // change while reading leaves a stamp that no longer matches.
    const std::int64_t taken_at = request_time();
    auto stamp = project_folder_stamp(session.root, *session.fs);
    if (stamp && session.settled_stamp && *stamp == *session.settled_stamp) return {};
    if (auto reloaded = reload_session_state(session); !reloaded) return reloaded;
    if (stamp && project_folder_stamp_settled(*stamp, taken_at)) session.settled_stamp = std::move(*stamp);
    return {};
}

}  // namespace detail

std::expected<std::string, LocalApiError> world_id(const ProjectSession& session) {
    const Json& id = detail::member_or_null(session.state.world, "id");
    if (!id.is_string()) return std::unexpected(not_found_error());
    return id.get<std::string>();
}

std::expected<ConnectionOverview, LocalApiError> connection_project_overview(ProjectSession& session,
                                                                             DraftPermissions& permissions) {
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(std::move(reloaded.error()));
    std::set<std::string> drafts;
    for (const auto& [id, record] : session.state.drafts) drafts.insert(id);
    permissions.prune(drafts);
    return ConnectionOverview{project_overview(session.root, session.state),
                              permissions.writable_among(drafts)};
}

void percent_encode_into(std::string_view bytes, std::string& out) { out += validation::percent_encode(bytes); }

}  // namespace corvalen::local_authoring
