#pragma once
// FIXME: stand-ins for three rules of the participants module that are being
// built elsewhere: the public view of a participant, the display-name rule
// and the chat-preferences trim. They carry the same names and signatures as
// those rules, so once they land this header and its source go, and the
// redaction includes "corvalen/domain/participant_view.h" and
// "corvalen/domain/blocking.h" instead. Nothing but the redaction may
// include this header.

#include <optional>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// `text` (none counts as empty) trimmed of Unicode white space at both
// ends; "参加者" when the result is empty or holds "@" or "＠" anywhere,
// else its first 100 characters (Unicode scalar values).
std::string sanitise_display_name(std::optional<std::string_view> text);

// A new object with copies of the 27 public participant keys the record
// has, `avatar`, `effective_avatar`, `pending_teleport` and `possession`
// objects reduced to their own public keys, and `display_name` always
// written, sanitised.
Json participant_view(const Json& participant);

// Removes from `chat` every member but "collapsed" and "order" when the
// value is an object whose `chat` is an object.
void strip_chat_preferences(Json& preferences);

}  // namespace corvalen::domain
