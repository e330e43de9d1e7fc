#pragma once
// Interior-mapping materials ("depth backgrounds"): a plane that looks like a
// window onto a room behind it.

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// The plane geometry and the `parameters` of an "interior_mapping" material
// in one object's `components`.
ValidationResult validate_interior_mapping(const Json& components);

// The geometry `size` of a depth background: [width, height, 1] with width
// and height in 0.001 to 1000 metres (the third entry may be 1 or 1.0).
bool is_depth_background_size(const Json& size);

}  // namespace corvalen::validation
