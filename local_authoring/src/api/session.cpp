#include <algorithm>
#include <limits>

#include "api/api_internal.h"
#include "corvalen/local_authoring/api_support.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/local_authoring/project_operations.h"
#include "corvalen/protocol/json_digest.h"
#include "corvalen/validation/handout_markdown.h"
#include "project/store_internal.h"
#include "storage/storage_internal.h"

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
    ProjectSession session;
    session.root = std::move(opened->root);
    session.state = std::move(opened->state);
    return session;
}

std::expected<ProjectSession, LocalApiError> create_project_session(const std::filesystem::path& folder,
                                                                    std::string_view world_name) {
    auto created = create_project_folder(folder, world_name);
    if (!created) return std::unexpected(std::move(created.error()));
    ProjectSession session;
    session.root = std::move(created->root);
    session.state = std::move(created->state);
    return session;
}

namespace {

// Whether the project's files still hold `texts`, compared byte for byte:
// an absent root file must still be absent.
std::expected<bool, LocalApiError> files_hold(const ProjectSession& session, const detail::ProjectTexts& texts) {
    const std::pair<std::string_view, const std::optional<std::string>*> files[] = {
        {kWorldPackagePath, &texts.world}, {kManifestPath, &texts.manifest}};
    auto project = file_holds_bytes(session.root, kProjectStatePath, texts.project, *session.fs);
    if (!project || !*project) return project;
    for (const auto& [relative, text] : files) {
        if (!text->has_value()) {
            if (project_file_exists(session.root, relative, *session.fs)) return false;
            continue;
        }
        auto held = file_holds_bytes(session.root, relative, **text, *session.fs);
        if (!held || !*held) return held;
    }
    return true;
}

// Whether the state is what the files hold, as far as the session knows:
// the stamps are those it saw when it last wrote or read them, no journal
// waits, and either the stamps were settled when their content was last
// proven, or the content is proven now. A stamp alone proves nothing while
// its files' times are within a clock tick of a later change: an edit in
// place in the same tick, of the same size, leaves every time as it was.
bool state_is_current(ProjectSession& session) {
    if (!session.known_files) return false;
    KnownProjectFiles& known = *session.known_files;
    // The time comes before the stamp, and the stamp before the read: a
    // change while reading leaves a stamp that no longer matches.
    const std::int64_t taken_at = detail::request_time();
    auto stamp = project_folder_stamp(session.root, *session.fs);
    if (!stamp || stamp->journal || *stamp != known.stamp) return false;
    if (known.proven_settled) return true;
    auto held = files_hold(session, *known.texts);
    if (!held || !*held) return false;
    known.proven_settled = project_folder_stamp_settled(*stamp, taken_at);
    return true;
}

}  // namespace

std::expected<void, LocalApiError> reload_session_state(ProjectSession& session) {
    if (state_is_current(session)) {
        if (!session.known_files->preview_refreshed) {
            session.known_files->preview_refreshed = true;
            return detail::refresh_preview_after_reload(session);
        }
        return {};
    }
    session.known_files.reset();
    const std::int64_t taken_at = detail::request_time();
    auto stamp = project_folder_stamp(session.root, *session.fs);
    auto reloaded = detail::reload_project_state_reading(session.root, session.state, *session.fs);
    if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    if (auto refreshed = detail::refresh_preview_after_reload(session); !refreshed) return refreshed;
    // What was read is known only when the state is exactly that, and the
    // stamp taken before the read still describes the files.
    if (*reloaded && stamp && !stamp->journal) {
        const bool settled = project_folder_stamp_settled(*stamp, taken_at);
        session.known_files = std::make_shared<KnownProjectFiles>(
            KnownProjectFiles{std::move(*stamp), std::move(*reloaded), settled, true, {}, {}});
    }
    return {};
}

namespace detail {

std::expected<void, LocalApiError> commit_session_state(
    ProjectSession& session, std::map<std::string, validation::CapabilityCounts, std::less<>> checked,
    ProjectDocumentTexts documents) {
    session.known_files.reset();
    auto committed = commit_project_state_giving_texts(session.root, session.state, *session.fs, &documents);
    if (!committed) return std::unexpected(std::move(committed.error()));
    // The stamp is taken once the commit has landed; an edit made since
    // then by someone else shows in it, or in the bytes it is proven by.
    auto stamp = project_folder_stamp(session.root, *session.fs);
    if (stamp && !stamp->journal) {
        session.known_files = std::make_shared<KnownProjectFiles>(
            KnownProjectFiles{std::move(*stamp), std::move(*committed), false, false, std::move(checked),
                              std::move(documents)});
    }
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
