#pragma once
// The rules of other subsystems the automation runtime calls: the scenes'
// material asset check and the projection's playback-entry rules.

#include <expected>

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/manual_controls.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/retained_playback.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The asset-kind check of a material that names depth or background assets
// ("invalid_asset_kind"): the scenes' own asset-use check.
inline std::expected<void, DomainError> check_material_assets(const Json& asset_use_sources, const Json& material) {
    return check_depth_background_asset(asset_use_sources, material);
}

}  // namespace corvalen::domain
