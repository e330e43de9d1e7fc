#pragma once
// Rules that follow objects up their parent_id chain: soundproof spaces
// (and everything above them) must be visible to everybody, and a start
// point must be a spawn object lying, with its ancestors, in the
// destination scene or in the space shared by all scenes.

#include <set>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"
#include "corvalen/validation/result.h"

namespace corvalen::validation {

// Object ids, each once, in ascending byte order.
using ObjectIdSet = std::set<std::string, std::less<>>;

// Objects with a "soundproof" component (in `objects` or in any scene
// preset's object overrides) and every object above them. A parent cycle
// ends the climb quietly.
ObjectIdSet collect_soundproof_objects(const Json& document);

// Every object of the soundproof set must have no audience or the scope
// "all", in the document and in every scene preset's override.
ValidationResult validate_soundproof_audiences(const Json& document);

ValidationResult validate_start_point(const Json& document, std::string_view scene_id,
                                      std::string_view start_point_id);

}  // namespace corvalen::validation
