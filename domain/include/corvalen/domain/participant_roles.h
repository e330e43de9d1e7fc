#pragma once
// Roles and capabilities of participants, member updates
// ("participant.update", "member.set_role") and removal
// ("participant.kick", "participant.ban").
//
// A participant's `capabilities` always equal its role's defaults:
// ["session_editor", "moderator"] for a GM, [] for everyone else, and
// "source_editor" after those two only on a GM that already holds it (the
// session owner as created). It is never granted again once lost.
//
// The session owner (the identity in the state's `owner`) alone manages
// roles and can never be removed. The GM test is is_gm_participant
// (permissions.h).

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "corvalen/domain/document_rules.h"
#include "corvalen/domain/error.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The role text ("gm", "pl", "spectator", exactly) as a RoleCode; anything
// else, or no text, is None.
RoleCode role_code(const Json& participant);

// The text of "gm", "pl" or "spectator"; "" for None.
std::string_view role_text(RoleCode role);

// Role "gm" or "pl".
bool is_gm_or_player(const Json& participant);

enum class AskSourceEditor : bool { No, Yes };

struct ParticipantRoleClass {
    RoleCode role = RoleCode::None;
    // Asked for, a GM, and its `capabilities` array holds "source_editor".
    bool has_source_editor = false;
};
ParticipantRoleClass classify_participant_role(const Json& participant, AskSourceEditor ask);

// The role's default capability list for this participant.
Json role_capability_list(const Json& participant);

// The default list for the role, when it differs (strictly) from the
// record's `capabilities` (a missing key counts as null); none when equal.
std::optional<Json> role_capabilities(const Json& participant, bool has_source_editor, RoleCode role);

// Brings every participant's `capabilities` to its defaults and drops the
// leases of every participant whose list changed. Returns whether any did.
bool normalize_participant_capabilities(Json& state);

// "export": gm, pl or spectator; "moderator" and "session_editor": gm;
// "source_editor": gm holding it; any other name: never.
bool participant_has_capability(const Json& participant, std::string_view capability);

struct OwnerAndRole {
    bool is_owner = false;
    RoleCode role = RoleCode::None;
};
// is_owner: the record's `identity_id` and the state's `owner` are equal
// JSON values (both absent counts as equal).
OwnerAndRole owner_and_role(const Json& state, const Json& participant);

// The target of a member command.
struct MemberRef {
    std::string participant_id;
    RoleCode role = RoleCode::None;
    bool is_owner = false;
};
// NOT_FOUND "参加者がありません" when `participants` holds nothing (or null)
// under the id. Named apart from lookup.h's find_member, which reads a key.
std::expected<MemberRef, DomainError> find_session_member(const Json& state, std::string_view participant_id);

// Writes the assignment's role; when it changed the role, the
// participant's leases go.
void set_participant_role(Json& state, const RoleAssignment& assignment);

// Writes sanitise_display_name of the value (a non-text as empty text).
void set_participant_display_name(Json& state, std::string_view participant_id, const Json& value);

// The step of moderation that belongs to the item rules: every item whose
// owner is missing, removed, banned or a spectator goes back to the world.
struct ModerationSeams {
    std::function<void(Json& state)> reclaim_orphaned_items;
};

// The item rules' reclaim for these document rules.
ModerationSeams default_moderation_seams(const DocumentRules& rules);

// "participant.update" / "member.set_role": {"participant_id": id}, or the
// first refusal. A payload naming "capabilities" is refused; a non-owner
// may change only its own display name; roles only the owner. Then the
// capabilities, voice channels and orphaned items are brought in line.
std::expected<Json, DomainError> update_member(Json& state, const Json& actor, const Json& payload,
                                               const ModerationSeams& seams);

enum class Removal : bool { Kick, Ban };

// "participant.kick" / "participant.ban" by a GM: the target (never the
// owner) is removed and disconnected, banned too for a ban, loses its
// leases and voice channels, and orphaned items return. Kicking a removed
// participant again succeeds. {"participant_id": id}.
std::expected<Json, DomainError> remove_participant(Json& state, const Json& actor, const Json& payload,
                                                    Removal removal, const ModerationSeams& seams);

}  // namespace corvalen::domain
