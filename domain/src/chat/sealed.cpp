/*
 * Turns a chat payload with a leading "s:" into a secret one, stores secret posts in the message
 * log as sealed, and later makes chosen posts public. Posting checks the text first and then
 * appends one record. Revealing goes over the log in two passes: the first checks the requested
 * ids without writing, the second opens the sealed ones and moves them to the end. A single
 * refusal therefore leaves the state as it was.
 */
#include "corvalen/domain/chat/sealed.h"

#include <algorithm>
#include <set>
#include <vector>

#include "chat/chat_text.h"
#include "chat/message_log.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/chat/channels.h"
#include "corvalen/domain/audit.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"

namespace corvalen::domain {
namespace {

// The refusal text in reveal_sealed_posts spells out 128 as well, so the two must change together.
constexpr std::size_t kRevealLimit = 128;

bool is_sealed_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

DomainError reveal_forbidden() {
    return domain_error("FORBIDDEN", "投稿者本人またはこのタブを閲覧できるGMだけが秘密投稿を公開できます");
}

// UTF-8 continuation bytes have the form 10xxxxxx, and masking with 0xC0 leaves 0x80 for exactly
// those. A position at or past the end counts as a boundary.
bool starts_character(std::string_view text, std::size_t pos) {
    return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0u) != 0x80u;
}

// Whether the message may be opened by the participant: the error, or
// whether it is sealed (true) or already open (false).
std::expected<bool, DomainError> check_revealable(const Json& state, const Json& message,
                                                  const Json& participant, std::string_view channel_id) {
    // Each refusal in this function returns the same error, so the caller cannot tell which check
    // failed.
    if (!is_sealed_text(member_or_null(message, "kind"), "text")) return std::unexpected(reveal_forbidden());
    const Json& deleted = member_or_null(message, "deleted");
    if (deleted.is_boolean() && deleted.get<bool>()) return std::unexpected(reveal_forbidden());
    const Json& visibility = member_or_null(message, "visibility");
    const bool sealed = is_sealed_text(visibility, "sealed");
    // A revealed post carries its `revealed_at` time, which tells it from a text message that was
    // public from the start; the latter is refused.
    const bool open = is_sealed_text(visibility, "public") && member_or_null(message, "revealed_at").is_number_integer();
    if (!sealed && !open) return std::unexpected(reveal_forbidden());
    if (!is_sealed_text(member_or_null(message, "channel_id"), channel_id)) return std::unexpected(reveal_forbidden());
    // Both members must be present before the comparison, since operator[] on a const Json must
    // not be used with a missing key.
    const bool poster = participant.is_object() && participant.contains("identity_id") &&
                        message.contains("owner") &&
                        json_equal(message["owner"], participant["identity_id"]);
    if (!poster && !is_gm_participant(participant)) return std::unexpected(reveal_forbidden());
    if (!sealed_post_visible(state, message, participant)) {
        return std::unexpected(reveal_forbidden());
    }
    return sealed;
}

const Json* find_message(const Json& messages, std::string_view id) {
    for (const auto& message : messages) {
        if (message.is_object() && is_sealed_text(member_or_null(message, "id"), id)) return &message;
    }
    return nullptr;
}

}  // namespace

// Example: {"text": "s: hi"} becomes {"text": "hi", "secret": true}. When `command` is a string,
// it is the field examined and `text` is left alone. A payload without the prefix comes back
// unchanged, and the edit is made on a copy, so the caller's payload stays as it was.
Json apply_secret_prefix(const Json& payload) {
    if (!payload.is_object()) return payload;
    const char* field = member_or_null(payload, "command").is_string() ? "command" : "text";
    const Json& value = member_or_null(payload, field);
    if (!value.is_string()) return payload;
    const auto& text = value.get_ref<const std::string&>();
    // A bare "s:" passes, as its length is 2 and position 2 is the end. It yields an empty text,
    // which check_sealed_text refuses.
    if (text.size() < 2 || (text[0] != 's' && text[0] != 'S') || text[1] != ':' || !starts_character(text, 2)) {
        return payload;
    }
    Json copy = payload;
    copy[field] = std::string(trim_white_space_start(std::string_view(text).substr(2)));
    copy["secret"] = true;
    return copy;
}

std::expected<void, DomainError> check_sealed_text(std::string_view text) {
    // Refusing blank text first guarantees that `start` has a first character, so front() below is
    // valid.
    if (text.size() > kChatTextLimit || trim_white_space(text).empty()) {
        return std::unexpected(domain_error("INVALID_COMMAND", "本文は1文字以上・8KiBまでです"));
    }
    const std::string_view start = trim_white_space_start(text);
    if (start.front() == '/' || start.front() == ':') {
        return std::unexpected(domain_error("SECRET_COMMAND", "操作コマンドは秘密投稿にできません"));
    }
    return {};
}

std::expected<Json, DomainError> post_sealed(Json& state, const Json& participant, const SealedPost& post,
                                             std::int64_t now) {
    if (auto checked = check_sealed_text(post.text); !checked) return std::unexpected(checked.error());
    const std::string id = new_prefixed_id("message");
    Json message = Json::object();
    message["id"] = id;
    message["kind"] = "text";
    message["visibility"] = "sealed";
    message["owner"] = member_or_null(participant, "identity_id");
    message["participant_id"] = member_or_null(participant, "id");
    if (post.character_id != nullptr) {
        message["speaker_name"] = member_or_null(post.character, "name");
    } else {
        const Json& name = member_or_null(participant, "display_name");
        message["speaker_name"] = sanitise_display_name(
            name.is_string() ? std::optional<std::string_view>(name.get_ref<const std::string&>())
                             : std::nullopt);
    }
    message["portrait_asset_id"] = member_or_null(post.character, "portrait_asset_id");
    message["character_privacy"] = character_privacy_of(post.character);
    message["character_id"] = post.character_id != nullptr ? Json(*post.character_id) : Json();
    message["channel_id"] = post.channel_id;
    message["text"] = post.text;
    message["audience"] = channel_audience(state, post.channel_id);
    message["audience_policy"] = "channel";
    message["created_at"] = now;
    message["operation_id"] = post.operation_id;
    message_log(state).push_back(std::move(message));
    return Json{{"message_id", id}};
}

std::expected<Json, DomainError> reveal_sealed_posts(Json& state, const Json& participant,
                                                     const Json& payload, std::int64_t now) {
    auto channel = required_string_field(payload, "channel_id");
    if (!channel) return std::unexpected(channel.error());
    const std::string channel_id(*channel);
    const Json& ids = member_or_null(payload, "message_ids");
    if (!ids.is_array() || ids.empty() || ids.size() > kRevealLimit) {
        return std::unexpected(domain_error("INVALID_COMMAND", "公開する投稿を1〜128件指定してください"));
    }
    std::set<std::string> requested;
    for (const auto& id : ids) {
        if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
            return std::unexpected(domain_error("INVALID_COMMAND", "投稿IDが不正です"));
        }
        if (!requested.insert(id.get<std::string>()).second) {
            return std::unexpected(domain_error("INVALID_COMMAND", "公開する投稿IDが重複しています"));
        }
    }

    const Json& stored = member_or_null(state, "messages");
    static const Json kNoMessages = Json::array();
    // Reading through a fallback list keeps the checking pass from creating `messages` in the
    // state; message_log is called once the checks have passed.
    const Json& messages_read = stored.is_array() ? stored : kNoMessages;
    // std::set walks the ids in byte order.
    std::set<std::string> to_open;
    for (const auto& id : requested) {
        const Json* message = find_message(messages_read, id);
        if (message == nullptr) return std::unexpected(domain_error("NOT_FOUND", "公開する投稿がありません"));
        auto sealed = check_revealable(state, *message, participant, channel_id);
        if (!sealed) return std::unexpected(sealed.error());
        // A post that is already open passes the check but is not collected, so repeating a reveal
        // succeeds with an empty list and adds no audit entry.
        if (*sealed) to_open.insert(id);
    }

    Json& messages = message_log(state);
    Json kept = Json::array();
    std::vector<Json> opened;
    Json opened_ids = Json::array();
    // Example: with the log [a, b, c] and the sealed posts a and c requested, `kept` becomes [b],
    // `opened` becomes [a, c], and the log ends as [b, a, c]. Opened posts keep their order from
    // the log, whatever the order in the payload.
    for (auto& message : messages) {
        const Json& id = member_or_null(message, "id");
        if (id.is_string() && to_open.contains(id.get_ref<const std::string&>()) &&
            is_sealed_text(member_or_null(message, "visibility"), "sealed")) {
            message["visibility"] = "public";
            message["revealed_at"] = now;
            // `id` refers into `message`, so it is copied out before the message is moved on the
            // next line.
            opened_ids.push_back(id);
            opened.push_back(std::move(message));
        } else {
            kept.push_back(std::move(message));
        }
    }
    for (auto& message : opened) kept.push_back(std::move(message));
    // The entries of `messages` have been moved from by now, so the list has to be replaced as a
    // whole.
    messages = std::move(kept);

    if (!opened_ids.empty()) {
        append_audit(state, participant, "chat.reveal",
                     Json{{"message_ids", opened_ids}, {"channel_id", channel_id}}, now);
    }
    return Json{{"message_ids", std::move(opened_ids)}};
}

}  // namespace corvalen::domain
