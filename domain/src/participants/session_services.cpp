// FIXME: stand-ins until the participant services land: the effective
// avatar ignores possession, the possessed character is never shown to
// others, and voice channels are not recomputed. Each body becomes a call
// of the service of the same name.
#include "participants/session_services.h"

#include "corvalen/domain/lookup.h"

namespace corvalen::domain::session_services {

PresenceFlags read_participant_presence_flags(const Json& participant) {
    PresenceFlags flags;
    flags.is_object = participant.is_object();
    flags.connected = is_true(member_or_null(participant, "connected"));
    flags.ready = is_true(member_or_null(participant, "ready"));
    flags.removed = is_true(member_or_null(participant, "removed"));
    flags.banned = is_true(member_or_null(participant, "banned"));
    flags.pending_teleport = member_or_null(participant, "pending_teleport").is_object();
    return flags;
}

std::string participant_motion_target(const Json& participant) {
    auto target = as_text(member_or_null(participant, "motion_target_generation"));
    if (!target) target = as_text(member_or_null(participant, "id"));
    std::string text(target.value_or(std::string_view()));
    text += ':';
    text += as_text(member_or_null(participant, "presence_generation")).value_or(std::string_view());
    return text;
}

Json effective_avatar_value(const Json&, const Json& participant) { return member_or_null(participant, "avatar"); }

Json project_effective_avatar(const Json&, const Json&, const Json&) { return Json(); }

protocol::VoiceMode read_voice_mode(const Json& state) {
    const auto mode = as_text(member_or_null(member_or_null(state, "settings"), "voice_mode"));
    if (mode == "proximity") return protocol::VoiceMode::Proximity;
    if (mode == "group") return protocol::VoiceMode::Group;
    return protocol::VoiceMode::Off;
}

void recompute_voice_channels(Json&) {}

}  // namespace corvalen::domain::session_services
