/*
 * Picks a speaker's expression from the end of the spoken text or from an explicit id, and can
 * carry its portrait over to the character stored in the state. Resolving reads the character and
 * reports an unknown id as an error; applying writes to the state and gives up silently when a
 * condition fails. Null links the two steps: it means that no expression was chosen, and applying
 * it changes nothing.
 */
#include "corvalen/domain/chat/expressions.h"

#include <string>

#include "chat/chat_text.h"
#include "corvalen/domain/chat/channels.h"
#include "corvalen/domain/audience.h"
#include "corvalen/domain/identifiers.h"
#include "corvalen/domain/lookup.h"

namespace corvalen::domain {
namespace {

const std::string* text_member(const Json& object, std::string_view name) {
    const Json& value = member_or_null(object, name);
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

// Without an '@', find gives npos and the whole text comes back; "/roll@smile" gives "/roll".
std::string_view command_part(std::string_view text) { return text.substr(0, text.find('@')); }

std::expected<Json, DomainError> resolve_speech_expression(const Json& character, std::string_view text,
                                                           const Json& expression_id) {
    const Json& candidates = member_or_null(character, "expressions");
    if (!candidates.is_array()) {
        // With no list to search, a requested id is an error, while no id simply means no
        // expression.
        if (expression_id.is_string() && !expression_id.get_ref<const std::string&>().empty()) {
            return std::unexpected(domain_error("NOT_FOUND", "表情がありません"));
        }
        return Json();
    }

    const std::string_view trimmed = trim_white_space_end(text);
    const Json* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& candidate : candidates) {
        const std::string* name = text_member(candidate, "name");
        if (name == nullptr || name->empty() || !trimmed.ends_with(*name)) continue;
        // The longest matching name wins: for a text ending in "big smile", that name (9 bytes)
        // beats "smile" (5). At equal length the later candidate wins.
        if (best == nullptr || name->size() >= best_length) {
            best = &candidate;
            best_length = name->size();
        }
    }
    if (best != nullptr) return *best;

    if (!expression_id.is_string() || expression_id.get_ref<const std::string&>().empty()) return Json();
    const auto& wanted = expression_id.get_ref<const std::string&>();
    for (const auto& candidate : candidates) {
        const std::string* id = text_member(candidate, "id");
        if (id != nullptr && *id == wanted) return candidate;
    }
    return std::unexpected(domain_error("NOT_FOUND", "表情がありません"));
}

void apply_expression_portrait(Json& state, const std::string* character_id, const Json& expression,
                               std::string_view channel_id, const Json& audience, bool secret) {
    if (character_id == nullptr || expression.is_null() || secret) return;
    if (!audience_is_all(audience)) return;
    // The message and its channel must both be open to everyone; otherwise the changed portrait
    // would hint at a post that some people cannot see.
    if (!audience_is_all(channel_audience(state, channel_id))) return;
    if (!state.is_object()) return;
    const auto characters = state.find("characters");
    if (characters == state.end() || !characters->is_object()) return;
    const auto character = characters->find(*character_id);
    if (character == characters->end() || !character->is_object()) return;
    const Json& wanted = member_or_null(expression, "portrait_asset_id");
    // An unchanged portrait returns here, so no revision is bumped for nothing.
    if (json_equal(member_or_null(*character, "portrait_asset_id"), wanted)) return;
    (*character)["portrait_asset_id"] = wanted;
    bump_entity_revisions(state, "character", *character_id);
}

}  // namespace corvalen::domain
