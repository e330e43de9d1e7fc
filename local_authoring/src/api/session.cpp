#include <openssl/evp.h>

#include <array>

#include "api/api_internal.h"
#include "corvalen/local_authoring/project.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::local_authoring {
namespace detail {

const Json& member_or_null(const Json& object, std::string_view key) {
    static const Json null_value = nullptr;
    if (!object.is_object()) return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

std::string json_digest(const Json& value) { return sha256_hex(to_compact_json(value)); }

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) length = 0;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0f]);
    }
    return out;
}

// FIXME: replace by the store's project_overview once it exists; until then
// only what the MCP server's get_project needs is reported.
Json project_overview_of(const std::filesystem::path& root, const ProjectState& state) {
    Json drafts = Json::array();
    for (const auto& [id, record] : state.drafts) {
        drafts.push_back(Json::object({{"draft_revision", member_or_null(record, "draft_revision")},
                                       {"id", id},
                                       {"name", member_or_null(record, "name")},
                                       {"updated_at", member_or_null(record, "updated_at")}}));
    }
    Json versions = Json::array();
    for (const auto& [id, record] : state.versions) {
        versions.push_back(Json::object({{"created_at", member_or_null(record, "created_at")},
                                         {"id", id},
                                         {"name", member_or_null(record, "name")}}));
    }
    return Json::object({{"active_draft_id", state.active_draft_id},
                         {"drafts", std::move(drafts)},
                         {"id", member_or_null(state.world, "id")},
                         {"local", true},
                         {"name", member_or_null(state.world, "name")},
                         {"path", root.native()},
                         {"settings", member_or_null(state.world, "settings")},
                         {"versions", std::move(versions)}});
}

}  // namespace detail

std::expected<ProjectSession, LocalApiError> open_project_session(const std::filesystem::path& folder) {
    auto opened = load_project(folder);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return ProjectSession{std::move(opened->root), std::move(opened->state), std::nullopt, &posix_file_system()};
}

std::expected<ProjectSession, LocalApiError> create_project_session(const std::filesystem::path& folder,
                                                                    std::string_view world_name) {
    auto created = create_project_folder(folder, world_name);
    if (!created) return std::unexpected(std::move(created.error()));
    return ProjectSession{std::move(created->root), std::move(created->state), std::nullopt, &posix_file_system()};
}

std::expected<void, LocalApiError> reload_session_state(ProjectSession& session) {
    // The local preview is not built yet, so there is no orphan to end.
    return reload_project_state(session.root, session.state, *session.fs);
}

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
    return ConnectionOverview{detail::project_overview_of(session.root, session.state),
                              permissions.writable_among(drafts)};
}

void percent_encode_into(std::string_view bytes, std::string& out) { out += validation::percent_encode(bytes); }

}  // namespace corvalen::local_authoring
