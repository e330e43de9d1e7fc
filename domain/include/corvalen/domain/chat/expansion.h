#pragma once
// Variable expansion of chat text: "{HP}", "{status:HP}", "{param:STR}" are
// replaced by values of the speaking character's sheet, in at most four
// passes. Only values the speaker may read, and only into a post whose
// every reader may read them.

#include <expected>
#include <string>
#include <string_view>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

struct ExpandedChatText {
    std::string text;
    // Placeholder text (prefix included) to the value that replaced it.
    Json used_values = Json::object();
};

// `character` is the speaking character in normalised form, or null;
// `audience` the audience the post will have; `secret` a secret roll (only
// GMs read it, so the audience check is skipped). The state is only read.
std::expected<ExpandedChatText, DomainError> expand_chat_variables(const Json& state,
                                                                   const Json& participant,
                                                                   const Json& character,
                                                                   std::string_view text,
                                                                   const Json& audience, bool secret);

// Appends a value as chat text to `out`: a float in shortest round-trip
// decimals without exponent ("7" for 7.0), a string raw, anything else as
// compact JSON. False, with `out` unchanged, when the result would pass
// `limit` bytes.
bool append_variable_value(std::string& out, const Json& value, std::size_t limit);

}  // namespace corvalen::domain
