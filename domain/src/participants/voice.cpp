/*
 * Keeps the voice groups of a session and tells which channel a participant is on. The member
 * lists under voice_channels are the source; the voice_channel field in each participant record is
 * derived from them by the recompute, which has to follow a change to the lists. The lookups read
 * the lists and the mode directly, not that field. A command makes its checks before its first
 * edit, so a refused one leaves the state as it was.
 */
#include "corvalen/domain/voice.h"

#include <set>
#include <vector>

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_scene.h"
#include "corvalen/domain/permissions.h"

namespace corvalen::domain {
namespace {

// Serves both as a mode and as a channel id, the one written for participants in no group.
constexpr std::string_view kProximity = "proximity";

// Used for an unknown id and for an entry that is no group, so the two look alike to the sender.
DomainError channel_not_found() { return domain_error("NOT_FOUND", "通話グループがありません"); }

bool is_group_channel(const Json& channel) {
    return as_text(member_or_null(channel, "kind")) == std::optional<std::string_view>("group");
}

// The checked member list of a channel command, in the given order.
std::expected<std::vector<Json>, DomainError> checked_members(const Json& state, const Json& members) {
    // An absent list arrives as null and is refused, while an empty array passes: a group may have
    // no members.
    if (!members.is_array() || members.size() > kMaxVoiceChannelMembers) {
        return std::unexpected(
            domain_error("INVALID_PARTICIPANTS", "通話グループの参加者は64人以内で指定してください"));
    }
    std::set<std::string_view> seen;
    for (const Json& member : members) {
        const auto id = as_text(member);
        if (!id) return std::unexpected(domain_error("INVALID_PARTICIPANTS", "参加者IDが不正です"));
        // For p1, p1 the second insert reports false and the whole list is refused, rather than
        // the repeat being dropped.
        if (!find_active_participant(state, *id) || !seen.insert(*id).second) {
            return std::unexpected(
                domain_error("INVALID_PARTICIPANTS", "参加者が重複しているか通話を利用できない状態です"));
        }
    }
    return members.get_ref<const Json::array_t&>();
}

}  // namespace

// Stricter than reading: voice_mode_of takes an unknown or missing mode as off, this refuses it.
std::expected<void, DomainError> check_voice_mode(const Json& value) {
    const auto text = as_text(value);
    if (text && (*text == "off" || *text == kProximity || *text == "group")) return {};
    return std::unexpected(domain_error("INVALID_VALUE", "通話はOFF・距離通話・グループ通話から選択してください"));
}

namespace {

VoiceMode voice_mode_of(const Json& settings) {
    const auto text = as_text(member_or_null(settings, "voice_mode"));
    if (text == std::optional<std::string_view>(kProximity)) return VoiceMode::Proximity;
    if (text == std::optional<std::string_view>("group")) return VoiceMode::Group;
    return VoiceMode::Off;
}

}  // namespace

VoiceMode read_voice_mode(const Json& state) { return voice_mode_of(member_or_null(state, "settings")); }

VoiceMode read_voice_mode(const BeforeOperation& before) { return voice_mode_of(member_or_null(before, "settings")); }

// Active means present and neither removed nor banned; being connected is not asked. The returned
// view is the key stored in the state, so it lasts only as long as that entry.
std::optional<std::string_view> find_active_participant(const Json& state, std::string_view participant_id) {
    if (participant_id.empty()) return std::nullopt;
    const Json* participants = find_member(state, "participants");
    if (participants == nullptr || !participants->is_object()) return std::nullopt;
    const auto it = participants->find(participant_id);
    if (it == participants->end() || !it->is_object()) return std::nullopt;
    if (is_true(member_or_null(*it, "removed")) || is_true(member_or_null(*it, "banned"))) return std::nullopt;
    return std::string_view(it.key());
}

std::optional<std::string_view> participant_voice_group(const Json& state, std::string_view participant_id) {
    const Json* channels = find_member(state, "voice_channels");
    if (channels == nullptr || !channels->is_object()) return std::nullopt;
    for (auto it = channels->begin(); it != channels->end(); ++it) {
        if (!is_group_channel(*it)) continue;
        const Json& members = member_or_null(*it, "participant_ids");
        if (!members.is_array()) continue;
        for (const Json& member : members) {
            if (as_text(member) != std::optional<std::string_view>(participant_id)) continue;
            // The first group that lists the participant settles the answer. If its key is
            // unusable the search ends with none, and later groups are not tried.
            if (it.key().empty() || it.key() == kProximity) return std::nullopt;
            return std::string_view(it.key());
        }
    }
    return std::nullopt;
}

// The mode is applied here, on reading. In group mode a participant without a group gets no
// channel, although the stored voice_channel field says proximity.
std::optional<std::string_view> participant_voice_channel(const Json& state, std::string_view participant_id) {
    if (!find_active_participant(state, participant_id)) return std::nullopt;
    switch (read_voice_mode(state)) {
    case VoiceMode::Off: return std::nullopt;
    case VoiceMode::Proximity: return kProximity;
    case VoiceMode::Group: return participant_voice_group(state, participant_id);
    }
    // Reached only by a value outside the three enumerators.
    return std::nullopt;
}

// Any command type other than create and close is handled as an update.
std::expected<Json, DomainError> apply_voice_channel_command(Json& state, const Json& actor,
                                                             std::string_view command_type, const Json& payload) {
    if (!is_gm_participant(actor)) return std::unexpected(domain_error("FORBIDDEN", "GM権限が必要です"));
    const Json& channels = member_or_null(state, "voice_channels");
    const bool create = command_type == "voice.channel.create";
    std::string channel_id;
    const Json* existing = nullptr;
    if (create) {
        if (channels.is_object() && channels.size() >= kMaxVoiceChannels) {
            return std::unexpected(domain_error("LIMIT_EXCEEDED", "通話グループ数の上限です"));
        }
        channel_id = new_prefixed_id("voice");
    } else {
        const auto id = required_string_field(payload, "channel_id");
        if (!id) return std::unexpected(id.error());
        existing = find_member(channels, *id);
        if (existing == nullptr || !is_group_channel(*existing)) return std::unexpected(channel_not_found());
        channel_id = std::string(*id);
        if (command_type == "voice.channel.close") {
            // Looked up again because channels is read-only. The entry found above proves the
            // member exists, so the pointer is not tested.
            find_member(state, "voice_channels")->erase(channel_id);
            recompute_voice_channels(state);
            return Json::object({{"closed", true}});
        }
        // Presence is what counts: a null name gets past this test and is refused as a name below.
        if (find_member(payload, "name") == nullptr && find_member(payload, "participant_ids") == nullptr) {
            return std::unexpected(domain_error("INVALID_VALUE", "名前または参加者を指定してください"));
        }
    }
    const Json* name_value = find_member(payload, "name");
    if (name_value == nullptr && existing != nullptr) name_value = find_member(*existing, "name");
    const auto name_text = name_value ? as_text(*name_value) : std::nullopt;
    const auto name = name_text ? normalise_channel_name(*name_text) : std::nullopt;
    if (!name) {
        return std::unexpected(
            domain_error("INVALID_VALUE", "通話グループ名は制御文字を含まない1〜80文字で指定してください"));
    }
    const Json* members_value = find_member(payload, "participant_ids");
    // A kept list is checked again like a new one, so a plain rename relies on the recompute
    // having dropped members who are no longer active.
    if (members_value == nullptr && existing != nullptr) members_value = find_member(*existing, "participant_ids");
    auto members = checked_members(state, members_value ? *members_value : Json());
    if (!members) return std::unexpected(members.error());
    // A new channel belongs to its creator, and an update keeps the owner whoever sends it. Copied
    // now, because the writes below alter the object existing points into.
    Json owner = create ? member_or_null(actor, "id") : member_or_null(*existing, "owner");

    Json& stored = writable_object_member(state, "voice_channels");
    // Without this step a move could be undone: if p1 goes from group a to b and stays listed in
    // a, the recompute keeps p1 in whichever comes first. The members must not be moved from until
    // this loop is done.
    for (Json& channel : stored) {
        // An entry of another kind lists nobody; the recompute drops it.
        if (Json* ids = find_member(channel, "participant_ids")) remove_listed_values(*ids, *members);
    }
    Json channel = Json::object();
    channel["id"] = channel_id;
    channel["name"] = std::move(*name);
    channel["kind"] = "group";
    channel["participant_ids"] = Json(std::move(*members));
    channel["owner"] = std::move(owner);
    // Replaces the whole entry, so an update keeps only the five fields set above.
    stored[channel_id] = std::move(channel);
    recompute_voice_channels(state);
    return Json::object({{"channel_id", std::move(channel_id)}});
}

// Removes every match, repeats included; a value that is no array is left as it is.
void remove_listed_values(Json& array, std::span<const Json> values) {
    if (!array.is_array() || values.empty()) return;
    auto& elements = array.get_ref<Json::array_t&>();
    std::erase_if(elements, [&](const Json& element) {
        for (const Json& value : values) {
            if (json_equal(element, value)) return true;
        }
        return false;
    });
}

bool non_group_channel(const Json& channel) { return !is_group_channel(channel); }

// Not a plain test: a true answer also records the assignment, so asking twice about the same
// member gives false the second time.
bool unassigned_active_participant_id(const Json& state, VoiceAssignment& assigned, std::string_view channel_id,
                                      const Json& member) {
    const auto id = as_text(member);
    if (!id || !find_active_participant(state, *id) || assigned.contains(*id)) return false;
    assigned.emplace(std::string(*id), std::string(channel_id));
    return true;
}

// Drops entries that are no groups, then prunes the member lists, then writes the derived fields.
// Running it again on its own result changes nothing.
void recompute_voice_channels(Json& state) {
    if (!state.is_object()) return;
    // Worked on in place: the result equals rebuilding from a copy, and
    // this runs on every admitted operation.
    Json& channels = state["voice_channels"];
    if (!channels.is_object()) channels = Json::object();
    for (auto it = channels.begin(); it != channels.end();) {
        it = non_group_channel(*it) ? channels.erase(it) : std::next(it);
    }
    VoiceAssignment assigned;
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        // A missing list is created as null by this access and then becomes an empty array.
        Json& members = (*it)["participant_ids"];
        if (!members.is_array()) {
            members = Json::array();
            continue;
        }
        auto& elements = members.get_ref<Json::array_t&>();
        // Members are tested in order, and assigned is shared across channels: with p1 in both a
        // and b, the group visited first keeps p1 and the other loses it.
        std::erase_if(elements, [&](const Json& member) {
            return !unassigned_active_participant_id(state, assigned, it.key(), member);
        });
    }
    // Writes the mode back in its normal form, so an unknown or missing value is stored as off.
    writable_object_member(state, "settings")["voice_mode"] = protocol::write_voice_mode(read_voice_mode(state));
    Json* participants = find_member(state, "participants");
    if (participants == nullptr || !participants->is_object()) return;
    for (auto it = participants->begin(); it != participants->end(); ++it) {
        if (!it->is_object()) continue;
        // Participants without an assignment get proximity whatever the mode is, removed and
        // banned ones included.
        const auto channel = assigned.find(it.key());
        (*it)["voice_channel"] = channel == assigned.end() ? std::string(kProximity) : channel->second;
    }
}

}  // namespace corvalen::domain
