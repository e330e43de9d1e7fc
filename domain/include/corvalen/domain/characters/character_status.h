#pragma once
// Changing one status of a character during play: "character.status" and
// the status commands typed in chat (":HP-3") both come here. The owner of
// a character and the GMs may set, add to or set the maximum of any status
// (named by id or name); other players may only add to a status the
// character shows publicly.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvalen/domain/characters/status_log.h"
#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The refusals the character rules share, in the order of the table of
// texts they come from.
enum class CharacterRefusal {
    Spectator,      // FORBIDDEN "観戦者は状態変更できません"
    NotFound,       // NOT_FOUND "キャラクターがありません"
    NotManager,     // FORBIDDEN "このキャラクターを操作できません"
    NotANumber,     // INVALID_VALUE "数値を指定してください"
    UnknownMode,    // "invalid_mode" "不正な数値操作です"
    Overflow,       // INVALID_VALUE "計算結果が数値の上限を超えています"
    OutOfRange,     // "value_range" "設定された値域を超えています"
};

DomainError character_error(CharacterRefusal refusal);

struct StatusModeResult {
    double number = 0;
    StatusTarget target = StatusTarget::Value;
};

// The arithmetic of a status change: `value` (none when the payload's value
// is no number), `mode` ("set" when none), and the status's current value
// and `constraints` bounds (none when no number). "max" sets the maximum
// without a range check; "set" and "add" must stay within the bounds (a
// result equal to a bound passes).
std::expected<StatusModeResult, CharacterRefusal> apply_status_mode(
    std::optional<double> value, std::optional<std::string_view> mode, std::optional<double> current,
    std::optional<double> min, std::optional<double> max);

// payload {character_id, status_id, value, mode} ->
// {character_id, status_id (as sent), value (the new number)}. On success
// the state gains a log line (when the number changed), the new number
// (always a float), a revision of "character:{id}" and an audit entry
// "character.status"; a refusal leaves it untouched.
std::expected<Json, DomainError> change_character_status(Json& state, const Json& participant, const Json& payload,
                                                         std::int64_t now);

}  // namespace corvalen::domain
