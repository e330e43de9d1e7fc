// Export of one draft or version of an open project, under the project lock
// for the whole writing of the ZIP.

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

// Adds the key or replaces what is already there, which the export relies on: build_world_package
// may have filled the same members before a selection overrides them.
void set_member(Json& package, std::string_view key, Json value) { package[std::string(key)] = std::move(value); }

// A record that is not an object, or has no document member, gives JSON null instead of an error.
// The null is written into the package as it is, and the avatar check further down gets it too.
Json document_of(const Json& record) {
    if (record.is_object()) {
        if (const auto it = record.find("document"); it != record.end()) return *it;
    }
    return nullptr;
}

}  // namespace

// Starts from the package of the whole project state and overrides the members that depend on the
// selection. With a version ID the document, source ID and source name come from that version;
// with a draft ID the document comes from the draft; with neither, the package stays as built.
std::expected<Json, LocalApiError> export_selection_to_zip_path(ProjectSession& session,
                                                                const std::filesystem::path& output_path,
                                                                const std::optional<std::string>& version_id,
                                                                const std::optional<std::string>& draft_id) {
    auto lock = acquire_project_lock(session.root, *session.fs);
    if (!lock) return std::unexpected(lock.error());
    // Runs after the lock is taken and before any lookup, so the IDs are searched in the reloaded
    // state, not in what the session held earlier. An ID that is no longer there ends in the
    // not-found error.
    if (auto reloaded = reload_session_state(session); !reloaded) {
        return std::unexpected(reloaded.error());
    }
    if (version_id && draft_id) {
        return std::unexpected(invalid_request_error("書き出す下書きかバージョンを一つ選択してください。"));
    }
    Json package = build_world_package(session.state);
    if (version_id) {
        const auto found = session.state.versions.find(*version_id);
        if (found == session.state.versions.end()) return std::unexpected(not_found_error());
        set_member(package, "document", document_of(found->second));
        set_member(package, "source_version_id", *version_id);
        // Stays null when the version record is not an object or has no name, so the member is
        // present in the package either way.
        Json name = nullptr;
        if (found->second.is_object()) {
            if (const auto it = found->second.find("name"); it != found->second.end()) name = *it;
        }
        set_member(package, "source_version_name", std::move(name));
    } else if (draft_id) {
        const auto found = session.state.drafts.find(*draft_id);
        if (found == session.state.drafts.end()) return std::unexpected(not_found_error());
        set_member(package, "document", document_of(found->second));
        package.erase("source_version_id");
        package.erase("source_version_name");
    }
    const Json* document = nullptr;
    if (package.is_object()) {
        if (const auto it = package.find("document"); it != package.end()) document = &*it;
    }
    // Looks at the document after the selection has been applied, whichever branch supplied it,
    // and before export_world_zip is called, so a refused document starts no output.
    if (auto avatar = reject_avatar_set_export(document != nullptr ? *document : Json(nullptr)); !avatar) {
        return std::unexpected(avatar.error());
    }
    const Json assets = build_manifest_assets(session.state);
    return export_world_zip(session.root, output_path, package, assets, *session.fs);
}

std::expected<Json, LocalApiError> export_selection_to_zip(ProjectSession& session, std::filesystem::path output_path,
                                                           const std::optional<std::string>& version_id,
                                                           const std::optional<std::string>& draft_id) {
    return export_selection_to_zip_path(session, output_path, version_id, draft_id);
}

}  // namespace corvalen::local_authoring
