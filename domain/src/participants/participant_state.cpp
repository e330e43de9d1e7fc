/*
 * Admits an identity to a session and writes its participant record. join_participant settles
 * closure, ban and quota on the unchanged state, then reopens and normalises it and passes a
 * request to upsert_participant. That either makes a record or refreshes the one found, and both
 * ways renew the motion target, recompute the voice channels and raise state_revision. The owner's
 * path just stores a record.
 */
#include "corvalen/domain/participant_state.h"

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/motion_targets.h"
#include "corvalen/domain/participant_roles.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/voice.h"

namespace corvalen::domain {
namespace {

// Unknown text gives an empty result instead of RoleCode::None, so a join can be refused before a
// record is made.
std::optional<RoleCode> join_role(std::string_view role) {
    if (role == "gm") return RoleCode::Gm;
    if (role == "pl") return RoleCode::Pl;
    if (role == "spectator") return RoleCode::Spectator;
    return std::nullopt;
}

// The record starts unconnected and without a scene_id, so participant_scene_id follows the
// state's active scene for it.
std::string store_owner_record(Json& state, std::string_view role, std::string_view identity_id,
                               std::string_view display_name) {
    std::string id = new_prefixed_id("participant");
    Json capabilities = Json::array();
    if (role == "gm") {
        for (const char* capability : kGmCapabilities) capabilities.push_back(capability);
    }
    Json record = Json::object();
    record["id"] = id;
    record["identity_id"] = std::string(identity_id);
    record["display_name"] = std::string(display_name);
    record["role"] = std::string(role);
    record["capabilities"] = std::move(capabilities);
    record["connected"] = false;
    record["ready"] = false;
    writable_object_member(state, "participants")[id] = std::move(record);
    return id;
}

std::uint64_t participant_limit(const Json& state) {
    return as_unsigned(member_or_null(state, "max_participants")).value_or(kDefaultMaxParticipants);
}

// Disconnected participants still take up a place; removed and banned ones do not.
std::uint64_t admitted_count(const Json& participants) {
    std::uint64_t count = 0;
    for (const Json& record : participants) {
        if (participant_exclusion(record) == 0) ++count;
    }
    return count;
}

// Whether the status stays closed once the session is reopened: only a
// preview-only session is never reopened.
bool closed_after_reopening(const Json& state) {
    if (!is_true(member_or_null(state, "preview_only"))) return false;
    const auto status = as_text(member_or_null(state, "status"));
    return status && (*status == "archived" || *status == "closed");
}

}  // namespace

// A ban sets removed as well as banned, so banned has to be tested first or a banned participant
// would come out as 1 and could rejoin.
int participant_exclusion(const Json& participant) {
    if (is_true(member_or_null(participant, "banned"))) return 2;
    if (is_true(member_or_null(participant, "removed"))) return 1;
    return 0;
}

std::string upsert_participant(Json& state, const JoinRequest& request, std::string_view display_name) {
    switch (request.mode) {
    case UpsertMode::Owner:
        return store_owner_record(state, role_text(request.role), request.identity_id, display_name);
    case UpsertMode::New: {
        std::string id = new_prefixed_id("participant");
        Json record = Json::object();
        record["id"] = id;
        record["identity_id"] = request.identity_id;
        record["display_name"] = sanitise_display_name(display_name);
        record["role"] = std::string(role_text(request.role));
        record["capabilities"] = Json::array();
        record["connected"] = true;
        record["ready"] = false;
        // Copies the active scene into the record. From then on the participant's own scene_id
        // counts, and a later change of active_scene_id does not move them by itself.
        record["scene_id"] = member_or_null(state, "active_scene_id");
        writable_object_member(state, "participants")[id] = std::move(record);
        // The record was stored with an empty list; this fills in what the role brings. Both this
        // and the renewal below look in the state, so the record must be stored first.
        normalize_participant_capabilities(state);
        renew_motion_target(state, id, DropRenderRefs::Yes);
        recompute_voice_channels(state);
        increment_counter(state, "state_revision");
        return id;
    }
    case UpsertMode::Existing: {
        const std::string& id = request.participant_id;
        // Only a record that exists is refreshed; a rejoin never makes one.
        Json* participants = find_member(state, "participants");
        Json* found = participants ? find_member(*participants, id) : nullptr;
        if (found == nullptr || !found->is_object()) return id;
        // Drops the playback and render refs left from the earlier stay. The renewal sets members
        // inside the record without replacing it, so found still points to it.
        renew_motion_target(state, id, DropRenderRefs::Yes);
        Json& record = *found;
        // The role in the request is not used here: a participant who left as a player and asks to
        // rejoin as gm does not become one.
        record["connected"] = true;
        record["removed"] = false;
        record["display_name"] = sanitise_display_name(display_name);
        record = participant_view(record);
        recompute_voice_channels(state);
        increment_counter(state, "state_revision");
        return id;
    }
    }
    return request.participant_id;
}

std::string upsert_participant(Json& state, std::string_view role, std::string_view identity_id,
                               std::string_view display_name) {
    return store_owner_record(state, role, identity_id, display_name);
}

// The requested role must be valid even for a returning identity, although it takes effect only
// for a new record.
std::expected<Json, DomainError> join_participant(Json& state, std::string_view identity_id,
                                                  std::string_view display_name, std::string_view role) {
    const auto code = join_role(role);
    if (!code) return std::unexpected(domain_error("invalid_role", "不正な参加役割です"));
    const Json& participants = member_or_null(state, "participants");
    if (!state.is_object() || !(participants.is_object() || participants.is_null())) {
        return std::unexpected(domain_error("INVALID_SESSION", "セッションの状態が不正です"));
    }
    // Reopening and normalising change neither the status test below (for
    // the sessions that pass it) nor any exclusion, so everything is decided
    // first and the state is written only once the join is admitted.
    if (closed_after_reopening(state)) {
        return std::unexpected(domain_error("SESSION_CLOSED", "セッションは閉鎖されています"));
    }
    const Json no_participants = Json::object();
    // Both choices are named objects, so records is a plain reference and copies nothing. It may
    // lead into the state, and is not read again once the writes begin.
    const Json& records = participants.is_object() ? participants : no_participants;
    JoinRequest request{UpsertMode::New, *code, std::string(identity_id), {}};
    bool counts_against_quota = true;
    for (auto it = records.begin(); it != records.end(); ++it) {
        // The first record with this identity decides, and the search ends there.
        if (as_text(member_or_null(*it, "identity_id")) != std::optional<std::string_view>(identity_id)) continue;
        if (participant_exclusion(*it) == 2) {
            return std::unexpected(domain_error("BANNED", "このセッションには参加できません"));
        }
        request.mode = UpsertMode::Existing;
        request.participant_id = it.key();
        // Someone still admitted already has a place and rejoins even when the session is full.
        // With a limit of 4 and 4 admitted, a reconnecting participant gets in, while a removed
        // one needs a free place and is refused.
        counts_against_quota = participant_exclusion(*it) == 1;
        break;
    }
    // The joiner is not in the count yet, so reaching the limit already refuses: with a limit of
    // 4, a count of 3 admits the fourth.
    if (counts_against_quota && admitted_count(records) >= participant_limit(state)) {
        return std::unexpected(domain_error("quota_exceeded", "セッションの参加枠が満員です"));
    }
    reopen_session_status(state);
    normalize_participant_capabilities(state);
    const std::string id = upsert_participant(state, request, display_name);
    // Read again by id, since the record was written after the lookups above. The caller gets its
    // own copy, and changing it does not change the state.
    return member_or_null(member_or_null(state, "participants"), id);
}

}  // namespace corvalen::domain
