/*
 * Builds JSON defaults for map fields by running each map's own writer on an empty map, so a
 * default follows the writer's form; the three projection maps give {}.
 */
#include "corvalen/protocol/schema_defaults.h"

#include "corvalen/protocol/projection_records.h"
#include "corvalen/protocol/world_document.h"

namespace corvalen::protocol {

Json authoring_resource_map_default() { return write_authoring_resource_map({}); }
Json character_template_map_default() { return write_character_template_map({}); }
Json projected_item_map_default() { return write_projected_item_map({}); }
Json avatar_motion_playback_map_default() { return write_avatar_motion_playback_map({}); }
Json avatar_motion_render_ref_maps_default() { return write_avatar_motion_render_ref_maps({}); }

}  // namespace corvalen::protocol
