#pragma once
// The `default` values of schema properties whose default is a map of
// records, each rendered by the record map's own writer (and so always the
// empty object). Kept apart from the record headers so the schema builders
// need nothing of the codec.

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

// WorldDocument: scene_presets, automations, lua_scripts, handouts, cutins.
Json authoring_resource_map_default();
// WorldDocument: character_templates.
Json character_template_map_default();
// SessionProjection: items, avatar_motion_playbacks, avatar_motion_render_refs.
Json projected_item_map_default();
Json avatar_motion_playback_map_default();
Json avatar_motion_render_ref_maps_default();

}  // namespace corvalen::protocol
