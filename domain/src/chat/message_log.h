#pragma once
// The chat log `messages` of a session state, for the rules that append to
// it.

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The `messages` list. A session state always has one; a state without it,
// or with a member of another kind that no rule could read, gets an empty
// list so that an append never throws.
inline Json& message_log(Json& state) {
    Json& messages = state["messages"];
    if (!messages.is_array()) messages = Json::array();
    return messages;
}

}  // namespace corvalen::domain
