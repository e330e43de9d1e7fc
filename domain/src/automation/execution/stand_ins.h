#pragma once
// Stand-ins, kept together, for the rules of other subsystems that the
// automation runtime calls and that are not built yet. Each FIXME says what
// replaces it.

#include <expected>

#include "corvalen/domain/asset_use.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What a spectator sees of a session, for the Lua script context.
//
// FIXME: replace the body with the per-viewer projection of the session
// once it lands. The stand-in
// shows the participants that are neither removed nor banned, cut to their
// public fields; the objects (run-time layers applied) and characters the
// viewer may see by resource visibility.

// {"participants", "objects", "characters"} as `viewer` sees them. The
// viewer is the script reader, which is not stored in `state`: the real
// projection looks its viewer up by identity, so wiring it means adding the
// reader to a copy of the participants first. `state`'s "active_scene_id"
// is taken to be the viewer's scene.
std::expected<Json, DomainError> project_session_for_scripts(const Json& state, const Json& viewer);

// The asset-kind check of a material that names depth or background assets
// ("invalid_asset_kind"): the scenes' own asset-use check.
inline std::expected<void, DomainError> check_material_assets(const Json& asset_use_sources, const Json& material) {
    return check_depth_background_asset(asset_use_sources, material);
}

}  // namespace corvalen::domain
