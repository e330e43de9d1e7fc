/*
 * Renews the identity a participant's avatar motions are tied to whenever an operation changes a
 * fact they depend on. refresh_motion_targets compares the state with the view from before the
 * operation, collects the participants who differ, and then renews each one. A renewal writes a
 * new generation and erases the stored playback, while participant_motion_target gives the text by
 * which a playback is matched to the current generation.
 */
#include "corvalen/domain/motion_targets.h"

#include <utility>
#include <vector>

#include "corvalen/domain/effective_avatar.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"

namespace corvalen::domain {
namespace {

// A member that is missing on one side and null on the other counts as the same.
bool same_member(const Json& a, const Json& b, std::string_view key) {
    return json_equal(member_or_null(a, key), member_or_null(b, key));
}

// Looks at the one nested member, so other changes inside the outer object, such as further
// details of a pending teleport, do not renew the target.
bool same_nested(const Json& a, const Json& b, std::string_view key, std::string_view nested) {
    return json_equal(member_or_null(member_or_null(a, key), nested), member_or_null(member_or_null(b, key), nested));
}

void erase_entry(Json& state, std::string_view key, std::string_view participant_id) {
    Json* entries = find_member(state, key);
    if (entries == nullptr || !entries->is_object()) return;
    if (auto it = entries->find(participant_id); it != entries->end()) entries->erase(it);
}

// Whether the avatar of the character the participant (the same record in
// both states) possesses differs between them.
bool possessed_avatar_changed(const BeforeOperation& previous, const Json& current, const Json& participant) {
    // The caller has found the participant records and the active scene equal, so without a
    // possessed character there is nothing left that could differ.
    if (!as_text(member_or_null(member_or_null(participant, "possession"), "character_id"))) return false;
    return !json_equal(effective_avatar(previous, participant).value(), effective_avatar(current, participant).value());
}

}  // namespace

// The flags are given by position and must follow the field order of the struct. A pending
// teleport counts only when it is stored as an object.
ParticipantPresenceFlags read_participant_presence_flags(const Json& participant) {
    if (!participant.is_object()) return {};
    return {true,
            is_true(member_or_null(participant, "connected")),
            is_true(member_or_null(participant, "ready")),
            is_true(member_or_null(participant, "removed")),
            is_true(member_or_null(participant, "banned")),
            member_or_null(participant, "pending_teleport").is_object()};
}

// A participant whose target was never renewed falls back to its id. With id "p1" and presence
// generation "g3" the text is "p1:g3"; after a renewal the new generation takes the place of "p1".
// A presence generation that is not text leaves nothing after the colon.
std::string participant_motion_target(const Json& participant) {
    auto target = as_text(member_or_null(participant, "motion_target_generation"));
    if (!target) target = as_text(member_or_null(participant, "id"));
    std::string text(target.value_or(std::string_view()));
    text += ':';
    text += as_text(member_or_null(participant, "presence_generation")).value_or(std::string_view());
    return text;
}

void renew_motion_target(Json& state, std::string_view participant_id, DropRenderRefs drop) {
    Json* participants = find_member(state, "participants");
    Json* record = participants ? find_member(*participants, participant_id) : nullptr;
    if (record == nullptr || !record->is_object()) return;
    (*record)["motion_target_generation"] = new_prefixed_id("motion_target");
    (*record)["motion_intent_seq"] = std::uint64_t{0};
    // The erased playback was recorded under the old generation and could not match the new one.
    erase_entry(state, "avatar_motion_playbacks", participant_id);
    if (drop == DropRenderRefs::Yes) erase_entry(state, "avatar_motion_render_refs", participant_id);
}

bool motion_target_changed(const BeforeOperation& previous, const Json& current, std::string_view participant_id,
                           const Json& participant) {
    // A participant who was not there before the operation has a null old record, so a value in
    // one of the members below already counts as a change.
    const Json& old = member_or_null(member_or_null(previous, "participants"), participant_id);
    for (std::string_view key : {"avatar", "presence_generation", "connected", "ready", "removed", "banned"}) {
        if (!same_member(old, participant, key)) return true;
    }
    if (!same_nested(old, participant, "possession", "character_id")) return true;
    if (!same_nested(old, participant, "pending_teleport", "event_id")) return true;
    if (participant_scene_id(previous, old) != participant_scene_id(current, participant)) return true;
    // Catches an avatar that changed outside the participant's record, such as that of the
    // possessed character.
    return !json_equal(effective_avatar(previous, old).value(), effective_avatar(current, participant).value());
}

void refresh_motion_targets(const BeforeOperation& previous, Json& current) {
    const Json* participants = find_member(current, "participants");
    if (participants == nullptr || !participants->is_object()) return;
    // Most operations leave every participant's record and the active scene
    // as they were: then of the facts above only a possessed character's
    // avatar can have changed, and the others need not be read one by one.
    const bool records_kept =
        json_equal(member_or_null(previous, "participants"), *participants) &&
        json_equal(member_or_null(previous, "active_scene_id"), member_or_null(current, "active_scene_id"));
    // Changes are collected with copied ids before the first renewal, because renewing writes into
    // the participants being iterated and into the state being compared.
    std::vector<std::pair<std::string, DropRenderRefs>> renewed;
    for (auto it = participants->begin(); it != participants->end(); ++it) {
        const bool changed = records_kept ? possessed_avatar_changed(previous, current, *it)
                                          : motion_target_changed(previous, current, it.key(), *it);
        if (!changed) continue;
        const ParticipantPresenceFlags flags = read_participant_presence_flags(*it);
        // Losing ready alone does not make a participant gone: the playback is dropped, but the
        // render refs stay for a participant who is still connected and neither removed nor
        // banned.
        const bool gone = !flags.connected || flags.removed || flags.banned;
        renewed.emplace_back(it.key(), gone ? DropRenderRefs::Yes : DropRenderRefs::No);
    }
    for (const auto& [id, drop] : renewed) renew_motion_target(current, id, drop);
}

}  // namespace corvalen::domain
