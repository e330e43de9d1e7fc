#include "chat/stand_ins.h"

#include "chat/chat_text.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain::chat_services {

bool sealed_post_visible(const Json& state, const Json& message, const Json& participant) {
    const Json& channel_member = member_or_null(message, "channel_id");
    const std::string channel_id =
        channel_member.is_string() ? channel_member.get<std::string>() : std::string("main");
    const Json& channels = member_or_null(state, "channels");
    if (!channels.is_object() || !channels.contains(channel_id)) return false;
    if (!resource_visible_to(state, "channel", channels[channel_id], participant)) return false;
    const Json& id = member_or_null(message, "id");
    if (!id.is_string()) return true;
    const Json& acl = member_or_null(member_or_null(state, "resource_acl"),
                                     resource_key("message", id.get_ref<const std::string&>()));
    if (acl.is_null()) return true;
    return audience_can_see(acl, participant, member_or_null(message, "owner"));
}

Json channel_audience(const Json& state, std::string_view channel_id) {
    const Json& channels = member_or_null(state, "channels");
    const Json& channel = member_or_null(channels, channel_id);
    const Json& acl =
        member_or_null(member_or_null(state, "resource_acl"), resource_key("channel", channel_id));
    if (audience_scope_kind(member_or_null(channel, "audience")) == AudienceScopeKind::All &&
        audience_scope_kind(acl) == AudienceScopeKind::All) {
        return default_audience();
    }
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const auto& participant : participants) {
            if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) continue;
            if (!resource_visible_to(state, "channel", channel, participant)) continue;
            ids.push_back(member_or_null(participant, "id"));
        }
    }
    return Json{{"scope", "participants"}, {"participant_ids", std::move(ids)}};
}

namespace {

std::string message_channel_id(const Json& message) {
    const Json& channel = member_or_null(message, "channel_id");
    return channel.is_string() ? channel.get<std::string>() : std::string("main");
}

bool all_like(const Json& audience) { return audience_scope_kind(audience) == AudienceScopeKind::All; }

const Json& message_acl(const Json& state, const Json& message) {
    static const Json kNone;
    const Json& id = member_or_null(message, "id");
    if (!id.is_string()) return kNone;
    return member_or_null(member_or_null(state, "resource_acl"),
                          resource_key("message", id.get_ref<const std::string&>()));
}

}  // namespace

bool message_visible_to(const Json& state, const Json& message, const Json& viewer) {
    const Json& channels = member_or_null(state, "channels");
    const std::string channel_id = message_channel_id(message);
    if (!channels.is_object() || !channels.contains(channel_id)) return false;
    if (!resource_visible_to(state, "channel", channels[channel_id], viewer)) return false;
    const Json& owner = member_or_null(message, "owner");
    const Json& visibility = member_or_null(message, "visibility");
    if (visibility.is_string() && visibility.get_ref<const std::string&>() == "sealed") {
        return !owner.is_null() && json_equal(owner, member_or_null(viewer, "identity_id"));
    }
    const Json& acl = message_acl(state, message);
    if (!acl.is_null() && !audience_can_see(acl, viewer, owner)) return false;
    return audience_can_see(member_or_null(message, "audience"), viewer, owner);
}

Json message_event_audience(const Json& state, const Json& message) {
    const std::string channel_id = message_channel_id(message);
    const Json& channel = member_or_null(member_or_null(state, "channels"), channel_id);
    const Json& channel_acl =
        member_or_null(member_or_null(state, "resource_acl"), resource_key("channel", channel_id));
    const Json& channel_audience_value = member_or_null(channel, "audience");
    const Json& message_audience = member_or_null(message, "audience");
    if (all_like(channel_acl)) {
        if (all_like(channel_audience_value)) return message_audience;
        if (all_like(message_audience)) return channel_audience_value;
        if (json_equal(channel_audience_value, message_audience)) return message_audience;
    }
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const auto& participant : participants) {
            if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) {
                continue;
            }
            if (!message_visible_to(state, message, participant)) continue;
            ids.push_back(member_or_null(participant, "id"));
        }
    }
    return Json{{"scope", "participants"}, {"participant_ids", std::move(ids)}};
}

std::expected<Json, DomainError> change_character_status(Json&, const Json&, const Json&, std::int64_t) {
    return std::unexpected(domain_error("UNKNOWN_COMMAND", "未対応のチャットコマンドです"));
}

void strip_stale_used_values(Json& message) {
    if (!message.is_object() || member_or_null(message, "kind") != "text") return;
    if (is_true(member_or_null(message, "deleted")) || message.contains("edited_at")) message.erase("used_values");
}

std::expected<void, DomainError> check_secret_roll_recipient(const Json& state, const Json& channel) {
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const auto& participant : participants) {
            if (is_true(member_or_null(participant, "removed")) || is_true(member_or_null(participant, "banned"))) {
                continue;
            }
            if (is_gm_participant(participant) && resource_visible_to(state, "channel", channel, participant)) {
                return {};
            }
        }
    }
    return std::unexpected(DomainError{"no_secret_recipient",
                                       "このタブを閲覧できるGMがいないため、秘密判定を実行できません"});
}

void add_poster_to_audience(Json& audience, const Json& participant) {
    if (!audience.is_object() || member_or_null(audience, "scope") != "participants") return;
    Json& ids = audience["participant_ids"];
    if (!ids.is_array()) return;
    const Json& id = member_or_null(participant, "id");
    for (const auto& existing : ids) {
        if (json_equal(existing, id)) return;
    }
    ids.push_back(id);
}

std::expected<Json, DomainError> apply_channel_command(Json&, const Json&, std::string_view, const Json&,
                                                       std::int64_t) {
    return std::unexpected(DomainError{"unknown_command", "未対応チャット操作です"});
}

}  // namespace corvalen::domain::chat_services
