#pragma once
// The JSON Schema (draft 2020-12) generator behind every published schema
// document, and the small typed builder that schema bodies are written with.
//
// A document is made by `root_schema_document` from one root type. Every other
// type a body uses is either written in place (the primitive, list, map and
// nullable helpers below) or named: a `SchemaType` whose body is entered once
// under "$defs" and referred to as {"$ref": "#/$defs/<name>"} through
// `SchemaGenerator::reference`. Schemas are plain `corvalen::Json` values, so
// every object comes out with its keys in byte order; arrays ("required",
// "oneOf", "enum", ...) keep the order the body gives them.
//
// Generation cannot fail: bodies are fixed data. Nothing is shared between
// generators, so documents may be made on any thread at the same time.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::protocol {

class SchemaGenerator;

// A named type as the generator sees it. `identity` tells types apart (a fully
// qualified type name); `name` is the short schema name used as the "$defs"
// key and the document title; `body` builds the type's own schema.
struct SchemaType {
    std::string_view identity;
    std::string_view name;
    Json (*body)(SchemaGenerator&);
};

// "$schema" of every document: the draft 2020-12 meta-schema identifier.
inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";
// Prefix of every reference into the definitions.
inline constexpr std::string_view kSchemaDefinitionsPrefix = "#/$defs/";

class SchemaGenerator {
public:
    SchemaGenerator() = default;
    SchemaGenerator(const SchemaGenerator&) = delete;
    SchemaGenerator& operator=(const SchemaGenerator&) = delete;

    // The schema that stands where `type` is used: {"$ref": "#"} for the root
    // of the document being made, otherwise {"$ref": "#/$defs/<name>"}. The
    // first request for a type generates its body and enters it in the
    // definitions; a placeholder is entered first, so a type that reaches
    // itself ends in a reference instead of an endless generation.
    Json reference(const SchemaType& type);

    // The stored body of an already named type; nullptr while it has no name
    // yet. While the body is being generated this is the placeholder `false`.
    const Json* definition(const SchemaType& type) const;

    // Consumes the generator: `root`'s body with "title", "$schema" and, when
    // any named type was reached, "$defs".
    friend Json root_schema_document(const SchemaType& root);

private:
    std::string give_name(const SchemaType& type);

    Json definitions_ = Json::object();
    std::vector<const SchemaType*> root_stack_;
    std::map<std::string, std::string, std::less<>> names_by_identity_;
    std::set<std::string, std::less<>> names_taken_;
};

// Builds the published document of `root` with a fresh generator.
Json root_schema_document(const SchemaType& root);

// The text of a published schema file: two-space indentation, keys in byte
// order, non-ASCII text as is, and a final line feed.
std::string schema_document_file_text(const Json& document);

// --- In-place schemas -------------------------------------------------------
// Primitives are never named; they are written where they are used.

Json string_schema();
Json boolean_schema();
Json double_schema();  // a 64-bit float: {"type": "number", "format": "double"}
Json int64_schema();
Json uint64_schema();  // "minimum": 0
Json uint_schema();    // machine-size unsigned, "minimum": 0
Json uint8_schema();   // "minimum": 0, "maximum": 255
Json any_value_schema();  // true: accepts every value
Json free_object_schema();  // an object with arbitrary members

Json list_schema(Json items);
Json fixed_list_schema(Json items, std::uint64_t length);  // exactly `length` items
Json map_schema(Json values);  // text keys to values of the schema

// The nullable form of a schema: what an optional field holds. `true` stays
// `true`, `false` becomes {"type": "null"}; a schema that is already an
// "anyOf" admitting null stays; a reference or a combinator is wrapped as
// {"anyOf": [schema, {"type": "null"}]}; otherwise "null" joins the "type"
// (and a "const" or "enum" admits null too).
Json nullable_schema(Json schema);

// {"type": "string", "enum": [names...]}, names in declaration order.
Json unit_enum_schema(std::initializer_list<std::string_view> names);

// --- Building operations ----------------------------------------------------

enum class FieldRequired { No, Yes };

// Sets `properties[name]` (a later call with the same name replaces the
// earlier schema) and, for a required field, appends the name to "required".
void add_property(Json& record, std::string_view name, Json field_schema, FieldRequired required);

// Merges a flattened record, union or map into `record`: its properties join
// the record's, its "required" names are appended, and each other member is
// added when the record has none of that name (two "oneOf" or two "anyOf" are
// combined as an "allOf" of both).
void merge_flattened(Json& record, const Json& flattened);

enum class NumberLimit { Minimum, Maximum, ExclusiveMinimum };
enum class LengthLimit { MinLength, MaxLength, MinItems, MaxItems };

// Limits are written only where the schema's "type" admits them: number
// limits on "number" or "integer" (written as floats: 1.0, not 1), text
// lengths and patterns on "string", item counts on "array".
void add_number_limit(Json& schema, NumberLimit limit, double value);
void add_length_limit(Json& schema, LengthLimit limit, std::uint64_t value);
void add_pattern(Json& schema, std::string_view pattern);

// Adds the text keyword (usually "description") only when the text is not empty.
void add_text_metadata(Json& schema, std::string_view keyword, std::string_view text);

// --- Record builder ---------------------------------------------------------

// Whether a record's schema refuses the keys it does not name (the
// decoders' own choice is UnknownKeys, codec/record.h).
enum class SchemaKeys { Unmentioned, Refused };

// Builds a record body field by field, in declaration order:
//   RecordSchema{}.required("id", string_schema()).optional("name", string_schema()).build()
// gives {"type": "object", "properties": {...}, "required": ["id"]}.
class RecordSchema {
public:
    // `Refused` adds "additionalProperties": false at once.
    explicit RecordSchema(SchemaKeys unknown = SchemaKeys::Unmentioned);

    RecordSchema& required(std::string_view name, Json schema);
    // An optional (nullable) field: not required, schema in its nullable form.
    RecordSchema& optional(std::string_view name, Json schema);
    // A field that may be missing but keeps its plain schema (no null).
    RecordSchema& omissible(std::string_view name, Json schema);
    // A field that takes `value` when missing: not required, "default": value.
    RecordSchema& defaulted(std::string_view name, Json schema, Json value);
    // A flattened record, union or map (see merge_flattened).
    RecordSchema& flatten(const Json& schema);
    // A flattened map of arbitrary extra keys: "additionalProperties": true.
    RecordSchema& keep_unknown_keys();
    RecordSchema& description(std::string_view text);

    // Hands the schema over; the builder is spent afterwards.
    Json build();

private:
    Json schema_;
};

// --- Unions -----------------------------------------------------------------

// Adds the tag member `tag_key` = {"type": "string", "const": tag} to a
// variant schema, sets "type" to "object" and puts the key first in "required".
Json tag_variant(Json variant, std::string_view tag_key, std::string_view tag);

// A variant that carries one named record: normally the record's reference
// with the tag beside it; the record's schema itself, tagged, when that schema
// refuses unknown keys or admits only null, since a reference beside the tag
// would then refuse the tag.
Json tagged_record_variant(SchemaGenerator& generator, const SchemaType& record,
                           std::string_view tag_key, std::string_view tag);

// One alternative of an adjacently tagged union: {"type": "object",
// "properties": {"type": const tag, "payload": payload}, "required": [...]}.
Json adjacent_variant(std::string_view tag, Json payload);

// {"oneOf": [alternatives...]} and {"anyOf": [alternatives...]}.
Json one_of_schema(std::vector<Json> alternatives);
Json any_of_schema(std::vector<Json> alternatives);

}  // namespace corvalen::protocol
