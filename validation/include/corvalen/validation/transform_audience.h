#pragma once
// Three small checks that many document rules share: a stored transform, a
// stored audience and a "#rrggbb" colour text.

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// `position` (3 finite numbers), `rotation` (quaternion x, y, z, w: 4 finite
// numbers whose squares sum to 1 within 0.002) and `scale` (3 finite numbers
// greater than 0), tested in that order.
ValidationResult validate_transform(const Json& transform);

// An audience as a world document stores it: null (absent) passes; otherwise
// an object whose `scope` is "gm", "all", "owner", or "participants" with a
// `participant_ids` list. "everyone_except" is refused: callers resolve it
// into a participant list before storing.
ValidationResult validate_audience(const Json& audience);

// A text of exactly 7 bytes: "#" and six hexadecimal digits of either case.
bool is_hex_color(const Json& value);

}  // namespace corvalen::validation
