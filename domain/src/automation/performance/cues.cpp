// Performance cues: who receives a new effect cue, how the recipients of an
// earlier cue follow the participants across a group, who arrived, and the
// retention a cue is written with.
#include <algorithm>
#include <utility>

#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/retained_playback.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/performance.h"
#include "corvalen/domain/resource_visibility.h"
#include "lib/saturating.h"

namespace corvalen::domain {
namespace {

// Recipients map a participant id to a scene, with null standing for no scene; for_each_kept
// relies on that form when it compares.
Json scene_or_null(std::optional<std::string_view> scene) { return scene ? Json(*scene) : Json(); }

// An absent or non-boolean flag matches neither true nor false, so is_live_participant treats a
// record without flags as live.
bool flag_is(const Json& record, std::string_view key, bool value) {
    const Json& flag = member_or_null(record, key);
    return flag.is_boolean() && flag.get<bool>() == value;
}

// Both gates must pass: the access rules of the effect itself and the visibility of the message it
// came from.
bool effect_visible_to(const Json& state, const Json& effect, const Json& participant) {
    return resource_visible_to(state, "effects", effect, participant) &&
           source_message_visible(state, effect, participant);
}

// The members of an effect that effect_visible_to reads besides its `id`,
// which only names its access list entry: an effect without them is seen
// by a viewer exactly when an empty one is, unless an access list is in
// use.
bool names_no_visibility_members(const Json& effect) {
    return find_member(effect, "owner") == nullptr && find_member(effect, "audience") == nullptr &&
           find_member(effect, "source_message_id") == nullptr;
}

// Runs `visit` on every live participant of the state, in key order.
template <typename Visit>
void for_each_live_participant(const Json& state, Visit&& visit) {
    const Json& participants = member_or_null(state, "participants");
    if (!participants.is_object()) return;
    for (const auto& [id, participant] : participants.items()) {
        if (is_live_participant(participant)) visit(id, participant);
    }
}

}  // namespace

// A cue may be left with an empty recipients object; retention_expired then reports it as expired.
void remove_cue_recipient(Json& state, std::string_view participant_id) {
    Json* cues = find_member(state, "performance_cues");
    if (cues == nullptr || !cues->is_array()) return;
    for (Json& cue : *cues) {
        if (Json* recipients = find_member(cue, "recipients"); recipients && recipients->is_object()) {
            if (auto it = recipients->find(participant_id); it != recipients->end()) recipients->erase(it);
        }
    }
}

// Builds the part common to effect and arrival cues. The caller adds the effect or arrivals and
// then applies the retention.
Json new_performance_cue(const PerformanceGroup& group, const Json& state, std::string_view timeline_key,
                         std::size_t step_index, Json recipients) {
    Json cue = Json::object();
    // Stamping the epoch lets retention_expired drop the cue as soon as state_epoch changes.
    cue["epoch"] = member_or_null(state, "state_epoch");
    cue["timeline_id"] = timeline_key;
    cue["run_id"] = group.run_id;
    cue["at_ms"] = group.at_ms;
    cue["step_index"] = static_cast<std::uint64_t>(step_index);
    cue["recipients"] = std::move(recipients);
    return cue;
}

// During a hold the length is stored instead of an end time, because the moment of release is not
// known yet; advance_performance_clock converts it.
void apply_cue_retention(Json& cue, std::int64_t retention_ms, std::int64_t now, PerformanceHold hold) {
    if (hold == PerformanceHold::Yes) {
        cue["retain_ms"] = retention_ms;
        cue["expires_at"] = nullptr;
    } else {
        cue["expires_at"] = detail::saturating_add(now, retention_ms);
    }
}

bool is_live_participant(const Json& participant) {
    return !flag_is(participant, "connected", false) && !flag_is(participant, "removed", true) &&
           !flag_is(participant, "banned", true);
}

// Lists the live participants whose scene differs from the one before the operation, or who got a
// new teleport. The result maps their id to the scene and teleport id.
Json collect_arrivals(const Json& state, const BeforeOperation& before) {
    Json arrivals = Json::object();
    const Json& earlier = member_or_null(before, "participants");
    const Json empty = Json::object();
    for_each_live_participant(state, [&](const std::string& id, const Json& participant) {
        const Json* record = find_member(earlier, id);
        // Someone without an earlier record is compared with an empty one, so the lookups below
        // need no separate case.
        const Json& previous = record != nullptr ? *record : empty;
        const auto scene_now = participant_scene_id(state, participant);
        const auto scene_before = participant_scene_id(before, previous);
        const Json* teleport_now = find_member(member_or_null(participant, "pending_teleport"), "event_id");
        bool arrived = scene_now != scene_before;
        // A teleport may lead back to the same scene. With scene s1 before and after, but event_id
        // changing from e1 to e2, the participant still counts as arrived.
        if (!arrived && teleport_now != nullptr && teleport_now->is_string()) {
            arrived = !json_equal(*teleport_now, member_or_null(member_or_null(previous, "pending_teleport"), "event_id"));
        }
        if (!arrived) return;
        Json arrival = Json::object();
        arrival["scene_id"] = scene_or_null(scene_now);
        arrival["teleport_id"] = teleport_now != nullptr ? *teleport_now : Json();
        arrivals[id] = std::move(arrival);
    });
    return arrivals;
}

// Pairs the projected effect with the live participants who may see it, each mapped to their
// current scene.
EffectCueRecipients effect_cue_recipients(const Json& state, const Json& effect) {
    EffectCueRecipients result{project_playback_entry(effect), Json::object()};
    const auto effect_scene = as_text(member_or_null(effect, "scene_id"));
    for_each_live_participant(state, [&](const std::string& id, const Json& participant) {
        const auto scene = participant_scene_id(state, participant);
        // An effect without a scene_id is not limited by scene and reaches viewers wherever they
        // are.
        if (effect_scene && scene != effect_scene) return;
        if (!effect_visible_to(state, effect, participant)) return;
        result.recipients[id] = scene_or_null(scene);
    });
    // These members are put back after the projection because a later group checks visibility
    // again on the effect stored in the cue; without them a restricted effect would look open to
    // everybody.
    for (std::string_view key : {"audience", "owner", "source_message_id"}) {
        if (const Json* value = find_member(effect, key)) result.view[std::string(key)] = *value;
    }
    return result;
}

// Works out once per participant what does not depend on the cue, so that carrying many cues stays
// cheap. The candidates point into the state's participants, which must outlive the carrier and
// stay unchanged while it is used.
CueRecipientCarrier::CueRecipientCarrier(const BeforeOperation& before, const Json& state)
    : state_(state), open_effects_(!resource_acl_in_use(state)) {
    static const Json kOpenEffect = Json::object();
    const Json& previous = member_or_null(before, "participants");
    for_each_live_participant(state, [&](const std::string& id, const Json& participant) {
        const Json* record = find_member(previous, id);
        // A participant unknown before the group cannot have received an earlier cue, so there is
        // nothing to carry.
        if (record == nullptr) return;
        const auto previous_id = as_text(member_or_null(*record, "id"));
        if (!previous_id) return;
        candidates_.push_back({&id, &participant, *previous_id, participant_scene_id(before, *record),
                               participant_scene_id(state, participant),
                               open_effects_ && effect_visible_to(state, kOpenEffect, participant)});
    });
}

// Calls visit(id, scene now) for every recipient the cue keeps, in key
// order: those it was sent to under the scene they were in before the
// group, and that may still see its effect.
template <typename Visit>
void CueRecipientCarrier::for_each_kept(const Json& earlier, Visit&& visit) const {
    const Json& recipients = member_or_null(earlier, "recipients");
    const Json* effect = find_member(earlier, "effect");
    // When no access list is in use and the effect names no visibility members, the answer
    // computed in the constructor holds for this effect too.
    const bool open = effect != nullptr && open_effects_ && names_no_visibility_members(*effect);
    for (const Candidate& candidate : candidates_) {
        const Json* recipient = find_member(recipients, candidate.previous_id);
        if (recipient == nullptr) continue;
        // The recorded scene must equal the one before the group. For a cue sent to p1 in s1, p1
        // is kept if they were in s1 before the group, even when they are in s2 now; had they been
        // in s3, they would be dropped. A null entry matches only a participant who had no scene.
        if (const auto wanted = as_text(*recipient)) {
            if (!candidate.scene_before || *candidate.scene_before != *wanted) continue;
        } else if (candidate.scene_before) {
            continue;
        }
        // A cue without an effect, such as an arrival cue, has no visibility to check.
        if (effect != nullptr &&
            !(open ? candidate.sees_open_effect : effect_visible_to(state_, *effect, *candidate.participant))) {
            continue;
        }
        visit(*candidate.id, candidate.scene_now);
    }
}

// The kept recipients are written with their present scene, which the next group will compare
// against in turn.
Json CueRecipientCarrier::carry(const Json& earlier) const {
    Json recipients = Json::object();
    for_each_kept(earlier, [&](const std::string& id, std::optional<std::string_view> scene) {
        recipients[id] = scene_or_null(scene);
    });
    return recipients;
}

// Rewrites the recipients only when they would differ, leaving an unchanged cue untouched.
void CueRecipientCarrier::carry_into(const Json& earlier, Json& cue) const {
    // The kept recipients come in key order, as the object holds them, so
    // one pass tells whether the cue has them already.
    const Json* held = find_member(cue, "recipients");
    bool same = held != nullptr && held->is_object();
    if (same) {
        const Json::object_t& current = held->get_ref<const Json::object_t&>();
        auto next = current.begin();
        for_each_kept(earlier, [&](const std::string& id, std::optional<std::string_view> scene) {
            // The visit cannot be stopped early, so after the first difference the remaining calls
            // do nothing.
            if (!same) return;
            same = next != current.end() && next->first == id &&
                   (scene ? as_text(next->second) == scene : next->second.is_null());
            if (same) ++next;
        });
        // Reaching the end matters as well: if the cue holds a and b but only a is kept, each
        // comparison succeeds while b is left over, and the list must be rewritten.
        if (same && next == current.end()) return;
    }
    cue["recipients"] = carry(earlier);
}

// One-off form; a caller with several cues should build a single carrier and reuse it.
Json carry_cue_recipients(const Json& earlier, const BeforeOperation& before, const Json& state) {
    return CueRecipientCarrier(before, state).carry(earlier);
}

// The step index alone is not unique: when a group holds nothing but effect.play steps, its
// arrival cue takes the index of the first of them. Whether there is an effect tells the two
// apart.
CueKey cue_key(const Json& cue) {
    return {as_unsigned(member_or_null(cue, "step_index")), member_or_null(cue, "effect").is_object()};
}

// The map points into the given list, which must stay alive and unmodified while it is used. If
// two cues share a key, the later one wins.
std::map<CueKey, const Json*> cues_of_run(const Json& cues, std::string_view run_id) {
    std::map<CueKey, const Json*> lookup;
    if (!cues.is_array()) return lookup;
    for (const Json& cue : cues) {
        if (as_text(member_or_null(cue, "run_id")) == run_id) lookup[cue_key(cue)] = &cue;
    }
    return lookup;
}

void retain_entries_with_recipients(std::vector<Json>& cues) {
    std::erase_if(cues, [](const Json& cue) {
        const Json& recipients = member_or_null(cue, "recipients");
        return !recipients.is_object() || recipients.empty();
    });
}

}  // namespace corvalen::domain
