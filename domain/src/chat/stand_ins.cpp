/*
 * Decides who may see a chat message by testing its channel, its access entry and its own data in
 * turn, where the first failed test ends the check with false. The visibility checks read the
 * state and write nothing. They differ in reach: sealed_post_visible looks at neither `visibility`
 * nor `audience`, while message_visible_to takes both into account.
 */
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
    // The contains test must come first, because operator[] on a const Json is not allowed with a
    // missing key.
    if (!channels.is_object() || !channels.contains(channel_id)) return false;
    if (!resource_visible_to(state, "channel", channels[channel_id], participant)) return false;
    const Json& id = member_or_null(message, "id");
    if (!id.is_string()) return true;
    const Json& acl = member_or_null(member_or_null(state, "resource_acl"),
                                     resource_key("message", id.get_ref<const std::string&>()));
    if (acl.is_null()) return true;
    return audience_can_see(acl, participant, member_or_null(message, "owner"));
}

namespace {

std::string message_channel_id(const Json& message) {
    const Json& channel = member_or_null(message, "channel_id");
    return channel.is_string() ? channel.get<std::string>() : std::string("main");
}

const Json& message_acl(const Json& state, const Json& message) {
    // Static, because the function returns a reference that must outlive the call.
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
        // A sealed post is settled here, before the access entry and the audience are read, so
        // neither can widen it; a GM who is not its owner gets false too. The null test keeps a
        // post without an owner from matching a viewer without an identity.
        return !owner.is_null() && json_equal(owner, member_or_null(viewer, "identity_id"));
    }
    const Json& acl = message_acl(state, message);
    // The entry can only narrow the result: a viewer it admits must still pass the audience below.
    if (!acl.is_null() && !audience_can_see(acl, viewer, owner)) return false;
    return audience_can_see(member_or_null(message, "audience"), viewer, owner);
}

void strip_stale_used_values(Json& message) {
    if (!message.is_object() || member_or_null(message, "kind") != "text") return;
    // The presence of `edited_at` counts, whatever its value.
    if (is_true(member_or_null(message, "deleted")) || message.contains("edited_at")) message.erase("used_values");
}

}  // namespace corvalen::domain::chat_services
