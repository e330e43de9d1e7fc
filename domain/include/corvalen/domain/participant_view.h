#pragma once
// The public form of a participant record: what a rejoin keeps and what the
// per-viewer projection shows of a participant.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Longest display name kept, in Unicode scalar values, after trimming.
inline constexpr std::size_t kMaxDisplayNameChars = 100;

// The name shown for a participant whose own name is empty or could pass
// for an address ("@", full-width "＠").
inline constexpr std::string_view kAnonymousDisplayName = "参加者";

// `text` (none counts as empty) trimmed of Unicode white space at both
// ends; kAnonymousDisplayName when the result is empty or holds "@" or
// U+FF20 anywhere, else its first kMaxDisplayNameChars characters.
std::string sanitise_display_name(std::optional<std::string_view> text);

// A new record with copies of those of the 27 public keys that the input
// has, nested `avatar`, `effective_avatar`, `pending_teleport` and
// `possession` objects reduced to their public keys, and `display_name`
// always written (sanitised; kAnonymousDisplayName when the input has no
// text name). Any input, object or not, gives an object.
Json participant_view(const Json& participant);

}  // namespace corvalen::domain
