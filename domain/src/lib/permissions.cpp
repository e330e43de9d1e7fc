/*
 * Answers who may act in a session and which commands its status admits. A caller's identity leads
 * through find_participant to a participant record, whose role the require functions test.
 * Separately, command_group sorts a command type into a group, and operation_allowed_in_status
 * weighs that group against the status. The checks only read the state; reopen_session_status
 * alone changes it.
 */
#include "corvalen/domain/permissions.h"

#include <array>
#include <span>

#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

bool has_role(const Json& participant, std::string_view role) {
    const auto text = as_text(member_or_null(participant, "role"));
    return text && *text == role;
}

bool excluded(const Json& participant) {
    return is_true(member_or_null(participant, "removed")) ||
           is_true(member_or_null(participant, "banned"));
}

// The listed prefixes end in a dot, so "chat." matches "chat.send" but not "chatter.send".
bool has_any_prefix(std::string_view type, std::span<const std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (type.starts_with(prefix)) return true;
    }
    return false;
}

bool is_one_of(std::string_view type, std::span<const std::string_view> types) {
    for (std::string_view candidate : types) {
        if (type == candidate) return true;
    }
    return false;
}

// Commands that stay possible whatever the status, so that nobody is
// trapped in a session they cannot leave.
constexpr std::array<std::string_view, 5> kAlwaysAdmitted = {
    "participant.leave", "participant.block", "character.release", "preferences.update",
    "motion.stop",
};
// Membership commands, refused only once the session is archived.
constexpr std::array<std::string_view, 5> kMembership = {
    "participant.ban", "member.set_role", "participant.kick", "participant.ready",
    "participant.update",
};
// Commands that also run in a paused session.
constexpr std::array<std::string_view, 5> kPausablePrefixes = {
    "edit.", "chat.", "lease.", "channel.", "voice.",
};
// Matched whole, unlike the prefixes above, so a related command such as another "session." type
// is not let in by these.
constexpr std::array<std::string_view, 5> kPausable = {
    "avatar.set", "session.settings", "character.possess", "character.avatar.stow",
    "character.avatar.place",
};

// Groups run from the least to the most restricted: admitted in any status, in any but archived,
// in open or paused, and in open alone.
enum class CommandGroup { AlwaysAdmitted, Membership, Pausable, OpenOnly };

CommandGroup command_group(std::string_view type) {
    if (is_one_of(type, kAlwaysAdmitted)) return CommandGroup::AlwaysAdmitted;
    if (is_one_of(type, kMembership)) return CommandGroup::Membership;
    if (has_any_prefix(type, kPausablePrefixes) || is_one_of(type, kPausable)) {
        return CommandGroup::Pausable;
    }
    // A type on no list lands here, so a new command is refused outside an open session until it
    // is added to one.
    return CommandGroup::OpenOnly;
}

}  // namespace

// Removed and banned records are skipped rather than ending the search, so another record of the
// same identity can still match. The pointer leads into the state and must not be used after the
// participants are changed.
std::expected<const Json*, DomainError> find_participant(const Json& state,
                                                         std::string_view identity_id) {
    const Json* participants = find_member(state, "participants");
    if (participants && participants->is_object()) {
        for (const auto& [key, participant] : participants->items()) {
            const auto identity = as_text(member_or_null(participant, "identity_id"));
            if (identity && *identity == identity_id && !excluded(participant)) return &participant;
        }
    }
    return std::unexpected(DomainError{"not_member", "このセッションへの参加が必要です"});
}

bool is_gm_participant(const Json& participant) { return has_role(participant, "gm"); }

// The code passed as FORBIDDEN reaches the caller as "not_authorized", through domain_error.
std::expected<void, DomainError> require_gm(const Json& participant) {
    if (has_role(participant, "gm")) return {};
    return std::unexpected(domain_error("FORBIDDEN", "GM権限が必要です"));
}

std::expected<void, DomainError> require_authoring_edit(const Json& participant) {
    if (has_role(participant, "gm")) return {};
    return std::unexpected(domain_error("FORBIDDEN", "制作編集権限が必要です"));
}

// Admits the roles "gm" and "pl"; any other role, or a missing one, is refused as an onlooker.
std::expected<void, DomainError> require_state_change(const Json& participant) {
    if (has_role(participant, "gm") || has_role(participant, "pl")) return {};
    return std::unexpected(domain_error("FORBIDDEN", "観戦者は状態変更できません"));
}

// Missing, non-text and unknown statuses all become Other, which admits less than Paused does.
SessionStatus session_status(const Json& state) {
    const auto status = as_text(member_or_null(state, "status"));
    if (!status) return SessionStatus::Other;
    if (*status == "open") return SessionStatus::Open;
    if (*status == "paused") return SessionStatus::Paused;
    if (*status == "archived") return SessionStatus::Archived;
    return SessionStatus::Other;
}

std::expected<AdmittedOperation, StatusRefusal> operation_allowed_in_status(
    SessionStatus status, std::string_view command_type, std::string_view operation_id) {
    const AdmittedOperation admitted{operation_id, command_type};
    const CommandGroup group = command_group(command_type);
    // This test must come before the archived one, or nobody could leave an archived session.
    if (group == CommandGroup::AlwaysAdmitted || status == SessionStatus::Open) return admitted;
    if (status == SessionStatus::Archived) return std::unexpected(StatusRefusal::ArchivedSession);
    // Only Paused and Other get this far. "participant.kick" passes in both, "chat.send" only in
    // Paused, and an unlisted type in neither.
    switch (group) {
    case CommandGroup::Membership:
        return admitted;
    case CommandGroup::Pausable:
        if (status == SessionStatus::Paused) return admitted;
        return std::unexpected(StatusRefusal::NotOpen);
    default:
        return std::unexpected(StatusRefusal::NotOpen);
    }
}

// Returns whether the state was changed, be it by dropping checkpoints or by the new status.
bool reopen_session_status(Json& state) {
    if (!state.is_object()) return false;
    bool changed = state.erase("checkpoints") > 0;
    // Checkpoints are already gone by now, so a preview loses them too but keeps its status.
    if (is_true(member_or_null(state, "preview_only"))) return changed;
    const auto status = as_text(member_or_null(state, "status"));
    if (status && (*status == "archived" || *status == "closed")) {
        // The session comes back paused, not open, so open-only commands stay refused until the
        // status changes again. The status view read above points into the text replaced here and
        // must not be used afterwards.
        state["status"] = "paused";
        changed = true;
    }
    return changed;
}

}  // namespace corvalen::domain
