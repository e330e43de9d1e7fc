/*
 * Turns project registrations and workspace folders into the one project an MCP connection has
 * selected. Listing gives each registration a key hashed from its id and path; opening takes that
 * key back, hashes the current list again to find the entry, then compares the folder and ids with
 * it. The connection's scope picks the route: a fixed project refuses, a registration source opens
 * by key or creates by name, and a workspace resolves a relative path. Each route that succeeds
 * passes through select_project, which replaces selection and write permission together, so errors
 * before it leave both as they were.
 */
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>

#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/api_support.h"
#include "mcp/text_support.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kNameChars = 120;
constexpr std::size_t kRelativePathChars = 1000;

std::string normalized_path_text(const std::filesystem::path& path) {
    // Normalizing works on the text alone, so links are not followed and the folder need not
    // exist. "/a/b/../c/" becomes "/a/c/" and then "/a/c"; the size test below keeps the root "/"
    // from becoming empty.
    std::string text = path.lexically_normal().native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool same_path_text(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Identical text settles the question without building two normalized copies.
    return a.native() == b.native() || normalized_path_text(a) == normalized_path_text(b);
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-256 of an in-memory buffer only fails when the library cannot
    // allocate; the key is then empty and matches no entry.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first, so 0x3f is written "3f" and the 32-byte digest
        // becomes 64 lowercase digits.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

void select_project(McpConnection& connection, std::unique_ptr<McpProject> project,
                    std::optional<std::string> granted_draft) {
    // Clearing comes before the grant so that write access given under the previous project does
    // not carry over. With no granted draft the new selection starts without any.
    connection.permissions.clear();
    if (granted_draft) connection.permissions.grant_writable(*granted_draft);
    connection.selected_project = std::move(project);
}

}  // namespace

std::string registered_project_key(const RegisteredProject& project) {
    std::string bytes = project.id;
    // The NUL marks where the id ends. Without it, id "a" with path "b/c" and id "ab" with path
    // "/c" would both hash the bytes "ab/c" and share a key.
    bytes.push_back('\0');
    bytes += project.path;
    return sha256_hex(bytes);
}

std::expected<MirroredVersion, LocalApiError> mirror_version_entry(std::string_view web_version_id,
                                                                   std::string_view name) {
    // A blank id is refused before hashing, but the id is hashed as received: " 7" and "7" give
    // different entries.
    const auto first = web_version_id.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) {
        return std::unexpected(invalid_request_error("Web版のバージョンIDがありません。"));
    }
    // Wrapping the name in a one-member object lets it go through the same field check as tool
    // arguments, with the same limit as project names.
    auto trimmed = require_text_field(Json::object({{"name", std::string(name)}}), "name", kNameChars);
    if (!trimmed) return std::unexpected(trimmed.error());
    return MirroredVersion{"version_" + sha256_hex(web_version_id), std::move(*trimmed)};
}

Json write_draft_edit_mode(authoring::DraftEditMode mode) { return std::string(authoring::draft_edit_mode_text(mode)); }

std::optional<RegisteredProject> find_registered_project_by_key(std::span<const RegisteredProject> list,
                                                                std::string_view key) {
    // Keys are recomputed for each lookup instead of being stored, so a key stops matching once
    // its entry's id or path changes. The first match is returned as a copy that does not depend
    // on the list.
    for (const auto& entry : list) {
        if (registered_project_key(entry) == key) return entry;
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<McpProject>, LocalApiError> open_registered_project(McpProjectStore& store,
                                                                                  const RegisteredProject& entry) {
    auto canonical = resolve_allowed_folder(entry.path);
    if (!canonical) return std::unexpected(canonical.error());
    // A registered path that resolves to some other location is refused as not registered instead
    // of being followed.
    if (!same_path_text(*canonical, entry.path)) return std::unexpected(project_not_registered_error());
    auto index = store.read_project_index(*canonical);
    if (!index) return std::unexpected(index.error());
    // The order of these tests matters: the iterator is dereferenced only after the index is known
    // to be an object that has the member.
    const auto id = index->is_object() ? index->find("id") : index->end();
    if (!index->is_object() || id == index->end() || !id->is_string() ||
        id->get_ref<const std::string&>() != entry.id) {
        return std::unexpected(project_not_registered_error());
    }
    auto project = store.open_project(*canonical);
    if (!project) return std::unexpected(project.error());
    auto opened_id = (*project)->world_id();
    if (!opened_id) return std::unexpected(opened_id.error());
    // The id and path are compared again on the opened session, because the folder could have
    // changed between reading the index and opening it.
    if (*opened_id != entry.id || !same_path_text((*project)->root(), entry.path)) {
        return std::unexpected(project_not_registered_error());
    }
    return project;
}

std::expected<Json, LocalApiError> list_registered_projects(McpConnection& connection) {
    const auto* registered = std::get_if<RegisteredScope>(&connection.scope());
    if (registered == nullptr) return std::unexpected(invalid_request_error("登録一覧を利用できない接続です。"));
    auto entries = registered->source->list_registered();
    if (!entries) return std::unexpected(entries.error());
    Json projects = Json::array();
    for (const auto& entry : *entries) {
        // The key travels with the readable fields so that the caller can send it back as
        // project_key when opening.
        projects.push_back(Json::object({{"id", entry.id},
                                         {"name", entry.name},
                                         {"path", entry.path},
                                         {"project_key", registered_project_key(entry)}}));
    }
    return Json::object({{"projects", std::move(projects)}});
}

std::expected<Json, LocalApiError> open_or_create_project(McpConnection& connection, const Json& arguments,
                                                          Creating creating) {
    if (std::holds_alternative<ProjectScope>(connection.scope())) {
        return std::unexpected(api_error("scope_fixed", "この接続は起動時に指定したプロジェクト専用です。"));
    }

    if (auto* registered = std::get_if<RegisteredScope>(&connection.scope())) {
        if (creating == Creating::No) {
            auto key = require_identifier_field(arguments, "project_key");
            if (!key) return std::unexpected(key.error());
            // The list is fetched anew for each open, so a key from an earlier listing works only
            // while its entry is still registered.
            auto entries = registered->source->list_registered();
            if (!entries) return std::unexpected(entries.error());
            auto entry = find_registered_project_by_key(*entries, *key);
            if (!entry) return std::unexpected(project_not_registered_error());
            auto project = open_registered_project(connection.store(), *entry);
            if (!project) return std::unexpected(project.error());
            // An existing project is selected without a writable draft, whereas a newly created
            // one below gets its active draft granted.
            select_project(connection, std::move(*project), std::nullopt);
            return describe_connection(connection);
        }
        auto name = require_text_field(arguments, "name", kNameChars);
        if (!name) return std::unexpected(name.error());
        auto project = registered->source->create_registered(*name);
        if (!project) return std::unexpected(project.error());
        // The draft id has to be read before the project is moved into select_project, since the
        // moved-from pointer is null afterwards.
        auto draft = (*project)->active_draft_id();
        select_project(connection, std::move(*project), std::move(draft));
        return describe_connection(connection);
    }

    auto relative = require_text_field(arguments, "relative_path", kRelativePathChars);
    if (!relative) return std::unexpected(relative.error());
    // The resolved path acts as a check here and feeds the existence test below; the store itself
    // is given the root and the relative text.
    auto path = resolve_allowed_path(connection, *relative);
    if (!path) return std::unexpected(path.error());
    const auto* workspace = std::get_if<WorkspaceScope>(&connection.scope());
    if (workspace == nullptr) return std::unexpected(project_not_selected_error());
    if (creating == Creating::No) {
        auto project = connection.store().open_project_below(workspace->root, *relative);
        if (!project) return std::unexpected(project.error());
        select_project(connection, std::move(*project), std::nullopt);
        return describe_connection(connection);
    }
    // Examination follows links; a failure to examine counts as nothing.
    struct stat existing{};
    // A file blocks the name just as a folder does. This test runs before the name argument is
    // read, so an occupied path is reported ahead of a bad name.
    if (stat(path->c_str(), &existing) == 0) {
        return std::unexpected(api_error("already_exists", "新しい制作フォルダ名を指定してください。"));
    }
    auto name = require_text_field(arguments, "name", kNameChars);
    if (!name) return std::unexpected(name.error());
    auto project = connection.store().create_project_below(workspace->root, *relative, *name);
    if (!project) return std::unexpected(project.error());
    auto draft = (*project)->active_draft_id();
    select_project(connection, std::move(*project), std::move(draft));
    return describe_connection(connection);
}

}  // namespace corvalen::local_authoring
