#pragma once
// The documents of a project folder and the records inside its state:
// the world package (`world.json`), the world manifest (`manifest.json`),
// the world record and the state of a new project, and the draft record.

#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/project_state.h"
#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// --- world.json ---------------------------------------------------------
// The package the state shows: kind, schema_version, the world's name and
// settings, and the document of the active draft, else of the mirrored
// version, else the "empty" template. Deterministic, so an untouched file
// always compares equal.
Json build_world_package(const ProjectState& state);
// With mirror_versions set and no drafts: the newest version record (by
// created_at, then id); nothing otherwise.
const Json* mirrored_source_version(const ProjectState& state);

// --- manifest.json ------------------------------------------------------
// The assets the shown document references, closed over their dependencies.
Json build_manifest(const ProjectState& state);
// Entries of every "ready" or "missing" asset record, in asset id order.
Json build_manifest_assets(const ProjectState& state);
std::optional<Json> manifest_asset_entry(const Json& record);
// The `assets` member of a manifest (null when absent) as asset records.
std::expected<JsonMap, LocalApiError> read_manifest_assets(const Json& assets);

// --- world record and new project state ---------------------------------
std::expected<ProjectState, LocalApiError> project_state_from_package(const Json& package,
                                                                      const Json& manifest_assets);
std::expected<void, LocalApiError> check_world_settings(const Json& settings);
// The one check every stored draft or version document passes.
std::expected<void, LocalApiError> parse_and_check_world_document(const Json& document);
void strip_default_version_id(ProjectState& state);
// {"dice_system": "DiceBot"}
Json default_world_settings();

// --- draft record -------------------------------------------------------
Json new_draft_record(std::string_view draft_id, std::string_view world_id, std::string_view name,
                      const Json& document);

}  // namespace corvalen::local_authoring
