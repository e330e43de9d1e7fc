#pragma once
// The per-process cache of the catalogue's documents, shared by the protocol
// and the resource lookup.

#include <string_view>

#include "corvalen/protocol/schema_catalogue.h"

namespace corvalen::protocol {

// The document of the row that `lookup` answers under `name`, generated on
// first use; nullptr when that lookup has no such name.
const Json* cached_catalogue_document(SchemaLookup lookup, std::string_view name);

}  // namespace corvalen::protocol
