#pragma once
// The asset ids and avatar set ids that authored content references, found
// by one walk over any JSON value (a document, a section, a prefab, a
// manifest), and whether an asset record is an image.

#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/handout_markdown.h"

namespace corvalen::validation {

// How strict the walk is about blank ids and avatar-set source records.
enum class AssetScanMode {
    // The world archive's check of an archive's references: blank texts in id
    // lists are kept (as the empty text) and `_avatar_set_sources` is walked.
    ArchiveCheck,
    // Every other caller: blank list entries are skipped, and so is
    // `_avatar_set_sources` with everything below it.
    InUse,
};

// Adds every asset id referenced anywhere in `value` to `ids`; ids already
// there stay.
void collect_asset_ids(const Json& value, AssetIdSet& ids, AssetScanMode mode);

// The per-member step of collect_asset_ids, for one member `key`: `value`.
void collect_field_asset_ids(std::string_view key, const Json& value, AssetIdSet& ids, AssetScanMode mode);

// Adds every avatar set id (`set_id`, `avatar_set_id`) referenced in `value`,
// skipping histories and source records.
void collect_avatar_set_ids(const Json& value, AssetIdSet& ids);

// For the asset record found for an id (nullptr when there is none): true
// when a record exists and its `kind` is not "image", "texture" or
// "character_image".
bool asset_kind_not_image(const Json* record);

}  // namespace corvalen::validation
