#pragma once
// Getting a web version as a world ZIP (export preview, export job, its
// polling and the download) and pulling it into the linked project as a
// new local version.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/sync_project.h"
#include "corvalen/authoring/sync_status.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

// "{origin}/{world id}/{version id}", the built-in origin written as the
// former one: the web identity from which a local version id is derived.
std::string web_version_source(std::string_view endpoint, std::string_view world_id, std::string_view version_id);

// The label "{name}（{reason}）" of the next element from `it` whose
// "included" is not exactly true; none once `it` reaches `end`.
std::optional<std::string> describe_unbundled_asset(Json::const_iterator& it, Json::const_iterator end);

// The preview's token, or `missing_asset` listing the assets left out.
std::expected<std::string, Error> non_bundlable_assets(const Json& preview);

// Exports the version on the service, waits for the job and downloads its
// ZIP to `out_path`; gives the source text. Ends in the final phase.
std::expected<std::string, Error> export_and_download_version(const WebClient& client, SyncProgress& progress,
                                                              const WebWorld& world, const Item& version,
                                                              const std::filesystem::path& out_path);

// Pulls a web version (the newest without an id) into the project and
// records the pair; gives the status object.
std::expected<Json, Error> pull_linked_version(const SyncAccount& account, SyncContext& context,
                                               SyncProjectStore& store, const WebWorld& world,
                                               std::optional<std::string_view> version_id);

}  // namespace corvalen::authoring
