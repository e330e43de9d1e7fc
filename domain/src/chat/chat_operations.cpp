/*
 * Carries out chat, dice and channel operations on the JSON state, with apply_chat_operation
 * choosing the handler by type. A post passes the permission, channel and character checks, gets
 * its audience and secrecy, has its variables expanded and its expression resolved, and is then
 * handed to run_chat_command. Edits, deletions and dice reveals find a stored message by id, check
 * who is asking and change it in place. Since many helpers take the whole state by mutable
 * reference, the code copies values or looks messages up again by index instead of holding
 * references across those calls.
 */
#include "corvalen/domain/chat/chat_operations.h"

#include <string>

#include "chat/chat_text.h"
#include "corvalen/domain/projection_entries.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/chat/channels.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/audit.h"
#include "corvalen/domain/chat/expansion.h"
#include "corvalen/domain/chat/expressions.h"
#include "corvalen/domain/chat/sealed.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/permissions.h"
#include "corvalen/domain/resource_visibility.h"

namespace corvalen::domain {
namespace {

using Result = std::expected<Json, DomainError>;

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Looks at the first byte alone, so "s1d100" and "S1d100" match but " s1d100" does not. Ordinary
// text may start with s too, so callers ask only for dice posts.
bool starts_secret(std::string_view text) { return text.starts_with('s') || text.starts_with('S'); }

DomainError secret_command() { return domain_error("SECRET_COMMAND", "操作コマンドは秘密投稿にできません"); }

// Returns the result of a sealed post, {"expression_only": true}, or whatever run_chat_command
// returns. The order matters: the audience must be known before expansion, and the secret test is
// repeated after it.
Result post(Json& state, const Json& actor, std::string_view type, const Json& raw_payload,
            std::string_view operation_id, ChatAutomationHook& hook, std::int64_t now) {
    // Everything below reads this rewritten payload. A check on raw_payload would miss what the
    // prefix changed.
    const Json payload = apply_secret_prefix(raw_payload);
    const bool dice_request = type == "dice.request";
    // A roll can arrive as its own operation type or as a chat.send of kind "dice"; both need the
    // same right.
    const bool dice_like = dice_request || is_text(member_or_null(payload, "kind"), "dice");
    if (dice_like) {
        if (auto allowed = require_state_change(actor); !allowed) return std::unexpected(allowed.error());
    }
    const Json& label = member_or_null(payload, "label");
    // A label can set off a chat.label_matched event, so a labelled post needs the right to change
    // state even when it is plain text.
    if (label.is_string() && !label.get_ref<const std::string&>().empty()) {
        if (auto allowed = require_state_change(actor); !allowed) return std::unexpected(allowed.error());
    }

    const Json& channel_member = member_or_null(payload, "channel_id");
    const std::string channel_id = channel_member.is_string() ? channel_member.get<std::string>() : "main";
    const Json& stored_channel = member_or_null(member_or_null(state, "channels"), channel_id);
    // A missing, an archived and an invisible channel give the same answer, so the sender does not
    // learn that a hidden channel exists.
    if (stored_channel.is_null() || is_true(member_or_null(stored_channel, "archived")) ||
        !resource_visible_to(state, "channel", stored_channel, actor)) {
        return std::unexpected(domain_error("NOT_FOUND", "送信先チャンネルがありません"));
    }
    // A copy, because the channel is needed again after expand_chat_variables has been given the
    // state.
    const Json channel = stored_channel;

    Json character;
    // Owns the text that character_id points to, so it has to live as long as the request built
    // below. A null character_id means the post is made without a character.
    std::string character_id_text;
    const std::string* character_id = nullptr;
    if (const Json& id = member_or_null(payload, "character_id"); id.is_string()) {
        character_id_text = id.get<std::string>();
        character_id = &character_id_text;
        character = normalise_character_privacy(
            state, member_or_null(member_or_null(state, "characters"), character_id_text));
        if (auto allowed = require_state_change(actor); !allowed) return std::unexpected(allowed.error());
        // Speaking as a character is reserved for its owner or a GM, on top of the general right
        // to change state.
        if (!character_privacy_access(character, actor).owner_or_gm) {
            return std::unexpected(domain_error("FORBIDDEN", "この名義で発言できません"));
        }
    }

    const Json& command = member_or_null(payload, "command");
    // A string in "command" wins over "text"; the text is read only when there is no such string.
    const Json& body_value = command.is_string() ? command : member_or_null(payload, "text");
    if (!body_value.is_string()) return std::unexpected(domain_error("INVALID_COMMAND", "本文が必要です"));
    const std::string& body = body_value.get_ref<const std::string&>();
    // The limit is in bytes. With three bytes per character, 2730 Japanese characters (8190 bytes)
    // fit and 2731 (8193 bytes) do not.
    if (body.size() > kChatTextLimit) return std::unexpected(domain_error("LIMIT_EXCEEDED", "本文は8KiBまでです"));

    const bool payload_secret = is_true(member_or_null(payload, "secret"));
    // A secret post that is not a roll is sealed and leaves here, so its body is handed over
    // unexpanded. Below this point, secrecy concerns rolls only.
    if (type == "chat.send" && !dice_like && payload_secret) {
        return post_sealed(state, actor, SealedPost{character, channel_id, body, operation_id, character_id}, now);
    }

    bool secret = dice_like && (payload_secret || starts_secret(body));
    Json audience;
    // The recipient is checked before the audience is narrowed to the GMs, so a secret roll is
    // refused when no GM could see it in this channel.
    if (secret) {
        if (auto recipient = check_secret_roll_recipient(state, channel); !recipient) {
            return std::unexpected(recipient.error());
        }
        audience = gm_audience();
    } else {
        audience = channel_audience(state, channel_id);
    }

    auto expanded = expand_chat_variables(state, actor, character, body, audience, secret);
    if (!expanded) return std::unexpected(expanded.error());
    auto expression = resolve_speech_expression(character, expanded->text, member_or_null(payload, "expression_id"));
    if (!expression) return std::unexpected(expression.error());
    // Without a chosen expression the character's own portrait is used.
    const Json portrait = expression->is_null() ? member_or_null(character, "portrait_asset_id")
                                                : member_or_null(*expression, "portrait_asset_id");
    // A view into the expanded text, so `expanded` must stay alive and unchanged until the command
    // has run.
    const std::string_view command_text = command_part(expanded->text);

    // A body that begins with a variable may show its leading s only after expansion, so it passed
    // the first test as an open roll. Without this second test its result would go to the whole
    // channel.
    if (!secret && dice_like && starts_secret(command_text)) {
        if (auto recipient = check_secret_roll_recipient(state, channel); !recipient) {
            return std::unexpected(recipient.error());
        }
        secret = true;
        audience = gm_audience();
    }
    if (secret) {
        // Leading white space is skipped for this test, so " /scene x" is refused as a secret
        // command just like "/scene x".
        const std::string_view start = trim_white_space_start(command_text);
        if (start.starts_with('/') || start.starts_with(':')) return std::unexpected(secret_command());
    }
    // Nothing is left to say or run, so the post only switches the portrait and no message is
    // logged.
    if (trim_white_space(command_text).empty()) {
        apply_expression_portrait(state, character_id, *expression, channel_id, audience, secret);
        return Json{{"expression_only", true}};
    }

    // The fields are filled by position, so their order must match the declaration of
    // ChatCommandRequest.
    const ChatCommandRequest request{dice_request,    payload,     command_text,        actor,
                                     character_id,    hook,        character,           now,
                                     operation_id,    body,        expanded->used_values, channel_id,
                                     audience,        secret,      portrait,            *expression};
    auto result = run_chat_command(state, request);
    if (!result) return result;
    // A queued roll has no result yet, so the portrait is not switched here; the job carries the
    // expression and portrait ids itself. A failed command has already returned and leaves the
    // portrait alone.
    if (!result->is_object() || !result->contains("dice_job")) {
        apply_expression_portrait(state, character_id, *expression, channel_id, audience, secret);
    }
    return result;
}

// The text message the actor may change: the index in `messages`.
std::expected<std::size_t, DomainError> own_text_message(const Json& state, const Json& actor,
                                                         std::string_view message_id) {
    const auto position = position_by_id(member_or_null(state, "messages"), message_id);
    if (!position) return std::unexpected(domain_error("NOT_FOUND", "メッセージがありません"));
    const Json& message = state["messages"][*position];
    const Json& owner = member_or_null(message, "owner");
    // Ownership goes by identity_id, not by participant id. Being the author is not enough: rolls,
    // deleted messages and messages the actor can no longer see are refused too.
    if (!json_equal(owner, member_or_null(actor, "identity_id")) || !is_text(member_or_null(message, "kind"), "text") ||
        is_true(member_or_null(message, "deleted")) || !message_visible_to(state, message, actor)) {
        return std::unexpected(domain_error("FORBIDDEN", "自分の通常文章だけを変更できます"));
    }
    // An index instead of a reference lets the caller fetch the message again after the state has
    // changed.
    return *position;
}

// A deletion keeps the record and empties its text, so the id still resolves, and own_text_message
// refuses later changes to it. An edit replaces the text and leaves an audit entry with the old
// length, not the old text.
Result edit_or_delete(Json& state, const Json& actor, bool edit, const Json& payload, std::int64_t now) {
    auto message_id = required_string_field(payload, "message_id");
    if (!message_id) return std::unexpected(message_id.error());
    const std::string id(*message_id);
    auto position = own_text_message(state, actor, id);
    if (!position) return std::unexpected(position.error());
    Json& message = state["messages"][*position];
    if (!edit) {
        message["deleted"] = true;
        message["text"] = "";
    } else {
        auto text = required_string_field(payload, "text");
        if (!text) return std::unexpected(text.error());
        if (text->size() > kChatTextLimit) return std::unexpected(domain_error("LIMIT_EXCEEDED", "文章が長すぎます"));
        // A sealed message has to pass the sealed text rules again. Like the other checks, this
        // comes before the audit entry, so a refused edit is not recorded.
        if (is_text(member_or_null(message, "visibility"), "sealed")) {
            if (auto checked = check_sealed_text(*text); !checked) return std::unexpected(checked.error());
        }
        const Json& old_text = member_or_null(message, "text");
        // Taken as a number, in bytes, before the state is handed to append_audit; null when the
        // stored text is not a string.
        const Json previous_length =
            old_text.is_string() ? Json(old_text.get_ref<const std::string&>().size()) : Json();
        append_audit(state, actor, "chat.edit", Json{{"message_id", id}, {"previous_length", previous_length}}, now);
        // Fetched again because append_audit was given the whole state and may have changed it.
        Json& stored = state["messages"][*position];
        stored["text"] = std::string(*text);
        stored["edited_at"] = now;
    }
    // Runs after the text has been replaced or emptied, so that the used values are judged against
    // the new text.
    strip_stale_used_values(state["messages"][*position]);
    return Json{{"message_id", id}};
}

// Two kinds of roll are opened in different ways. Under the "channel" policy a GM opens a secret
// roll to its channel; otherwise the poster names the new audience in the payload.
Result reveal_dice(Json& state, const Json& actor, const Json& payload, std::int64_t now) {
    auto message_id = required_string_field(payload, "message_id");
    if (!message_id) return std::unexpected(message_id.error());
    const std::string id(*message_id);
    const auto position = position_by_id(member_or_null(state, "messages"), id);
    if (!position) return std::unexpected(domain_error("NOT_FOUND", "メッセージがありません"));
    // A copy, because the old fields are still read after the stored message has been changed.
    const Json entry = state["messages"][*position];
    if (!is_text(member_or_null(entry, "kind"), "dice")) {
        return std::unexpected(domain_error("FORBIDDEN", "ダイス結果だけを公開できます"));
    }
    Json audience;
    if (is_text(member_or_null(entry, "audience_policy"), "channel")) {
        if (!is_text(member_or_null(entry, "secret_visibility"), "gm")) {
            return std::unexpected(domain_error("FORBIDDEN", "このメッセージはタブの公開範囲に従います"));
        }
        // The GM role is not enough: a GM who cannot see this message may not open it to others.
        if (!is_gm_participant(actor) || !message_visible_to(state, entry, actor)) {
            return std::unexpected(domain_error("FORBIDDEN", "このタブを閲覧できるGMだけが秘密判定を公開できます"));
        }
        const Json& channel = member_or_null(entry, "channel_id");
        const std::string channel_id = channel.is_string() ? channel.get<std::string>() : "main";
        // Computed at the time of the reveal, so it follows the channel's current readers and not
        // those at the time of the roll.
        audience = channel_audience(state, channel_id);
        Json& stored = state["messages"][*position];
        stored["audience"] = audience;
        stored["secret"] = false;
        stored["revealed_at"] = now;
        const Json& expression_id = member_or_null(entry, "expression_id");
        const Json& acl = member_or_null(member_or_null(state, "resource_acl"), resource_key("message", id));
        // The portrait is applied for the channel audience. If the message has a narrower ACL of
        // its own, that would show the expression to people who cannot read the roll, so it is
        // left out.
        if (expression_id.is_string() && !expression_id.get_ref<const std::string&>().empty() &&
            audience_is_all(acl)) {
            const Json& character = member_or_null(entry, "character_id");
            const std::string character_id = character.is_string() ? character.get<std::string>() : std::string();
            // Built from the ids stored with the message, so the reveal shows the portrait chosen
            // for the roll even if the character has changed since.
            const Json expression{{"id", expression_id}, {"portrait_asset_id", member_or_null(entry, "portrait_asset_id")}};
            apply_expression_portrait(state, character.is_string() ? &character_id : nullptr, expression, channel_id,
                                      audience, false);
        }
    } else {
        if (!json_equal(member_or_null(entry, "owner"), member_or_null(actor, "identity_id")) ||
            !message_visible_to(state, entry, actor)) {
            return std::unexpected(domain_error("FORBIDDEN", "投稿者本人だけが明示公開できます"));
        }
        auto resolved = resolve_audience(state, member_or_null(payload, "audience"));
        if (!resolved) return std::unexpected(resolved.error());
        audience = std::move(*resolved);
        // Comes before the audience is stored and audited, so both show the list with the poster
        // in it.
        add_poster_to_audience(audience, actor);
        Json& stored = state["messages"][*position];
        stored["audience"] = audience;
        stored["revealed_at"] = now;
    }
    append_audit(state, actor, "dice.reveal", Json{{"message_id", id}, {"audience", audience}}, now);
    return Json{{"message_id", id}};
}

}  // namespace

// The handlers make their own permission checks; here only the type decides. Edit and delete share
// one handler and differ by a flag, and a type that matches nothing is refused without touching
// the state.
std::expected<Json, DomainError> apply_chat_operation(Json& state, const Json& actor, std::string_view type,
                                                      const Json& payload, std::string_view operation_id,
                                                      ChatAutomationHook& hook, std::int64_t now) {
    if (type == "chat.send" || type == "dice.request") return post(state, actor, type, payload, operation_id, hook, now);
    if (type == "chat.edit") return edit_or_delete(state, actor, true, payload, now);
    if (type == "chat.delete") return edit_or_delete(state, actor, false, payload, now);
    if (type == "chat.reveal") return reveal_sealed_posts(state, actor, payload, now);
    if (type == "dice.reveal") return reveal_dice(state, actor, payload, now);
    if (type == "channel.create" || type == "channel.update") {
        return apply_channel_command(state, actor, type, payload, now);
    }
    return std::unexpected(DomainError{"unknown_command", "未対応チャット操作です"});
}

}  // namespace corvalen::domain
