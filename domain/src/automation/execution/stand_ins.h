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

// The per-viewer projection's rules for playback entries and cues.
//
// FIXME: replace these with the projection's own functions of the same
// names and signatures once they land.

// The copy of an effect, animation or presentation record that viewers may
// see: its display keys, its ids and scene, and the cut "from", "to",
// "transform", "parameters" and "content".
Json project_playback_entry(const Json& entry);

// Whether the viewer may see the entry because of its source message: true
// without a text "source_message_id"; otherwise the message must be in
// "messages" and its own audience must admit the viewer. (The real rule
// also checks the message's channel and sealed posts.)
bool source_message_visible(const Json& state, const Json& entry, const Json& viewer);

// Whether the viewer's "id" is a key of the entry's "recipients" whose value
// is the viewer's present scene (null: the viewer has none).
bool is_current_recipient(const Json& entry, const Json& state, const Json& viewer);

// Whether the viewer may run the manual gimmick now: a GM, a gimmick with a
// "manual.triggered" trigger, both the gimmick and its scene preset visible
// to the viewer.
bool can_run_manual_automation(const Json& state, const Json& automation, const Json& viewer);

}  // namespace corvalen::domain
