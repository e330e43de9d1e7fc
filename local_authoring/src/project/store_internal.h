#pragma once
// Pieces of the store shared between its lifecycle, journal and hand-edit
// sources. Not part of the public API.

#include <expected>
#include <filesystem>
#include <optional>

#include "corvalen/local_authoring/project.h"
#include "project/commit_cache.h"

namespace corvalen::local_authoring::detail {

// stage_project_files, also giving the digests of the three texts staged.
std::expected<StagedProjectFiles, LocalApiError> stage_project_files_with_digests(const std::filesystem::path& root,
                                                                                 const ProjectState& state,
                                                                                 FileSystem& fs,
                                                                                 CommitDigests& digests);

// The intake of an already read world.json / manifest.json value.
std::expected<void, LocalApiError> take_in_world_json(const Json& file, ProjectState& state);
std::expected<void, LocalApiError> take_in_manifest(const std::filesystem::path& root, const Json& file,
                                                    ProjectState& state, FileSystem& fs);

}  // namespace corvalen::local_authoring::detail
