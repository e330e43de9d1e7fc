/*
 * Raises the state's "voice_revision" counter when an operation changed something voice depends
 * on: the voice mode, the members of the group channels, or a participant's voice fields and
 * safety preferences. The comparisons are templates because the state before the operation comes
 * as a `BeforeOperation` while the state after it is plain JSON; both are read through
 * `member_or_null`. The two exported comparisons run the same templates on two plain states.
 */
#include "corvalen/domain/voice_revision.h"

#include <utility>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/voice.h"

namespace corvalen::domain {

namespace {

// Both `participant_voice_view` and the comparison of participants read this list, so a key added
// here widens the view and also makes its changes raise the revision.
constexpr std::string_view kVoiceViewKeys[] = {"role", "removed", "banned", "server_muted"};

// `State` is the state or the view of the state before an operation.
template <typename State>
std::vector<std::pair<std::string_view, const Json*>> group_channels(const State& state) {
    // The pairs point into the state's own channels, so the result must not outlive the state or a
    // change to its channels.
    std::vector<std::pair<std::string_view, const Json*>> channels;
    const Json& all = member_or_null(state, "voice_channels");
    if (!all.is_object()) return channels;
    for (const auto& [id, channel] : all.items())
        if (channel.is_object() && as_text(member_or_null(channel, "kind")) == "group") channels.emplace_back(id, &channel);
    return channels;
}

// The safety preferences of a participant's identity, out of the state's
// "preferences".
const Json& identity_safety_in(const Json& preferences, const Json& participant) {
    // Preferences are filed under the identity, not the participant id, so two participants of one
    // identity share the same safety record.
    const std::string_view identity = as_text(member_or_null(participant, "identity_id")).value_or(std::string_view());
    return member_or_null(member_or_null(preferences, identity), "safety");
}

const Json& identity_safety(const Json& state, const Json& participant) {
    return identity_safety_in(member_or_null(state, "preferences"), participant);
}

template <typename Left>
bool channels_equivalent(const Left& a, const Json& b) {
    const auto left = group_channels(a);
    const auto right = group_channels(b);
    // A channel that stops being a group leaves the list and so counts as a change: groups "a" and
    // "b" before and only "a" after give sizes 2 and 1.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].first != right[i].first) return false;
        // Nothing else in a channel is compared, so renaming a group leaves the revision alone.
        if (!json_equal(member_or_null(*left[i].second, "participant_ids"), member_or_null(*right[i].second, "participant_ids")))
            return false;
    }
    return true;
}

template <typename Left>
bool participants_equivalent(const Left& a, const Json& b) {
    const Json& left = member_or_null(a, "participants");
    const Json& right = member_or_null(b, "participants");
    const std::size_t left_size = left.is_object() ? left.size() : 0;
    const std::size_t right_size = right.is_object() ? right.size() : 0;
    // This test also guards the loop below, which checks only `l` against its end and would run
    // `r` past its own if the right map were shorter.
    if (left_size != right_size) return false;
    if (left_size == 0) return true;
    // Both maps are in ascending id order: compare them side by side,
    // without building the views.
    // This runs on every admitted operation: the state's members are looked
    // up once, not once a participant.
    const Json& left_preferences = member_or_null(a, "preferences");
    const Json& right_preferences = member_or_null(b, "preferences");
    auto l = left.begin();
    auto r = right.begin();
    for (; l != left.end(); ++l, ++r) {
        if (l.key() != r.key()) return false;
        for (std::string_view key : kVoiceViewKeys)
            if (!json_equal(member_or_null(*l, key), member_or_null(*r, key))) return false;
        if (!json_equal(identity_safety_in(left_preferences, *l), identity_safety_in(right_preferences, *r))) {
            return false;
        }
    }
    return true;
}

}  // namespace

Json participant_voice_view(const Json& state, std::string_view participant_id, const Json& participant) {
    // Keys the record lacks are written as null, so each view has the same six members.
    Json view{{"participant_id", std::string(participant_id)}};
    for (std::string_view key : kVoiceViewKeys) view[std::string(key)] = member_or_null(participant, key);
    view["safety"] = identity_safety(state, participant);
    return view;
}

bool voice_channels_equivalent(const Json& a, const Json& b) { return channels_equivalent(a, b); }

bool participants_voice_equivalent(const Json& a, const Json& b) { return participants_equivalent(a, b); }

void bump_voice_revision_on_change(const BeforeOperation& previous, Json& next) {
    // The cheap mode test comes first and the walk over all participants last; the first
    // difference found ends the work.
    const bool changed = read_voice_mode(previous) != read_voice_mode(next) ||
                         !channels_equivalent(previous, next) || !participants_equivalent(previous, next);
    if (changed) increment_counter(next, "voice_revision");
}

}  // namespace corvalen::domain
