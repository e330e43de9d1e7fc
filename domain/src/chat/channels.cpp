/*
 * Creates and updates channel records in the JSON state and works out who may read a channel, a
 * message event or a secret roll. Access has two layers: the audience stored in the channel record
 * and a separate entry in resource_acl. When the ACL is open to all, an audience can often be
 * handed on as it is; in the remaining cases the visibility checks are asked about each active
 * participant and an explicit list of ids is returned. GM commands enter through
 * apply_channel_command, while the audience functions leave the state unchanged.
 */
#include "corvalen/domain/chat/channels.h"

#include <string>

#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

using Result = std::expected<Json, DomainError>;

bool all_like(const Json& audience) { return audience_scope_kind(audience) == AudienceScopeKind::All; }

// Removed and banned participants can still have a record in the state, so each loop that builds
// an audience or looks for a GM has to filter with this.
bool active(const Json& participant) {
    return !is_true(member_or_null(participant, "removed")) && !is_true(member_or_null(participant, "banned"));
}

// The ACL lives beside the channels under a key made of kind and id, so reading a channel record
// alone never shows its full access rule.
const Json& channel_acl(const Json& state, std::string_view channel_id) {
    return member_or_null(member_or_null(state, "resource_acl"), resource_key("channel", channel_id));
}

// {"scope": "participants", "participant_ids": the ids of the active
// participants `admits`}, without `include_gm`.
template <typename Admits>
Json participants_audience(const Json& state, Admits&& admits) {
    // Starts as an array so that no match gives an empty list, not null. With p1 admitted, p2
    // banned and p3 not admitted, the result is ["p1"].
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const Json& participant : participants) {
            if (active(participant) && admits(participant)) ids.push_back(member_or_null(participant, "id"));
        }
    }
    return Json{{"scope", "participants"}, {"participant_ids", std::move(ids)}};
}

// The limit counts characters, not bytes, so Japanese names get the same room as Latin ones.
std::expected<void, DomainError> check_name_length(const Json& name) {
    if (name.is_string() && count_chars(name.get_ref<const std::string&>()) > kMaxChannelNameChars) {
        return std::unexpected(domain_error("INVALID_VALUE", "チャンネル名は100文字までです"));
    }
    return {};
}

// All checks return before the insert, so a refused request adds no channel record.
Result create_channel(Json& state, const Json& actor, const Json& payload) {
    auto audience = resolve_audience(state, member_or_null(payload, "audience"));
    if (!audience) return std::unexpected(std::move(audience.error()));
    auto name = required_string_field(payload, "name");
    if (!name) return std::unexpected(std::move(name.error()));
    const Json name_value = std::string(*name);
    if (auto length = check_name_length(name_value); !length) return std::unexpected(std::move(length.error()));
    const std::string id = new_prefixed_id("channel");
    insert_channel_record(state, actor, id, name_value, std::move(*audience));
    return Json{{"channel_id", id}};
}

// A partial update: a field that is absent from the payload keeps its stored value.
Result update_channel(Json& state, const Json& payload) {
    auto id_field = required_string_field(payload, "channel_id");
    if (!id_field) return std::unexpected(std::move(id_field.error()));
    const std::string id(*id_field);
    const Json& archived = member_or_null(payload, "archived");
    // Only a JSON true counts as closing, so a request with false passes the main channel test
    // below.
    const bool archive = archived.is_boolean() && archived.get<bool>();
    // Tested before the lookup: "main" is never closed, even when its
    // record is lost.
    if (id == "main" && archive) return std::unexpected(channel_refusal(ChannelRefusal::MainChannel));
    if (member_or_null(member_or_null(state, "channels"), id).is_null()) {
        return std::unexpected(channel_refusal(ChannelRefusal::NotFound));
    }
    // The length is tested before the record is touched, so a name that is too long changes
    // nothing.
    if (const Json* name = find_member(payload, "name")) {
        if (auto length = check_name_length(*name); !length) return std::unexpected(std::move(length.error()));
    }
    // Indexing with [] would create a missing entry, which is why the null check above has to come
    // first.
    Json& record = writable_object(state["channels"][id]);
    if (const Json* name = find_member(payload, "name")) record["name"] = *name;
    if (const Json* flag = find_member(payload, "archived")) record["archived"] = flag->is_boolean() ? Json(archive) : *flag;
    if (const Json* audience = find_member(payload, "audience")) {
        auto resolved = resolve_audience(state, *audience);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        record["audience"] = std::move(*resolved);
    }
    return Json{{"channel_id", id}};
}

}  // namespace

// The GM check comes before the type is looked at, so other participants get the same refusal for
// known and unknown commands.
Result apply_channel_command(Json& state, const Json& actor, std::string_view type, const Json& payload,
                             std::int64_t) {
    if (auto allowed = require_gm(actor); !allowed) return std::unexpected(allowed.error());
    if (type == "channel.create") return create_channel(state, actor, payload);
    if (type == "channel.update") return update_channel(state, payload);
    return std::unexpected(DomainError{"unknown_command", "未対応チャット操作です"});
}

// Does no checks of its own: the caller passes a name and an audience it has already validated. A
// record that already has this id is replaced.
void insert_channel_record(Json& state, const Json& actor, std::string_view id, Json name, Json audience) {
    Json record = Json::object();
    record["id"] = std::string(id);
    record["name"] = std::move(name);
    record["audience"] = std::move(audience);
    record["owner"] = member_or_null(actor, "identity_id");
    record["archived"] = false;
    writable_object_member(state, "channels")[std::string(id)] = std::move(record);
}

DomainError channel_refusal(ChannelRefusal refusal) {
    if (refusal == ChannelRefusal::MainChannel) return DomainError{"main_channel", "メインチャンネルは閉じられません"};
    return domain_error("NOT_FOUND", "チャンネルがありません");
}

// The default audience is returned only if both the channel and its ACL are open to all. An open
// channel with an ACL limited to some participants gets a list of ids instead, which reflects the
// participants at the time of the call.
Json channel_audience(const Json& state, std::string_view channel_id) {
    const Json& channel = member_or_null(member_or_null(state, "channels"), channel_id);
    if (all_like(member_or_null(channel, "audience")) && all_like(channel_acl(state, channel_id))) {
        return default_audience();
    }
    return participants_audience(
        state, [&](const Json& participant) { return resource_visible_to(state, "channel", channel, participant); });
}

// Keeps the poster among the readers of a list they chose. ["p2","p3"] with poster p1 becomes
// ["p2","p3","p1"], and a second call adds nothing. Audiences of another scope are left as they
// are.
void add_poster_to_audience(Json& audience, const Json& participant) {
    if (as_text(member_or_null(audience, "scope")) != std::optional<std::string_view>("participants")) return;
    Json& ids = audience["participant_ids"];
    if (!ids.is_array()) return;
    const Json& id = member_or_null(participant, "id");
    for (const Json& existing : ids) {
        if (json_equal(existing, id)) return;
    }
    ids.push_back(id);
}

// One active GM who can see the channel is enough. The GM role alone does not count, because the
// channel may be closed to that GM, and then nobody could read the roll.
std::expected<void, DomainError> check_secret_roll_recipient(const Json& state, const Json& channel) {
    const Json& participants = member_or_null(state, "participants");
    if (participants.is_object()) {
        for (const Json& participant : participants) {
            if (active(participant) && is_gm_participant(participant) &&
                resource_visible_to(state, "channel", channel, participant)) {
                return {};
            }
        }
    }
    return std::unexpected(
        DomainError{"no_secret_recipient", "このタブを閲覧できるGMがいないため、秘密判定を実行できません"});
}

// Combines the limits of the channel and of the message into one audience. If one side is open to
// all, the other side decides; if both are equal, either will do. With [p1,p2] on the channel and
// [p2,p3] on the message, neither shortcut applies, and message_visible_to decides for each active
// participant.
Json message_event_audience(const Json& state, const Json& message) {
    const Json& channel_member = member_or_null(message, "channel_id");
    const std::string channel_id = channel_member.is_string() ? channel_member.get<std::string>() : "main";
    const Json& channel_value = member_or_null(member_or_null(member_or_null(state, "channels"), channel_id), "audience");
    const Json& message_audience = member_or_null(message, "audience");
    // The shortcuts hold only under an open ACL, since neither of the two audiences reflects a
    // narrower one.
    if (all_like(channel_acl(state, channel_id))) {
        if (all_like(channel_value)) return message_audience;
        if (all_like(message_audience)) return channel_value;
        if (json_equal(channel_value, message_audience)) return message_audience;
    }
    return participants_audience(state, [&](const Json& participant) {
        return message_visible_to(state, message, participant);
    });
}

}  // namespace corvalen::domain
