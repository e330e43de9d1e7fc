#pragma once
// The digest by which a resent session command is told from another command
// that reuses its operation id.

#include <expected>
#include <string>

#include "corvalen/domain/error.h"
#include "corvalen/protocol/json.h"

namespace corvalen::domain {

// Turns every float zero of `value`, at any depth, into +0.0. Member names
// and integers are left alone.
void normalize_zero_floats(Json& value);

// SHA-256 of the command's compact JSON text, 64 lower-case hex digits, with
// every float zero written 0.0, so commands that differ only in the sign of
// a zero share a digest while 0 and 0.0 do not. The text is streamed into
// the hash and `command` is not copied. The error, "invalid_command"
// "操作を読み取れませんでした", is kept for callers; a JSON value always
// serialises, so it does not occur.
std::expected<std::string, DomainError> command_digest(const Json& command);

}  // namespace corvalen::domain
