// Pull of a web archive into an open project: the archive is unpacked and
// checked without the lock, then, under the lock, its assets are placed as
// new project assets and its document recorded as a mirrored version in one
// journaled commit.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive_internal.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/mcp_registry.h"
#include "corvalen/local_authoring/storage.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

struct VersionImport {
    const Json& document;
    const std::filesystem::path& staging;
    const JsonMap& archive_assets;
    ProjectSession& session;
    std::vector<std::filesystem::path>& written;
    const MirroredVersion& mirror;
    const AssetImportPlan& plan;
};

std::expected<void, LocalApiError> import_version_from_archive(VersionImport& context) {
    for (const auto& [project_id, planned] : context.plan.assets) {
        const Json& archive_record = context.archive_assets.at(planned.archive_id);
        auto source = resolve_asset_file(context.staging, archive_record);
        if (!source) return std::unexpected(source.error());
        auto destination = resolve_asset_file(context.session.root, planned.record);
        if (!destination) return std::unexpected(destination.error());
        if (auto moved = move_file_durably(*source, *destination); !moved) return std::unexpected(moved.error());
        context.written.push_back(*destination);
        context.session.state.assets[project_id] = planned.record;
    }
    return insert_version_record(context.session, VersionName{context.mirror.id, context.mirror.name},
                                 context.document);
}

}  // namespace

std::expected<std::string, LocalApiError> pull_zip_into_project(ProjectSession& session,
                                                                const std::filesystem::path& zip_path,
                                                                std::string_view web_version_id,
                                                                std::string_view version_name) {
    auto mirror = mirror_version_entry(web_version_id, version_name);
    if (!mirror) return std::unexpected(mirror.error());
    if (auto root = require_directory(session.root); !root) return std::unexpected(root.error());
    auto staging = archive_detail::TempFolder::create(session.root, ".corvalen-pull-");
    if (!staging) return std::unexpected(staging.error());
    // The archive goes into a folder of its own inside the staging folder, so
    // that the import's working files stay inside the staging folder too.
    const std::filesystem::path unpacked = staging->path() / "archive";
    auto imported = import_world_zip(zip_path, unpacked);
    if (!imported) return std::unexpected(imported.error());
    Json document = std::move(imported->package["document"]);
    auto archive_assets = read_manifest_assets(imported->assets);
    if (!archive_assets) return std::unexpected(archive_assets.error());

    auto lock = acquire_project_lock(session.root);
    if (!lock) return std::unexpected(lock.error());
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(reloaded.error());
    if (session.state.versions.contains(mirror->id)) return mirror->id;
    if (auto assets = require_directory(session.root / "assets"); !assets) return std::unexpected(assets.error());
    auto plan = import_assets_into_project(session.root, session.state.assets, *archive_assets, document);
    if (!plan) return std::unexpected(plan.error());
    if (session.state.assets.size() + plan->assets.size() > kMaxArchiveAssets) {
        return std::unexpected(invalid_request_error("取り込み後の素材数が2,000件を超えます。"));
    }
    remap_asset_ids(document, plan->ids);

    std::vector<std::filesystem::path> written;
    VersionImport context{document, unpacked, *archive_assets, session, written, *mirror, *plan};
    auto done = import_version_from_archive(context);
    if (done) return mirror->id;

    // A journal on disk means a commit has begun: its replay needs the
    // files. Without one nothing refers to them.
    struct stat info {};
    const bool journal_absent =
        ::lstat((session.root / kTransactionPath).c_str(), &info) != 0 && errno == ENOENT;
    if (journal_absent) {
        for (const auto& path : written) ::unlink(path.c_str());
    }
    if (auto reloaded = reload_session_state(session); !reloaded) return std::unexpected(reloaded.error());
    return std::unexpected(done.error());
}

}  // namespace corvalen::local_authoring
