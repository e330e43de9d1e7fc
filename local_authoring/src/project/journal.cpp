// The commit journal. A commit stages all three files, copies the staged
// project file into `.corvalen/transaction.json`, and only then renames the
// files into place; the journal goes last. Whatever point a crash hits, the
// disk holds either the old files (no journal) or a journal from which the
// next open or reload rebuilds all three.
//
// The root files are renamed before the project file. Replay relies on it:
// while the old project file is still in place, a root file on disk equals
// what either the old or the journal's state derives, so anything else is
// known to be a hand edit and is kept.

#include <fcntl.h>

#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/project.h"
#include "documents/document_texts.h"
#include "documents/package_view.h"
#include "project/store_internal.h"
#include "storage/storage_internal.h"

namespace corvalen::local_authoring {
namespace {

constexpr std::size_t kCopyChunk = 8192;

std::expected<StagedFile, LocalApiError> stage_bytes(const std::filesystem::path& root, std::string_view relative,
                                                     std::string_view bytes, FileSystem& fs) {
    return stage_file(root, relative, bytes, fs);
}

// Whether the root file at `relative` holds something that neither state
// would have written there: a hand edit that a replay must not overwrite.
bool is_hand_edited(const std::filesystem::path& root, std::string_view relative, const Json& expected_new,
                    const std::optional<Json>& expected_old, FileSystem& fs) {
    if (!project_file_exists(root, relative, fs)) return false;
    auto on_disk = read_json_file(root, relative, fs);
    // A file that cannot even be read as JSON was not written by a commit,
    // which only ever renames complete files into place.
    if (!on_disk) return true;
    if (json_equal(*on_disk, expected_new)) return false;
    return !(expected_old && json_equal(*on_disk, *expected_old));
}

}  // namespace

std::expected<StagedProjectFiles, LocalApiError> detail::stage_project_files_with_texts(
    const std::filesystem::path& root, const ProjectState& state, FileSystem& fs, ProjectTexts& texts,
    ProjectDocumentTexts* documents) {
    texts.project = write_project_state_with(state, documents);
    auto project = stage_file(root, kProjectStatePath, texts.project, fs);
    if (!project) return std::unexpected(std::move(project.error()));
    // The shown document's texts, kept by the project file's writing just
    // now, serve world.json and the manifest's asset ids.
    const WorldPackageView view = world_package_view(state);
    DocumentTexts* shown = nullptr;
    if (documents != nullptr && view.draft_id != nullptr) shown = &documents->drafts[*view.draft_id];
    if (documents != nullptr && view.version_id != nullptr) shown = &documents->versions[*view.version_id];
    texts.world = package_text(view, shown);
    auto world = stage_file(root, kWorldPackagePath, *texts.world, fs);
    if (!world) return std::unexpected(std::move(world.error()));
    texts.manifest = to_pretty_json(build_manifest_with(state, shown));
    auto manifest = stage_file(root, kManifestPath, *texts.manifest, fs);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    return StagedProjectFiles{std::move(*project), std::move(*world), std::move(*manifest)};
}

std::expected<StagedProjectFiles, LocalApiError> stage_project_files(const std::filesystem::path& root,
                                                                     const ProjectState& state, FileSystem& fs) {
    detail::ProjectTexts ignored;
    return detail::stage_project_files_with_texts(root, state, fs, ignored);
}

std::expected<void, LocalApiError> write_transaction_file(StagedProjectFiles& staged,
                                                          const std::filesystem::path& root,
                                                          std::string_view relative, FileSystem& fs) {
    auto journal = create_staged_file(root, relative, fs);
    if (!journal) return std::unexpected(std::move(journal.error()));

    // Copy the bytes the project file was staged with, from disk, so the
    // journal is exactly what will be installed. The temporary file is opened
    // anew by name and must still be the one staging created.
    StagedFile::State& source = staged.project.state();
    auto opened = fs.open_at(source.dir.get(), source.temp->name(), O_RDONLY | O_NOFOLLOW, 0);
    if (!opened) return std::unexpected(io_error_to_api_error(opened.error()));
    Fd in(fs, *opened);
    const auto st = fs.stat_fd(in.get());
    if (!st) return std::unexpected(io_error_to_api_error(st.error()));
    if (st->device != source.device || st->inode != source.inode) {
        return std::unexpected(io_error_to_api_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st->size));
    char buffer[kCopyChunk];
    for (;;) {
        const auto n = fs.read(in.get(), buffer, sizeof buffer);
        if (!n) return std::unexpected(io_error_to_api_error(n.error()));
        if (*n == 0) break;
        bytes.append(buffer, *n);
    }
    if (auto r = fill_staged_file(*journal, bytes); !r) return r;
    return persist_staged_file(std::move(*journal));
}

std::expected<void, LocalApiError> apply_staged_files(StagedProjectFiles staged, const std::filesystem::path& root,
                                                      std::string_view journal_relative, FileSystem& fs) {
    // Both root files live in the root folder: one sync after both renames
    // makes them durable, and the journal still covers a crash before it.
    std::optional<int> root_dir;
    for (std::optional<StagedFile>* file : {&staged.world, &staged.manifest}) {
        if (!*file) continue;
        if (auto r = rename_staged_file(**file); !r) return r;
        root_dir = (*file)->state().dir.get();
    }
    if (root_dir) {
        if (auto r = sync_directory(*root_dir, fs); !r) return r;
    }
    if (auto r = persist_staged_file(std::move(staged.project)); !r) return r;

    auto journal = open_parent(root, journal_relative, fs);
    if (!journal) return std::unexpected(std::move(journal.error()));
    if (auto r = fs.remove_at(journal->dir.get(), journal->leaf, RemoveKind::File); !r) {
        return std::unexpected(io_error_to_api_error(r.error()));
    }
    return {};
}

std::expected<ProjectState, LocalApiError> recover_transaction(const std::filesystem::path& root, FileSystem& fs) {
    detail::forget_commit(root);
    auto journal_value = read_json_file(root, kTransactionPath, fs);
    if (!journal_value) return std::unexpected(std::move(journal_value.error()));
    auto journal_state = read_project_state(std::move(*journal_value));
    if (!journal_state) return std::unexpected(api_error("invalid_json", journal_state.error()));

    // The state the interrupted commit replaced, when its file still stands;
    // only needed to tell an untouched old root file from a hand edit.
    std::optional<ProjectState> old_state;
    if (auto old_value = read_json_file(root, kProjectStatePath, fs)) {
        if (auto parsed = read_project_state(std::move(*old_value))) old_state = std::move(*parsed);
    }
    const auto old_of = [&](auto build) -> std::optional<Json> {
        if (!old_state) return std::nullopt;
        return build(*old_state);
    };
    const bool keep_world = is_hand_edited(root, kWorldPackagePath, build_world_package(*journal_state),
                                           old_of(build_world_package), fs);
    const bool keep_manifest =
        is_hand_edited(root, kManifestPath, build_manifest(*journal_state), old_of(build_manifest), fs);

    auto project = stage_project_state_file(root, kProjectStatePath, *journal_state, fs);
    if (!project) return std::unexpected(std::move(project.error()));
    StagedProjectFiles staged{std::move(*project), std::nullopt, std::nullopt};
    if (!keep_world) {
        auto world = stage_bytes(root, kWorldPackagePath,
                                 detail::package_text(detail::world_package_view(*journal_state)), fs);
        if (!world) return std::unexpected(std::move(world.error()));
        staged.world = std::move(*world);
    }
    if (!keep_manifest) {
        auto manifest = stage_bytes(root, kManifestPath, to_pretty_json(build_manifest(*journal_state)), fs);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        staged.manifest = std::move(*manifest);
    }
    if (auto r = apply_staged_files(std::move(staged), root, kTransactionPath, fs); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return std::move(*journal_state);
}

}  // namespace corvalen::local_authoring
