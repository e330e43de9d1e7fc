#pragma once
// The status change log: every change of a character's status value or
// maximum during play becomes one "system" line of the chat, such as
// "HP 12 → 9（-3）". Each line carries the character's privacy record, from
// which the projection decides what a viewer sees of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "corvalen/protocol/json.h"

namespace corvalen::domain {

enum class StatusTarget : bool { Value, Max };

// A number as the log writes it: the shortest decimal that reads back as
// the same double, never in exponent form (1e-7 is "0.0000001"), without a
// fractional part when integral; "未設定" for none.
std::string format_log_number(std::optional<double> number);

// The line for one change of `status` of `character`, or none when both
// numbers are absent, both are equal, or the status has no text `name`.
std::optional<Json> format_status_log(const Json& character, const Json& status, StatusTarget target,
                                      std::optional<double> before, std::optional<double> after,
                                      std::int64_t now);

// Appends the line for the status at `index` of the stored character
// `character_id` getting `after`, read before the new number is written.
void log_status_change(Json& state, std::string_view character_id, std::size_t index, double after,
                       StatusTarget target, std::int64_t now);

// Appends the lines for an update that replaces the character's statuses:
// for every status of `updated` whose `id` the stored record already had, a
// value line and then a maximum line. A line is private when the status or
// character was private before the update or is now.
void apply_status_changes(Json& state, const Json& updated, std::int64_t now);

}  // namespace corvalen::domain
