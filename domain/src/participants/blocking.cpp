/*
 * Keeps a block list per identity in the state and answers questions about it. Commands and
 * queries name participants, but the list stores identity ids, so a block also covers other
 * participants with the same identity. apply_block_command rewrites the list and then has the
 * voice channels recomputed, is_blocked_by reads it in one direction, and project_preferences
 * turns it back into participant ids.
 */
#include "corvalen/domain/blocking.h"

#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/voice.h"

namespace corvalen::domain {

namespace {

const Json& blocked_identity_ids(const Json& state, std::string_view identity_id) {
    return member_or_null(member_or_null(member_or_null(member_or_null(state, "preferences"), identity_id), "safety"),
                          "blocked_identity_ids");
}

// The level `key` of `parent`, made an object when it is missing, null or of
// a kind no rule writes there (the block list must have somewhere to live).
Json& preference_level(Json& parent, std::string_view key) { return writable_object_member(parent, key); }

}  // namespace

// Drops every match, not just the first, and keeps the rest in order, including elements that are
// not strings. A value that is not an array stays untouched.
void remove_string_value(Json& array, std::string_view text) {
    if (!array.is_array()) return;
    Json kept = Json::array();
    for (Json& element : array)
        if (!(element.is_string() && element.get_ref<const std::string&>() == text)) kept.push_back(std::move(element));
    array = std::move(kept);
}

std::expected<Json, DomainError> apply_block_command(Json& state, const Json& actor, const Json& payload) {
    const auto target = required_string_field(payload, "participant_id");
    if (!target) return std::unexpected(target.error());
    const auto target_identity =
        as_text(member_or_null(member_or_null(member_or_null(state, "participants"), *target), "identity_id"));
    if (!target_identity) return std::unexpected(domain_error("NOT_FOUND", "参加者がありません"));
    const auto identity = required_string_field(actor, "identity_id");
    if (!identity) return std::unexpected(identity.error());
    // Identities are compared, not participant ids, so a second participant of the actor's own
    // identity is refused too.
    if (*target_identity == *identity) return std::unexpected(domain_error("FORBIDDEN", "自分自身はブロックできません"));
    const Json& blocked = member_or_null(payload, "blocked");
    if (!blocked.is_boolean()) return std::unexpected(domain_error("INVALID_VALUE", "ブロックはtrue/falseで指定してください"));

    // The new list is built on the side, so hitting the limit leaves the stored one unchanged.
    Json list = Json::array();
    for (Json& element : clone_array_or_empty(blocked_identity_ids(state, *identity))) list.push_back(std::move(element));
    // Taking the target out first, for blocking and unblocking alike, prevents duplicates and
    // keeps a repeated block from counting against the limit: a full list that already holds the
    // target drops to one below the maximum, passes the check and gets the target back at its end.
    remove_string_value(list, *target_identity);
    if (blocked.get<bool>()) {
        if (list.size() >= kMaxBlockedIdentities) return std::unexpected(domain_error("LIMIT_EXCEEDED", "ブロック数の上限です"));
        list.push_back(std::string(*target_identity));
    }
    Json result{{"blocked", blocked}, {"participant_id", std::string(*target)}};
    const std::string identity_key(*identity);
    Json& safety = preference_level(preference_level(preference_level(state, "preferences"), identity_key), "safety");
    safety["blocked_identity_ids"] = std::move(list);
    // Has to come after the list is stored, so that the recomputation sees the new block state.
    recompute_voice_channels(state);
    return result;
}

// Tells only whether `blocker` has blocked `blocked`; callers who care about both directions must
// ask twice. A participant without an identity gives false.
bool is_blocked_by(const Json& state, std::string_view blocker, std::string_view blocked) {
    const Json& participants = member_or_null(state, "participants");
    const auto blocker_identity = as_text(member_or_null(member_or_null(participants, blocker), "identity_id"));
    const auto blocked_identity = as_text(member_or_null(member_or_null(participants, blocked), "identity_id"));
    if (!blocker_identity || !blocked_identity) return false;
    const Json& list = blocked_identity_ids(state, *blocker_identity);
    if (!list.is_array()) return false;
    for (const Json& element : list)
        if (element.is_string() && element.get_ref<const std::string&>() == *blocked_identity) return true;
    return false;
}

// Keeps just the two listed keys of "chat", and only those that are present. A "chat" that is not
// an object is left alone.
void strip_chat_preferences(Json& preferences) {
    Json* chat = find_member(preferences, "chat");
    if (chat == nullptr || !chat->is_object()) return;
    Json kept = Json::object();
    for (const char* key : {"collapsed", "order"})
        if (Json* value = find_member(*chat, key)) kept[key] = std::move(*value);
    *chat = std::move(kept);
}

// Works on a copy of the stored preferences. With "i1" and "i9" blocked, and participants p1 and
// p2 both of identity "i1", the view lists p1 and p2; "i9" has no participant here and drops out.
Json project_preferences(const Json& state, std::string_view identity_id) {
    const Json& stored = member_or_null(member_or_null(state, "preferences"), identity_id);
    Json view = stored.is_object() ? stored : Json::object();
    strip_chat_preferences(view);
    if (find_member(view, "safety") == nullptr) return view;
    const Json& blocked = member_or_null(member_or_null(view, "safety"), "blocked_identity_ids");
    Json ids = Json::array();
    const Json& participants = member_or_null(state, "participants");
    if (blocked.is_array() && participants.is_object()) {
        for (const auto& [id, participant] : participants.items()) {
            const Json& identity = member_or_null(participant, "identity_id");
            for (const Json& element : blocked)
                if (json_equal(element, identity)) {
                    ids.push_back(id);
                    // Stops at the first match, so an identity listed twice does not repeat the
                    // participant.
                    break;
                }
        }
    }
    // Must follow the loop, since `blocked` refers into the object replaced here. Replacing it
    // whole keeps identity ids and other safety fields out of the view.
    view["safety"] = Json{{"blocked_participant_ids", std::move(ids)}};
    return view;
}

}  // namespace corvalen::domain
