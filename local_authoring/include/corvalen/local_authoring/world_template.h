#pragma once
// The document every new world starts from.

#include <array>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::local_authoring {

// The complete world document of the template `name`. Only "empty" exists:
// a root group, a floor, a start point, a light and one start scene. Any
// other name gives the same document.
Json default_world_document(std::string_view name);

// Inserts (or replaces) under `id` a static box object below "object.root".
void add_template_box(Json& document, std::string_view id, std::string_view name, std::string_view kind,
                      std::array<double, 3> position, std::array<double, 3> size, std::string_view base_color);

}  // namespace corvalen::local_authoring
