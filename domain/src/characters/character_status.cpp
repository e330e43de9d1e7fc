/*
 * Changes one number of one status: checks who may do it, finds the status, computes the result,
 * then logs, writes and audits it. Owners and game masters may set, add or change the maximum;
 * other players may only add to a publicly visible status. apply_status_mode does the arithmetic
 * without touching the state, and its refusals are turned into error texts by character_error. The
 * refusals all come before the first write, so a refused command leaves the state as it was.
 */
#include "corvalen/domain/characters/character_status.h"

#include <array>
#include <cmath>
#include <string>

#include "corvalen/domain/audit.h"
#include "corvalen/domain/character_privacy.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"
#include "corvalen/domain/participant_roles.h"

namespace corvalen::domain {
namespace {

// Both views refer to string literals, so the table can be constexpr and owns no text.
struct RefusalText {
    std::string_view code;
    std::string_view message;
};

// Codes given in lower case are stored as they stand.
constexpr std::array<RefusalText, 7> kRefusals{{
    {"FORBIDDEN", "観戦者は状態変更できません"},
    {"NOT_FOUND", "キャラクターがありません"},
    {"FORBIDDEN", "このキャラクターを操作できません"},
    {"INVALID_VALUE", "数値を指定してください"},
    {"invalid_mode", "不正な数値操作です"},
    {"INVALID_VALUE", "計算結果が数値の上限を超えています"},
    {"value_range", "設定された値域を超えています"},
}};

// Integers are widened to double. Text such as "5" is not converted and gives nullopt.
std::optional<double> number_of(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

// The owner's lookup: the first status with this id, else the first with
// this name.
std::optional<std::size_t> find_status_for_owner(const Json& statuses, std::string_view status_id) {
    // The id pass finishes before names are tried, so an id wins over a name that stands earlier.
    // With {id a, name b} followed by {id b, name c}, asking for "b" gives index 1.
    if (!statuses.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (as_text(member_or_null(statuses[i], "id")) == status_id) return i;
    }
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        if (as_text(member_or_null(statuses[i], "name")) == status_id) return i;
    }
    return std::nullopt;
}

}  // namespace

DomainError character_error(CharacterRefusal refusal) {
    // The enumerator's value is the index, so kRefusals must keep the order of CharacterRefusal;
    // inserting a value in one place only would shift the messages.
    const RefusalText& text = kRefusals[static_cast<std::size_t>(refusal)];
    return domain_error(text.code, std::string(text.message));
}

// The min and max given here are the limits from the status's constraints, not its own "max"
// member. Both limits are inclusive and an absent one does not restrict. With current 7, max 10
// and mode "add", a value of 3 gives 10 and passes, while 5 gives 12 and is OutOfRange.
std::expected<StatusModeResult, CharacterRefusal> apply_status_mode(
    std::optional<double> value, std::optional<std::string_view> mode, std::optional<double> current,
    std::optional<double> min, std::optional<double> max) {
    if (!value || !std::isfinite(*value)) return std::unexpected(CharacterRefusal::NotANumber);
    // A missing mode means "set".
    const std::string_view name = mode.value_or("set");
    if (name != "set" && name != "add" && name != "max") return std::unexpected(CharacterRefusal::UnknownMode);
    // Returns before the range test, so the constraints limit the current value but not a new
    // maximum.
    if (name == "max") return StatusModeResult{*value, StatusTarget::Max};
    double result = *value;
    if (name == "add") {
        // A status without a number counts as 0. Two finite numbers can still add up to infinity,
        // such as 1e308 + 1e308, hence the second finite test.
        result = *value + current.value_or(0);
        if (!std::isfinite(result)) return std::unexpected(CharacterRefusal::Overflow);
    }
    if ((min && *min > result) || (max && *max < result)) return std::unexpected(CharacterRefusal::OutOfRange);
    return StatusModeResult{result, StatusTarget::Value};
}

std::expected<Json, DomainError> change_character_status(Json& state, const Json& participant, const Json& payload,
                                                         std::int64_t now) {
    if (!is_gm_or_player(participant)) return std::unexpected(character_error(CharacterRefusal::Spectator));
    auto character_field = required_string_field(payload, "character_id");
    if (!character_field) return std::unexpected(std::move(character_field.error()));
    const std::string character_id(*character_field);
    const Json& character = member_or_null(member_or_null(state, "characters"), character_id);
    const std::optional<double> value = number_of(member_or_null(payload, "value"));
    const std::optional<std::string_view> mode = as_text(member_or_null(payload, "mode"));
    const CharacterPrivacyAccess access = character_privacy_access(character, participant);
    if (character.is_null()) return std::unexpected(character_error(CharacterRefusal::NotFound));

    const Json& statuses = member_or_null(character, "statuses");
    std::size_t index = 0;
    std::string status_text;
    // Managers may name the status by id or by name. The text they gave is what the audit entry
    // and the reply carry, even if it was a name.
    if (access.owner_or_gm) {
        auto status_field = required_string_field(payload, "status_id");
        if (!status_field) return std::unexpected(std::move(status_field.error()));
        status_text = std::string(*status_field);
        const auto found = find_status_for_owner(statuses, status_text);
        if (!found) return std::unexpected(domain_error("NOT_FOUND", "ステータスがありません"));
        index = *found;
    } else {
        // The mode must be given as "add" here; leaving it out is refused, because a missing mode
        // would mean "set".
        if (mode != std::optional<std::string_view>("add")) {
            return std::unexpected(character_error(CharacterRefusal::NotManager));
        }
        const auto requested = as_text(member_or_null(payload, "status_id"));
        const auto visible = requested ? status_publicly_visible(character, *requested) : std::nullopt;
        // A missing status_id and a status that is not publicly visible get the same refusal as a
        // forbidden mode, so the reply does not tell a player which it was.
        if (!visible) return std::unexpected(character_error(CharacterRefusal::NotManager));
        status_text = std::string(*requested);
        index = *visible;
    }
    const Json& status = statuses[index];
    const Json& constraints = member_or_null(status, "constraints");
    const auto result = apply_status_mode(value, mode, number_of(member_or_null(status, "value")),
                               number_of(member_or_null(constraints, "min")),
                               number_of(member_or_null(constraints, "max")));
    if (!result) return std::unexpected(character_error(result.error()));

    const char* field = result->target == StatusTarget::Max ? "max" : "value";
    // A copy, because the audit entry needs the old value after the write below has replaced it.
    const Json before = member_or_null(status, field);
    // Must precede the write: log_status_change reads the old value from the state, and would
    // otherwise see no difference and log nothing. From here on only copies and the index are
    // used, not the references into the state.
    log_status_change(state, character_id, index, result->number, result->target, now);
    state["characters"][character_id]["statuses"][index][field] = result->number;
    bump_entity_revisions(state, "character", character_id);
    append_audit(state, participant, "character.status",
                 Json{{"character_id", character_id},
                      {"status_id", status_text},
                      {"before", before},
                      {"after", result->number}},
                 now);
    // For mode "max" the value returned is the new maximum.
    return Json{{"character_id", character_id}, {"status_id", status_text}, {"value", result->number}};
}

}  // namespace corvalen::domain
