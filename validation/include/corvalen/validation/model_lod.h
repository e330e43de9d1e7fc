#pragma once
// Model levels of detail: `model_lod_sets` maps a near model's asset id to
// one or two further models (middle, far), each shown below a fraction of
// the screen height.

#include <cstddef>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

inline constexpr std::size_t kMaxModelLodLevels = 2;

// The rules of the document's `model_lod_sets` (none when it is missing).
ValidationResult validate_model_lod(const Json& document);

// Makes target's `model_lod_sets` hold exactly the source's sets for the
// near models that target's objects and scene overrides use (the member is
// removed when none is used). A source without sets, or a target that is
// not a JSON object, leaves target as it is.
void copy_used_model_lod_sets(const Json& source, Json& target);

}  // namespace corvalen::validation
