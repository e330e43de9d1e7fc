// The lookup through which every published schema document is obtained by
// name: the ten protocol names are answered here, every other name goes on
// to the resource lookup unchanged.

#include "corvalen/protocol/schema_catalogue.h"
#include "resources/schema_cache.h"

namespace corvalen::protocol {

std::optional<Json> protocol_root_schema(std::string_view name) {
    if (const Json* document = cached_catalogue_document(SchemaLookup::Protocol, name)) {
        return *document;
    }
    return resource_root_schema(name);
}

}  // namespace corvalen::protocol
