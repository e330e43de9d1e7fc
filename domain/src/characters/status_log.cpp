/*
 * Writes a system message to the chat log when a status's value or maximum changes.
 * log_status_change handles a single status and apply_status_changes compares a whole updated
 * record with the stored one; both leave the wording and the privacy data to format_status_log.
 * Both take the old numbers from the state, so they must be called before the new ones are stored.
 */
#include "corvalen/domain/characters/status_log.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "chat/message_log.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

constexpr std::string_view kUnset = "未設定";
constexpr std::string_view kMaxSuffix = "の最大値";
constexpr std::string_view kArrow = " → ";
constexpr std::string_view kOpenParen = "（";   // U+FF08
constexpr std::string_view kCloseParen = "）";  // U+FF09

std::optional<double> status_number(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// Infinity and NaN give false, because subtracting their truncation yields NaN, which is not equal
// to 0.
bool integral(double number) { return number - std::trunc(number) == 0; }

// A status, or a character, whose changes only its managers may read.
bool private_status_of(const Json& character, const Json& status) {
    // Only an explicit false makes a status public; a missing or non-boolean flag counts as
    // private. A character that is stowed and not listed makes its statuses private regardless of
    // the flag.
    const Json& flag = member_or_null(status, "private");
    const bool status_private = !flag.is_boolean() || flag.get<bool>();
    return status_private ||
           (is_true(member_or_null(character, "stowed")) && !is_true(member_or_null(character, "listed")));
}

}  // namespace

std::string format_log_number(std::optional<double> number) {
    if (!number) return std::string(kUnset);
    // A double in fixed notation needs at most 309 integral digits and 1074
    // fractional ones (the smallest subnormal) besides the sign and point.
    std::array<char, 1100> buffer{};
    const double value = *number == 0 ? 0.0 : *number;  // no "-0"
    // Without a precision argument the result is the shortest text that reads back as the same
    // double, so 5.0 becomes "5" and 0.1 stays "0.1". Fixed format avoids exponents in the log.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length has to come from the returned pointer.
    return std::string(buffer.data(), result.ptr);
}

// Gives nullopt when there is nothing to tell: no number on either side, equal numbers, or a
// status without a name. HP going from 12 to 7 reads "HP 12 → 7（-5）".
std::optional<Json> format_status_log(const Json& character, const Json& status, StatusTarget target,
                                      std::optional<double> before, std::optional<double> after,
                                      std::int64_t now) {
    if (!before && !after) return std::nullopt;
    if (before && after && *before == *after) return std::nullopt;
    const auto name = as_text(member_or_null(status, "name"));
    if (!name) return std::nullopt;

    std::string text(*name);
    if (target == StatusTarget::Max) text += kMaxSuffix;
    text += ' ';
    text += format_log_number(before);
    text += kArrow;
    text += format_log_number(after);
    // The difference is shown only between whole numbers, since fractions could show rounding
    // noise: 0.3 - 0.1 is not exactly 0.2 in a double. It is also left out when one side is unset
    // or the subtraction overflows.
    if (before && after && integral(*before) && integral(*after) && std::isfinite(*after - *before)) {
        const double difference = *after - *before;
        text += kOpenParen;
        // Negative numbers bring their own sign; zero cannot occur, as equal numbers returned
        // earlier.
        text += difference > 0 ? "+" : "";
        text += format_log_number(difference);
        text += kCloseParen;
    }

    // The privacy data is stored with the message, so it describes the character at the time of
    // the change. The status id and flag are added to let readers be judged by this status as
    // well.
    Json privacy = character_privacy_of(character);
    privacy["status_id"] = member_or_null(status, "id");
    privacy["private_status"] = private_status_of(character, status);

    Json line = Json::object();
    line["id"] = new_prefixed_id("message");
    line["kind"] = "system";
    line["channel_id"] = "main";
    line["audience_policy"] = "channel";
    line["character_id"] = member_or_null(character, "id");
    line["speaker_name"] = member_or_null(character, "name");
    line["character_privacy"] = std::move(privacy);
    line["created_at"] = now;
    line["text"] = std::move(text);
    return line;
}

// Takes the new number as an argument and reads the old one from the state, so the order of
// logging and writing matters.
void log_status_change(Json& state, std::string_view character_id, std::size_t index, double after,
                       StatusTarget target, std::int64_t now) {
    const Json& character = member_or_null(member_or_null(state, "characters"), character_id);
    const Json& statuses = member_or_null(character, "statuses");
    // Static so that status can refer to it without copying. An index outside the list selects
    // this null, which has no name and therefore produces no line.
    static const Json kNoStatus;
    const Json& status = statuses.is_array() && index < statuses.size() ? statuses[index] : kNoStatus;
    const auto before = status_number(member_or_null(status, target == StatusTarget::Max ? "max" : "value"));
    auto line = format_status_log(character, status, target, before, after, now);
    if (line) message_log(state).push_back(std::move(*line));
}

// Statuses are paired by id, so reordering or renaming them logs nothing by itself. Added and
// removed statuses have no counterpart and are skipped.
void apply_status_changes(Json& state, const Json& updated, std::int64_t now) {
    const auto id = as_text(member_or_null(updated, "id"));
    if (!id) return;
    const Json& stored = member_or_null(member_or_null(state, "characters"), *id);
    // Keys and pointers refer into the state, so it must not be changed while the map is in use.
    std::map<std::string_view, const Json*> old_by_id;
    if (const Json& old_statuses = member_or_null(stored, "statuses"); old_statuses.is_array()) {
        for (const Json& status : old_statuses) {
            // The first status of an id stands for it, as lookups by id find it.
            if (const auto status_id = as_text(member_or_null(status, "id"))) old_by_id.emplace(*status_id, &status);
        }
    }
    const Json& statuses = member_or_null(updated, "statuses");
    if (!statuses.is_array()) return;
    // Lines are gathered first and appended after the loop, because message_log gets the state as
    // mutable while the map and stored still point into it.
    std::vector<Json> lines;
    for (const Json& status : statuses) {
        const auto status_id = as_text(member_or_null(status, "id"));
        if (!status_id) continue;
        const auto old = old_by_id.find(*status_id);
        if (old == old_by_id.end()) continue;
        const Json& previous = *old->second;
        const bool was_private = private_status_of(stored, previous);
        // Value and maximum are compared separately, so one status can give two lines, the value
        // first.
        for (const auto& [target, key] : {std::pair{StatusTarget::Value, "value"}, std::pair{StatusTarget::Max, "max"}}) {
            auto line = format_status_log(updated, status, target, status_number(member_or_null(previous, key)),
                                          status_number(member_or_null(status, key)), now);
            if (!line) continue;
            // The line also reveals the old number, so it stays private if the status was private
            // before, even when the same update makes it public. The opposite case is covered by
            // the flag taken from the updated record.
            if (was_private) (*line)["character_privacy"]["private_status"] = true;
            lines.push_back(std::move(*line));
        }
    }
    Json& log = message_log(state);
    for (Json& line : lines) log.push_back(std::move(line));
}

}  // namespace corvalen::domain
