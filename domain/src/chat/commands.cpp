/*
 * Runs one prepared chat request: it changes a character status, enters a scene, queues a dice job
 * or appends a text message. run_chat_command picks the branch by the first characters of the text
 * and then by whether the post is a roll. The caller has already settled audience, secrecy,
 * character and portrait, and jobs and messages copy these values, so they keep what held at
 * posting time. Rolls are not computed here: the job is stored as pending and returned under
 * "dice_job".
 */
#include "corvalen/domain/chat/commands.h"

#include <charconv>
#include <cmath>

#include "chat/chat_pattern.h"
#include "chat/message_log.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/participant_view.h"
#include "corvalen/domain/characters/character_status.h"
#include "corvalen/domain/chat/channels.h"
#include "corvalen/domain/chat/dice.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

// The trailing space is part of the prefix, so "/scene" alone ends up as an unknown command.
constexpr std::string_view kScenePrefix = "/scene ";
// In bytes. A longer label raises no event, but the message is still posted.
constexpr std::size_t kLabelLimit = 128;

const ChatPattern& status_pattern() {
    // The groups are the status id, an optional ".max", the operator and the number. The id is
    // matched lazily so that ":HP.max=20" gives "HP" and ".max" instead of "HP.max". The id cannot
    // contain an operator, so ":HP=-3" splits at the "=" and keeps "-3" as the number.
    static const ChatPattern pattern(R"(^:([^+=\-]+?)(\.max)?([+=\-])(-?\d+(?:\.\d+)?)$)");
    return pattern;
}

bool is_text(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

const Json* non_empty_text(const Json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty() ? &value : nullptr;
}

bool is_dice_like(const ChatCommandRequest& request) {
    return request.is_dice_request || is_text(member_or_null(request.payload, "kind"), "dice");
}

// Reads the typed number with the C locale's rules only; a number too large
// for a double is infinite and gives none.
std::expected<std::optional<double>, DomainError> parse_status_value(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The pattern lets through every Unicode digit, but from_chars reads only ASCII ones, so
    // full-width digits are refused here.
    if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return std::unexpected(domain_error("INVALID_VALUE", "数値が不正です"));
    }
    if (error == std::errc::result_out_of_range) {
        // Without an exponent only a huge integer part overflows; anything
        // else out of range is a fraction too small for a double.
        const std::string_view digits = text.substr(text.starts_with('-') ? 1 : 0);
        const std::string_view whole = digits.substr(0, digits.find('.'));
        // "0." followed by 400 zeros and a 1 has the whole part "0" and becomes zero, while 400
        // nines give no value.
        if (whole.find_first_not_of('0') != std::string_view::npos) return std::optional<double>();
        return std::optional<double>(text.starts_with('-') ? -0.0 : 0.0);
    }
    if (!std::isfinite(value)) return std::optional<double>();
    return std::optional<double>(value);
}

// A post made as a character shows the character's name as stored; only a participant's own
// display name goes through the sanitiser.
Json speaker_name(const ChatCommandRequest& request) {
    if (!request.character.is_null()) return member_or_null(request.character, "name");
    const Json& name = member_or_null(request.participant, "display_name");
    return sanitise_display_name(
        name.is_string() ? std::string_view(name.get_ref<const std::string&>()) : std::string_view());
}

Json character_id_value(const ChatCommandRequest& request) {
    return request.character_id != nullptr ? Json(*request.character_id) : Json();
}

// The first text that is not empty wins: the request, then the character, then the settings. An
// empty system_id in the payload therefore falls through to the character's.
std::string dice_system(const Json& state, const ChatCommandRequest& request) {
    for (const Json* candidate : {&member_or_null(request.payload, "system_id"),
                                  &member_or_null(request.character, "dice_system"),
                                  &member_or_null(member_or_null(state, "settings"), "dice_system")}) {
        if (const Json* text = non_empty_text(*candidate)) return text->get<std::string>();
    }
    return "DiceBot";
}

// The job goes back to the caller under "dice_job", and post relies on that key to hold back the
// portrait change.
std::expected<Json, DomainError> queue_dice_job(Json& state, const ChatCommandRequest& request,
                                                const Json& speaker) {
    // A pending job no roller took in time no longer holds a place.
    fail_stale_dice_jobs(state, request.now);
    // Counted after stale jobs have been failed and before the new one is added, so with the limit
    // already reached the request is refused and nothing is queued.
    if (count_pending_dice_jobs(state) >= kPendingDiceJobLimit) {
        return std::unexpected(domain_error("LIMIT_EXCEEDED", "処理中の判定が多すぎます。少し待ってください。"));
    }
    maintain_dice_jobs(state, request.now);
    const std::string id = new_dice_job_id(request.now);
    Json job = Json::object();
    job["id"] = id;
    job["status"] = "pending";
    job["operation_id"] = request.operation_id;
    job["actor"] = member_or_null(request.participant, "id");
    job["identity_id"] = member_or_null(request.participant, "identity_id");
    job["epoch"] = member_or_null(state, "state_epoch");
    // The command is the text after variable expansion; original_command keeps the body before
    // expansion.
    job["command"] = request.command_text;
    job["original_command"] = request.posted_text;
    job["used_values"] = request.used_values;
    job["system_id"] = dice_system(state, request);
    job["channel_id"] = request.channel_id;
    job["audience"] = request.audience;
    job["audience_policy"] = "channel";
    job["secret"] = request.secret;
    job["character_id"] = character_id_value(request);
    job["speaker_name"] = speaker;
    job["portrait_asset_id"] = request.portrait_asset_id;
    job["character_privacy"] = character_privacy_of(request.character);
    job["expression_id"] = member_or_null(request.expression, "id");
    job["created_at"] = request.now;
    // This is the mark reveal_dice requires on a roll under the channel policy before a GM may
    // open it.
    if (request.secret) job["secret_visibility"] = "gm";
    // Stores a copy first, because the local job is moved into the result on the next line.
    writable_object_member(state, "dice_jobs")[id] = job;
    return Json{{"dice_job", std::move(job)}};
}

// The message is logged before the label event is sent, so the message_id in the event already
// refers to a stored message.
std::expected<Json, DomainError> append_text_message(Json& state, const ChatCommandRequest& request,
                                                     Json speaker) {
    const std::string id = new_prefixed_id("message");
    Json message = Json::object();
    message["id"] = id;
    message["kind"] = "text";
    message["owner"] = member_or_null(request.participant, "identity_id");
    message["participant_id"] = member_or_null(request.participant, "id");
    message["speaker_name"] = std::move(speaker);
    message["portrait_asset_id"] = request.portrait_asset_id;
    message["character_privacy"] = character_privacy_of(request.character);
    message["character_id"] = character_id_value(request);
    message["channel_id"] = request.channel_id;
    message["text"] = request.command_text;
    message["audience"] = request.audience;
    message["audience_policy"] = "channel";
    message["created_at"] = request.now;
    message["operation_id"] = request.operation_id;
    message["used_values"] = request.used_values;
    message["expression_id"] = member_or_null(request.expression, "id");
    message_log(state).push_back(message);

    const Json& label = member_or_null(request.payload, "label");
    if (label.is_string() && !label.get_ref<const std::string&>().empty() &&
        label.get_ref<const std::string&>().size() <= kLabelLimit) {
        Json event = Json::object();
        event["type"] = "chat.label_matched";
        // The message's own audience does not reflect a narrower channel ACL, so the event gets
        // the combined one.
        event["audience"] = message_event_audience(state, message);
        event["owner"] = member_or_null(request.participant, "identity_id");
        event["payload"] = Json{{"label", label},
                                {"message_id", id},
                                {"character_id", character_id_value(request)},
                                {"participant_id", member_or_null(request.participant, "id")}};
        if (auto dispatched = request.hook.dispatch_event(event); !dispatched) {
            return std::unexpected(dispatched.error());
        }
    }
    return Json{{"message_id", id}};
}

}  // namespace

// Turns a status command into a payload for change_character_status. ":HP-5" becomes mode "add"
// with -5, ":HP=-3" becomes "set" with -3, and ":HP.max=20" becomes "max" with 20.
std::expected<Json, DomainError> status_change_payload(std::string_view command_text,
                                                       const std::string* character_id) {
    const auto match = status_pattern().find(command_text);
    if (!match) return std::unexpected(domain_error("INVALID_COMMAND", "ステータス操作の書式が不正です"));
    // Groups 1, 3 and 4 take part in every match, so they can be dereferenced directly; only group
    // 2 may be absent.
    const std::string_view op = *match->group(command_text, 3);
    const bool max = match->group(command_text, 2).has_value();
    if (max && op != "=") return std::unexpected(domain_error("INVALID_COMMAND", "最大値は代入してください"));
    auto value = parse_status_value(*match->group(command_text, 4));
    if (!value) return std::unexpected(value.error());
    // Subtraction is passed on as adding the negated number, so ":HP--3" adds 3.
    if (*value && op == "-") **value = -**value;
    Json payload = Json::object();
    payload["character_id"] = character_id != nullptr ? Json(*character_id) : Json();
    payload["status_id"] = *match->group(command_text, 1);
    payload["mode"] = max ? "max" : (op == "=" ? "set" : "add");
    // A number too large for a double is passed on as null.
    payload["value"] = *value ? Json(**value) : Json();
    return payload;
}

// The first matching branch wins, so a roll whose text begins with ":" or "/" is treated as a
// command and never becomes a dice job.
std::expected<Json, DomainError> run_chat_command(Json& state, const ChatCommandRequest& request) {
    const std::string_view text = request.command_text;
    const bool command_like = text.starts_with('/') || text.starts_with(':');
    // Until the session is open, rolls and commands are refused but plain text still goes through.
    if (!is_text(member_or_null(state, "status"), "open") && (is_dice_like(request) || command_like)) {
        return std::unexpected(
            domain_error("SESSION_PAUSED", "入室準備が完了するとゲームコマンドを実行できます"));
    }
    if (text.starts_with(':')) {
        auto payload = status_change_payload(text, request.character_id);
        if (!payload) return std::unexpected(payload.error());
        return change_character_status(state, request.participant, *payload, request.now);
    }
    // Must come before the general "/" test, which would refuse it as unknown.
    if (text.starts_with(kScenePrefix)) return request.hook.enter_scene(text.substr(kScenePrefix.size()));
    if (text.starts_with('/')) {
        return std::unexpected(domain_error("UNKNOWN_COMMAND", "未対応のチャットコマンドです"));
    }
    Json speaker = speaker_name(request);
    if (is_dice_like(request)) return queue_dice_job(state, request, speaker);
    return append_text_message(state, request, std::move(speaker));
}

}  // namespace corvalen::domain
