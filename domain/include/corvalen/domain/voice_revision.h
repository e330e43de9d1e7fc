#pragma once
// The voice revision: the session counter `voice_revision` rises by one
// whenever an operation changed who may talk to whom, so viewers know to ask
// again for voice access. What counts is the voice mode, the membership of
// the group channels, and per participant its role, `removed`, `banned`,
// `server_muted` and its identity's safety preferences (block lists).

#include <string_view>

#include "corvalen/domain/before_operation.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Compares the state before an admitted operation with the state after it
// and raises `voice_revision` of `next` by one (at most) when the voice part
// differs.
void bump_voice_revision_on_change(const BeforeOperation& previous, Json& next);

// Group channels by id with equal `participant_ids`; names, owners and other
// kinds of entry do not count.
bool voice_channels_equivalent(const Json& a, const Json& b);

// Participants by id with equal voice views.
bool participants_voice_equivalent(const Json& a, const Json& b);

// {participant_id, role, removed, banned, server_muted, safety}: copies,
// null when missing; `safety` from the state's `preferences` entry of the
// record's identity.
Json participant_voice_view(const Json& state, std::string_view participant_id, const Json& participant);

}  // namespace corvalen::domain
