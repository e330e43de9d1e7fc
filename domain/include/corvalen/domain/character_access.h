#pragma once
// Who may see and control a character, as the participant rules ask it.
//
// FIXME: only the owner-or-GM test of the character privacy rules so far;
// they replace both functions here with theirs (normalised privacy through
// `resource_acl`) once they are built.

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

struct CharacterPrivacyAccess {
    // The character's `private_fields` array holds "name".
    bool name_private = false;
    // The character's `owner` is present, not null and equal to the viewer's
    // `identity_id`, or the viewer's role is "gm".
    bool owner_or_gm = false;
    // The viewer's role is "spectator".
    bool spectator = false;
};
CharacterPrivacyAccess character_privacy_access(const Json& character, const Json& viewer);

// False for a non-object; true for an empty object; a stowed character
// (`stowed` true, `listed` not true) only for a viewer that is its owner
// or a GM; every other character.
bool character_listed_for(const Json& state, const Json& character, const Json& viewer);

}  // namespace corvalen::domain
