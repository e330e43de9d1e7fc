/*
 * Decides whether a viewer may see a chat message. The channel is the outer gate for every
 * message; after it, sealed messages, messages that follow their channel's audience, and all
 * others each have their own rule. `sealed_post_visible` answers the weaker question of whether a
 * viewer may learn that a sealed post exists, and so leaves the owner out.
 */
#include "corvalen/domain/projection_entries.h"

#include <string>

#include "corvalen/domain/audience.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kDefaultChannel = "main";

bool channel_visible(const Json& state, const Json& message, const Json& viewer) {
    const std::string_view channel_id = as_text(member_or_null(message, "channel_id")).value_or(kDefaultChannel);
    const Json& channel = member_or_null(member_or_null(state, "channels"), channel_id);
    // A message whose channel is not in the state is hidden from everyone, GMs included.
    if (channel.is_null()) return false;
    return resource_visible_to(state, "channel", channel, viewer);
}

// The message's access entry "message:{id}" passes: absent or null, or it
// admits the viewer with the message's owner.
bool access_entry_admits(const Json& state, const Json& message, const Json& viewer) {
    const std::string key = resource_key("message", as_text(member_or_null(message, "id")).value_or(""));
    const Json& entry = member_or_null(member_or_null(state, "resource_acl"), key);
    if (entry.is_null()) return true;
    return audience_can_see(entry, viewer, member_or_null(message, "owner"));
}

}  // namespace

bool sealed_post_visible(const Json& state, const Json& message, const Json& viewer) {
    return channel_visible(state, message, viewer) && access_entry_admits(state, message, viewer);
}

bool message_visible_to(const Json& state, const Json& message, const Json& viewer) {
    if (!channel_visible(state, message, viewer)) return false;
    // Tested before the audience policy, so a sealed message stays with its owner even if its
    // policy is "channel".
    if (member_or_null(message, "visibility") == "sealed") {
        return json_equal(member_or_null(message, "owner"), member_or_null(viewer, "identity_id")) &&
               access_entry_admits(state, message, viewer);
    }
    if (member_or_null(message, "audience_policy") == "channel") {
        // Under this policy a secret message is for GMs alone, whoever wrote it.
        if (is_true(member_or_null(message, "secret")) && !is_gm_participant(viewer)) return false;
        if (!status_message_visible_to(state, message, viewer)) return false;
        return access_entry_admits(state, message, viewer);
    }
    // Here the access entry is not read directly; the general resource rule decides alone.
    return resource_visible_to(state, "message", message, viewer);
}

}  // namespace corvalen::domain
