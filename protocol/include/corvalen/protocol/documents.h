#pragma once
// The three checks in front of the untyped processing of the rest of the
// system: is this JSON value a well-formed draft command, world document or
// session command? Each reads the value into its typed record, drops the
// record and reports success or the one error text of the first fault (no
// prefix, no key path). The value is only walked, never copied as a whole and
// never changed, so these are cheap enough to run on every request and safe
// to call from any thread.

#include <expected>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

using DocumentCheck = std::expected<void, std::string>;

// Anything but an object fails at once with
// "invalid type: {value}, expected struct DraftCommand".
DocumentCheck draft_command_from_value(const Json& value);
// "... expected struct WorldDocument".
DocumentCheck world_document_from_value(const Json& value);
// "... expected struct SessionCommand".
DocumentCheck session_command_from_value(const Json& value);

// How a reading message becomes the reported text: a message ending in
// " at line N column M" (N at least 1) keeps that position; any other
// message is reported as it is. Reading a JSON value supplies no position of
// its own, so in practice the text is the message unchanged.
std::string render_read_error(const std::string& message);

}  // namespace corvalen::protocol
