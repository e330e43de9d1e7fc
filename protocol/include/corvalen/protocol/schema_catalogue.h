#pragma once
// The 39 published JSON Schema documents, known by kebab-case name
// ("world-document"), and the lookups that answer them.
//
// `protocol_root_schema` is the one entry for every name: it answers the ten
// protocol names ("rendering-components" among them) and hands any other name
// to `resource_root_schema`, which answers the 29 web-service response names.
// Names match byte for byte: case matters and nothing is trimmed.
//
// Each document is generated once per process, on first request, and then
// served from memory; the cache is safe to use from any thread. Every request
// for one name therefore gives an equal document (and byte-identical text).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

enum class SchemaLookup { Protocol, Resource };

struct SchemaCatalogueEntry {
    std::string_view name;   // the document name, "/schema/<name>.json" on the front end
    std::string_view title;  // the root type, the document's "title"
    SchemaLookup lookup;
    bool offered_to_mcp;       // one of the nine names the MCP schema tool offers
    std::size_t definitions;   // number of "$defs" entries (0: no "$defs" member)
    Json (*generate)();        // makes the document afresh (uncached)
};

// The 39 documents in catalogue order: the ten protocol names first.
std::span<const SchemaCatalogueEntry> schema_catalogue();
const SchemaCatalogueEntry* find_schema_catalogue_entry(std::string_view name);

// A copy of the published document, or nothing for an unknown name.
std::optional<Json> protocol_root_schema(std::string_view name);
// The same for the 29 response names only (nothing for the protocol names).
std::optional<Json> resource_root_schema(std::string_view name);

// The cached document itself, without a copy; nullptr for an unknown name.
// The value lives until the process ends.
const Json* published_schema_document(std::string_view name);
// The cached published file text (two-space indentation, final line feed);
// nullptr for an unknown name.
const std::string* published_schema_file_text(std::string_view name);

}  // namespace corvalen::protocol
