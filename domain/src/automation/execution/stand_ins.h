#pragma once
// Stand-ins, kept together, for the rules of other subsystems that the
// automation runtime calls and that are not built yet. Each FIXME says what
// replaces it.

#include <expected>

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The asset-kind check of a material that names depth or background assets
// ("invalid_asset_kind"): the scenes' own asset-use check.
inline std::expected<void, DomainError> check_material_assets(const Json& asset_use_sources, const Json& material) {
    return check_depth_background_asset(asset_use_sources, material);
}

}  // namespace corvalen::domain
