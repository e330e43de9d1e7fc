#pragma once
// Participant records of a session: joining, and the one writer that
// creates or refreshes a record.
//
// A record lives under its id ("participant_" + 32 hex digits) in
// `participants`. One identity has one record for good: a kick marks it
// `removed` (a rejoin within the quota re-admits it), a ban `banned`.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// What a new game master may do.
inline constexpr const char* kGmCapabilities[] = {"session_editor", "moderator", "source_editor"};

// Participants a session admits when `max_participants` is not a
// non-negative integer.
inline constexpr std::uint64_t kDefaultMaxParticipants = 8;

// 0 admitted, 1 removed (not banned), 2 banned; flags count only as the
// boolean true.
int participant_exclusion(const Json& participant);

// Owner: the session's creator (no sanitising, no voice or revision
// work). New: an identity's first join. Existing: a rejoin of the record
// `participant_id`.
enum class UpsertMode { Owner, New, Existing };

struct JoinRequest {
    UpsertMode mode = UpsertMode::New;
    RoleCode role = RoleCode::None;
    std::string identity_id;
    std::string participant_id;
};

// Creates or refreshes the record and returns its id. Owner mode writes
// {"id", "identity_id", "display_name", "role", "capabilities" (the GM
// capabilities for a GM, none otherwise), "connected": false, "ready":
// false}. New mode adds a connected record in the active scene, normalises
// capabilities (a join never grants "source_editor"), renews its motion
// target, recomputes voice and counts `state_revision`. Existing mode
// reconnects the record, keeps only its public view, recomputes voice and
// counts `state_revision`; the requested role is ignored, and an id without
// an object record is left alone. Never fails.
std::string upsert_participant(Json& state, const JoinRequest& request, std::string_view display_name);

// Owner mode with the role given as text: the form session creation uses.
std::string upsert_participant(Json& state, std::string_view role, std::string_view identity_id,
                               std::string_view display_name);

// An identity joins with "gm", "pl" or "spectator" and gets a copy of its
// record. Refusals, in order: "invalid_role" "不正な参加役割です";
// INVALID_SESSION "セッションの状態が不正です" for a `participants` that is
// not an object; SESSION_CLOSED "セッションは閉鎖されています" for a closed
// preview-only session; BANNED "このセッションには参加できません";
// "quota_exceeded" "セッションの参加枠が満員です" for a new or removed
// identity once the admitted participants fill `max_participants`.
//
// The session is reopened (its `checkpoints` dropped) and capabilities are
// normalised as part of the join; the checks are decided on the state as
// that would leave it, so a refused join leaves the state exactly as given.
std::expected<Json, DomainError> join_participant(Json& state, std::string_view identity_id,
                                                  std::string_view display_name, std::string_view role);

}  // namespace corvalen::domain
