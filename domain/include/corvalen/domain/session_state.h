#pragma once
// A new live session (or the author's trial play of a draft) as one JSON
// object, the SessionState, made from a world document.

#include <functional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The steps of creation that belong to other rules, passed in so that each
// can be replaced where it is built.
struct SessionCreationSeams {
    // Adds a new participant with a role, identity and display name and
    // returns its id (creation adds the owner as "gm", "GM").
    std::function<std::string(Json& state, std::string_view role, std::string_view identity_id,
                              std::string_view display_name)>
        upsert_participant;
    // Brings every character into the current privacy form and drops the
    // `resource_acl` entry "character:{id}" of each one it rewrote.
    std::function<void(Json& state)> migrate_character_acl;
    // Rebuilds `voice_channels` and each participant's `voice_channel` from
    // `settings.voice_mode` and the participants.
    std::function<void(Json& state)> recompute_voice_channels;
};

// The participant rules' owner form of upsert_participant and their
// voice recompute, and the character privacy rules' migration.
SessionCreationSeams default_session_creation_seams();

// Every top-level member with its starting value (numbers as unsigned
// integers), the owner as the first participant with the GM role, the
// handouts GM-only, the document's character templates as characters owned
// by `owner`, and the first scene active. Cannot fail.
Json create_session_state(std::string_view id, std::string_view world_id, std::string_view world_version_id,
                          std::string_view owner, std::string_view name, const Json& document,
                          const SessionCreationSeams& seams = default_session_creation_seams());

}  // namespace corvalen::domain
