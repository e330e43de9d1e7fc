#pragma once
// The characters of a live session as one viewer sees them: the character
// sheets (`characters`) with private names and values hidden as "?" and the
// secret profile removed, and the heads-up display lines (`character_hud`)
// of the characters on the shared list.
//
// Every function is pure, reads no clock and never fails.

#include <optional>
#include <vector>

#include "corvalen/domain/character_privacy.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Fills the projection's `characters` and `character_hud` (both must be
// objects) for the viewer.
void project_characters(const Json& state, const Json& viewer, Json& projection);

// One stored character as the viewer sees it; none when it may not.
std::optional<Json> project_character_for(const Json& state, const Json& character, const Json& viewer);

// The same for a record already in privacy normal form and its access.
std::optional<Json> project_character(const Json& state, const Json& character, const Json& viewer,
                                      const CharacterPrivacyAccess& access);

// {"id", "max", "name", "private", "value"} of one status entry, its name
// and value "?" (and no `max`) when it is private and the viewer is neither
// its owner nor a GM.
Json project_hud_status(const Json& entry, const CharacterPrivacyAccess& access);

// The entries of `statuses` the HUD shows, in `hud_status_ids` order (each
// text once, unknown texts skipped), or all keyed entries without that
// list. The pointers point into `character`.
std::vector<const Json*> select_hud_statuses(const Json& character);

}  // namespace corvalen::domain
