#pragma once
// Character expressions in speech: a post picks one of the speaking
// character's named faces by ending with its name ("こんにちは@smile") or by
// `expression_id`; a public post then shows that face as the character's
// portrait.

#include <expected>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// The text before its first "@" (U+0040 only), or all of it.
std::string_view command_part(std::string_view text);

// A copy of the expression the post resolves to, or null. By name first:
// the candidate whose non-empty `name` ends the text (trailing white space
// removed), the longest name winning and the later one on a tie. Else by a
// non-empty text `expression_id`: the first candidate with that `id`, or
// NOT_FOUND "表情がありません".
std::expected<Json, DomainError> resolve_speech_expression(const Json& character, std::string_view text,
                                                           const Json& expression_id);

// For a public post (not secret, audience and channel open to all) with an
// expression: the stored character's `portrait_asset_id` becomes the
// expression's (null when it has none), and its revision is raised, unless
// it already shows it. Never fails.
void apply_expression_portrait(Json& state, const std::string* character_id, const Json& expression,
                               std::string_view channel_id, const Json& audience, bool secret);

}  // namespace corvalen::domain
