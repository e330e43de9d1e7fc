#pragma once
// Shorthands shared by the schema body files.

#include "corvalen/protocol/schema.h"
#include "corvalen/protocol/schema_types.h"

// Defines schema_type::NAME with the identity "corvalen::protocol::NAME".
#define CORVALEN_SCHEMA_TYPE(NAME, BODY)                                                        \
    namespace schema_type {                                                                     \
    extern const SchemaType NAME;                                                               \
    const SchemaType NAME{"corvalen::protocol::" #NAME, #NAME, BODY};                           \
    }

namespace corvalen::protocol::schema_body {

inline Json ref(SchemaGenerator& g, const SchemaType& type) { return g.reference(type); }

// Three and four doubles: points and quaternions.
inline Json vec3_schema() { return fixed_list_schema(double_schema(), 3); }
inline Json vec4_schema() { return fixed_list_schema(double_schema(), 4); }

}  // namespace corvalen::protocol::schema_body
