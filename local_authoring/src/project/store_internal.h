#pragma once
// Pieces of the store shared between its lifecycle, journal and hand-edit
// sources. Not part of the public API.

#include <expected>
#include <filesystem>
#include <optional>

#include "corvalen/local_authoring/project.h"
#include "project/commit_cache.h"

namespace corvalen::local_authoring::detail {

struct ProjectDocumentTexts;

// stage_project_files, also giving the three texts staged; with `documents`,
// the documents are written from the texts kept there (DocumentTexts),
// which keep what is written anew.
std::expected<StagedProjectFiles, LocalApiError> stage_project_files_with_texts(
    const std::filesystem::path& root, const ProjectState& state, FileSystem& fs, ProjectTexts& texts,
    ProjectDocumentTexts* documents = nullptr);

// commit_project_state, also giving the texts the commit wrote (what the
// three files hold now that it has landed).
std::expected<SharedProjectTexts, LocalApiError> commit_project_state_giving_texts(
    const std::filesystem::path& root, ProjectState& state, FileSystem& fs, ProjectDocumentTexts* documents = nullptr);

// reload_project_state, also giving the texts it read when the state it
// leaves is exactly what they hold: no journal replayed, no hand edit taken
// in, nothing stripped, nothing committed. Null otherwise.
std::expected<SharedProjectTexts, LocalApiError> reload_project_state_reading(const std::filesystem::path& root,
                                                                             ProjectState& state, FileSystem& fs);

// The intake of an already read world.json / manifest.json value; true
// when the file differed from what the state derives (its edit was taken
// in), false when it held nothing to take in.
std::expected<bool, LocalApiError> take_in_world_json(const Json& file, ProjectState& state);
std::expected<bool, LocalApiError> take_in_manifest(const std::filesystem::path& root, const Json& file,
                                                    ProjectState& state, FileSystem& fs);

}  // namespace corvalen::local_authoring::detail
