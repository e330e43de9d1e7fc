/*
 * Derives capabilities from a participant's role and carries out member updates, removals and
 * bans. The stored capability list is a result of the role, except that a GM's source_editor entry
 * is read back and kept. update_member and remove_participant finish their checks before the first
 * write, so a refused command leaves the state untouched. After writing they bring leases, voice
 * channels and orphaned items into line with the new record.
 */
#include "corvalen/domain/participant_roles.h"

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/items.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_leases.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/voice.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kSourceEditor = "source_editor";

bool holds_text(const Json& list, std::string_view text) {
    if (!list.is_array()) return false;
    for (const Json& element : list) {
        if (as_text(element) == std::optional<std::string_view>(text)) return true;
    }
    return false;
}

// Gives null for a missing record and for one that is not an object, and the callers in this file
// then write nothing. The pointer leads into the state, so writes through it change the stored
// record.
Json* participant_record(Json& state, std::string_view participant_id) {
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, participant_id) : nullptr;
    return record != nullptr && record->is_object() ? record : nullptr;
}

Json participant_id_result(std::string_view participant_id) {
    return Json::object({{"participant_id", std::string(participant_id)}});
}

}  // namespace

// The match is exact, so "GM" or an unknown word reads as None, which brings no capabilities and
// no rights.
RoleCode role_code(const Json& participant) {
    const auto role = as_text(member_or_null(participant, "role"));
    if (!role) return RoleCode::None;
    if (*role == "gm") return RoleCode::Gm;
    if (*role == "pl") return RoleCode::Pl;
    if (*role == "spectator") return RoleCode::Spectator;
    return RoleCode::None;
}

std::string_view role_text(RoleCode role) {
    switch (role) {
    case RoleCode::Gm: return "gm";
    case RoleCode::Pl: return "pl";
    case RoleCode::Spectator: return "spectator";
    case RoleCode::None: break;
    }
    return "";
}

bool is_gm_or_player(const Json& participant) {
    const RoleCode role = role_code(participant);
    return role == RoleCode::Gm || role == RoleCode::Pl;
}

// has_source_editor needs the GM role as well as the stored entry: a player whose list still holds
// source_editor does not get it. With AskSourceEditor::No it is false whatever is stored.
ParticipantRoleClass classify_participant_role(const Json& participant, AskSourceEditor ask) {
    ParticipantRoleClass out;
    out.role = role_code(participant);
    out.has_source_editor = ask == AskSourceEditor::Yes && out.role == RoleCode::Gm &&
                            holds_text(member_or_null(participant, "capabilities"), kSourceEditor);
    return out;
}

namespace {

// The entries are pushed in a fixed order, so lists built for the same role and flag compare equal
// in role_capabilities.
Json default_capabilities(RoleCode role, bool has_source_editor) {
    Json list = Json::array();
    if (role != RoleCode::Gm) return list;
    list.push_back("session_editor");
    list.push_back("moderator");
    if (has_source_editor) list.push_back(kSourceEditor);
    return list;
}

}  // namespace

Json role_capability_list(const Json& participant) {
    const ParticipantRoleClass role = classify_participant_role(participant, AskSourceEditor::Yes);
    return default_capabilities(role.role, role.has_source_editor);
}

// An empty result means the stored list is already right, which lets callers take a value as the
// sign of a change. A spectator with no capabilities member still gets an empty array, because the
// absent member reads as null and differs from it.
std::optional<Json> role_capabilities(const Json& participant, bool has_source_editor, RoleCode role) {
    Json list = default_capabilities(role, has_source_editor);
    if (json_equal(list, member_or_null(participant, "capabilities"))) return std::nullopt;
    return list;
}

// Rebuilds the list of each record that is an object and reports whether one changed. A GM stored
// with just source_editor ends up with session_editor, moderator and source_editor; a second call
// then finds nothing to change.
bool normalize_participant_capabilities(Json& state) {
    Json* participants = find_member(state, "participants");
    if (participants == nullptr || !participants->is_object()) return false;
    IdSet changed;
    for (auto it = participants->begin(); it != participants->end(); ++it) {
        Json& record = it.value();
        if (!record.is_object()) continue;
        const ParticipantRoleClass role = classify_participant_role(record, AskSourceEditor::Yes);
        if (auto list = role_capabilities(record, role.has_source_editor, role.role)) {
            record["capabilities"] = std::move(*list);
            changed.insert(it.key());
        }
    }
    // A participant whose capabilities changed loses all leases held, whether rights were gained
    // or lost. The ids are gathered first so that the leases are scanned once.
    release_leases_held_by_any(state, changed);
    return !changed.empty();
}

// Answers from the role and not from the stored list, so a list that has not been normalised
// grants nothing extra. The exception is source_editor, which the role alone cannot tell. An
// unknown capability is refused.
bool participant_has_capability(const Json& participant, std::string_view capability) {
    const RoleCode role = role_code(participant);
    if (capability == "export") return role != RoleCode::None;
    if (capability == "moderator" || capability == "session_editor") return role == RoleCode::Gm;
    if (capability == kSourceEditor) {
        return classify_participant_role(participant, AskSourceEditor::Yes).has_source_editor;
    }
    return false;
}

// Ownership goes by identity and is independent of the role, so an owner may be a player or a
// spectator.
OwnerAndRole owner_and_role(const Json& state, const Json& participant) {
    return {json_equal(member_or_null(participant, "identity_id"), member_or_null(state, "owner")),
            role_code(participant)};
}

// Removed and banned participants are still found, since their records stay in the state. The
// result copies the id and role, so it goes on showing the role from before an update.
std::expected<MemberRef, DomainError> find_session_member(const Json& state, std::string_view participant_id) {
    const Json& record = member_or_null(member_or_null(state, "participants"), participant_id);
    if (record.is_null()) return std::unexpected(domain_error("NOT_FOUND", "参加者がありません"));
    const OwnerAndRole owner = owner_and_role(state, record);
    return MemberRef{std::string(participant_id), owner.role, owner.is_owner};
}

void set_participant_role(Json& state, const RoleAssignment& assignment) {
    Json* record = participant_record(state, assignment.participant_id);
    if (record == nullptr || assignment.role == RoleCode::None) return;
    (*record)["role"] = std::string(role_text(assignment.role));
    // assignment.changed was worked out against the role before this write; assigning the role
    // already held leaves the leases alone.
    if (assignment.changed) release_participant_leases(state, assignment.participant_id);
}

void set_participant_display_name(Json& state, std::string_view participant_id, const Json& value) {
    Json* record = participant_record(state, participant_id);
    if (record == nullptr) return;
    (*record)["display_name"] = sanitise_display_name(as_text(value));
}

// The closure holds its own copy of rules, so the seams stay usable after the caller's object is
// gone.
ModerationSeams default_moderation_seams(const DocumentRules& rules) {
    // An item the reclaim cannot restore stays stored and is reported; the
    // report is not the moderation's answer, so moderation never waits on
    // a broken item record.
    return ModerationSeams{[rules](Json& state) { (void)reclaim_orphaned_items(state, rules); }};
}

// The owner may update any member, others only themselves. A role in the payload further needs the
// actor to be the owner, so members who are not can change just their own display name.
std::expected<Json, DomainError> update_member(Json& state, const Json& actor, const Json& payload,
                                               const ModerationSeams& seams) {
    // The mere presence of the member is refused, even with an empty list, because capabilities
    // follow from the role.
    if (find_member(payload, "capabilities") != nullptr) {
        return std::unexpected(domain_error("invalid_command", "追加権限は指定できません。役割から決まります"));
    }
    const auto target_id = required_string_field(payload, "participant_id");
    if (!target_id) return std::unexpected(target_id.error());
    const auto target = find_session_member(state, *target_id);
    if (!target) return std::unexpected(target.error());
    const OwnerAndRole acting = owner_and_role(state, actor);
    if (!acting.is_owner) {
        const auto actor_id = required_string_field(actor, "id");
        if (!actor_id) return std::unexpected(actor_id.error());
        if (*actor_id != target->participant_id) {
            return std::unexpected(domain_error("FORBIDDEN", "参加者を更新できません"));
        }
    }
    std::optional<RoleAssignment> assignment;
    if (const Json* role = find_member(payload, "role")) {
        // The target's current role goes in so that the check can tell whether the assignment
        // changes anything. Nothing is written yet: a bad role also stops the display name in the
        // same payload.
        auto checked = check_role_assignment({target->participant_id, target->role, acting.is_owner}, *role);
        if (!checked) return std::unexpected(checked.error());
        assignment = std::move(*checked);
    }
    // Every refusal is behind us: from here on the update is written.
    if (assignment) set_participant_role(state, *assignment);
    if (const Json* name = find_member(payload, "display_name")) {
        set_participant_display_name(state, target->participant_id, *name);
    }
    // Has to follow the role write, since it reads the new role: a GM made a player ends with an
    // empty list, a player made GM gains session_editor and moderator.
    normalize_participant_capabilities(state);
    recompute_voice_channels(state);
    // The seam may be an empty function, and then stored items are left as they are.
    if (seams.reclaim_orphaned_items) seams.reclaim_orphaned_items(state);
    return participant_id_result(target->participant_id);
}

std::expected<Json, DomainError> remove_participant(Json& state, const Json& actor, const Json& payload,
                                                    Removal removal, const ModerationSeams& seams) {
    // The GM role decides here and ownership does not help: an owner with another role cannot
    // remove participants.
    if (owner_and_role(state, actor).role != RoleCode::Gm) {
        return std::unexpected(domain_error("FORBIDDEN", "管理権限が必要です"));
    }
    const auto target_id = required_string_field(payload, "participant_id");
    if (!target_id) return std::unexpected(target_id.error());
    const auto target = find_session_member(state, *target_id);
    if (!target) return std::unexpected(target.error());
    if (target->is_owner) return std::unexpected(domain_error("FORBIDDEN", "セッションの所有者は除外できません"));
    // The record is flagged and not deleted, so that join_participant can find it again by
    // identity. A removed participant may rejoin, which clears the flag; a banned one is refused
    // there.
    if (Json* record = participant_record(state, target->participant_id)) {
        (*record)["removed"] = true;
        (*record)["connected"] = false;
        if (removal == Removal::Ban) (*record)["banned"] = true;
    }
    // As the record stays in the state, its leases would stay held too unless they are released
    // here.
    release_participant_leases(state, target->participant_id);
    recompute_voice_channels(state);
    if (seams.reclaim_orphaned_items) seams.reclaim_orphaned_items(state);
    return participant_id_result(target->participant_id);
}

}  // namespace corvalen::domain
