/*
 * Builds JSON Schema documents out of type descriptions whose body functions return a schema and
 * may ask the generator for references to further types. root_schema_document starts a run with a
 * fresh generator, and SchemaGenerator::reference then recurses depth first, storing a named type
 * once under the definitions and handing out `$ref` objects to it. The name tables, the
 * definitions and the root stack are the state shared during a run. The free functions work on
 * plain Json values: those that take a schema by value return a new one, and those that take a
 * reference edit it in place. RecordSchema chains the in-place functions, and the union functions
 * join finished schemas into alternatives.
 */
#include "corvalen/protocol/schema.h"

#include <utility>

namespace corvalen::protocol {

namespace {

Json ref_to(std::string_view target) {
    Json ref = Json::object();
    ref["$ref"] = std::string(target);
    return ref;
}

// Tells whether the schema's own `type` names `kind`, alone or in a list. An integer counts as a
// number but not the other way round, so {"type": ["integer", "null"]} admits "number". A schema
// with no `type`, such as a bare `$ref`, gives false.
bool type_admits(const Json& schema, std::string_view kind) {
    if (!schema.is_object()) {
        return false;
    }
    auto it = schema.find("type");
    if (it == schema.end()) {
        return false;
    }
    auto matches = [kind](const Json& name) {
        if (!name.is_string()) {
            return false;
        }
        const auto& text = name.get_ref<const std::string&>();
        return text == kind || (kind == "number" && text == "integer");
    };
    if (it->is_array()) {
        for (const auto& name : *it) {
            if (matches(name)) {
                return true;
            }
        }
        return false;
    }
    return matches(*it);
}

bool is_null_type(const Json& type) {
    return type.is_string() && type.get_ref<const std::string&>() == "null";
}

// Looks at `type` alone. An alternative that lets null in through `enum`, `const` or a `$ref` is
// not recognised here.
bool admits_null(const Json& alternative) {
    if (!alternative.is_object()) {
        return false;
    }
    auto it = alternative.find("type");
    if (it == alternative.end()) {
        return false;
    }
    if (is_null_type(*it)) {
        return true;
    }
    if (it->is_array()) {
        for (const auto& t : *it) {
            if (is_null_type(t)) {
                return true;
            }
        }
    }
    return false;
}

Json null_schema() {
    Json s = Json::object();
    s["type"] = "null";
    return s;
}

Json typed(std::string_view type) {
    Json s = Json::object();
    s["type"] = std::string(type);
    return s;
}

Json formatted(std::string_view type, std::string_view format) {
    Json s = typed(type);
    s["format"] = std::string(format);
    return s;
}

const char* number_limit_keyword(NumberLimit limit) {
    switch (limit) {
        case NumberLimit::Minimum: return "minimum";
        case NumberLimit::Maximum: return "maximum";
        case NumberLimit::ExclusiveMinimum: return "exclusiveMinimum";
    }
    // Reached only if `limit` is none of the cases above; without it control could run off the end
    // of the function.
    return "minimum";
}

}  // namespace

// --- Generator ----------------------------------------------------------------

std::string SchemaGenerator::give_name(const SchemaType& type) {
    // Meant for an identity that has no name yet: emplace keeps an existing entry, so a second
    // call would take and return a name that later lookups do not find.
    std::string name(type.name);
    // Two distinct types with one short name get 2, 3, ... appended.
    for (unsigned suffix = 2; names_taken_.contains(name); ++suffix) {
        // Starts from the bare name each time, so with `Pose` and `Pose2` taken the next one is
        // `Pose3` and not `Pose23`.
        name = std::string(type.name) + std::to_string(suffix);
    }
    names_taken_.insert(name);
    names_by_identity_.emplace(std::string(type.identity), name);
    return name;
}

// Returns a `$ref` to the type and generates its definition on first use. The innermost root is
// the document itself and not one of its definitions, hence the "#".
Json SchemaGenerator::reference(const SchemaType& type) {
    if (!root_stack_.empty() && root_stack_.back()->identity == type.identity) {
        return ref_to("#");
    }
    std::string target(kSchemaDefinitionsPrefix);
    // Types are matched by identity, since two of them may share a short name. This lookup also
    // succeeds while the type's body is still running, and that is what ends the recursion of a
    // type that contains itself.
    if (auto it = names_by_identity_.find(type.identity); it != names_by_identity_.end()) {
        return ref_to(target + it->second);
    }
    std::string name = give_name(type);
    // The name and this placeholder must be in place before the body runs, or a self-referring
    // type would recurse without end. tagged_record_variant also reads the `false` as a sign that
    // the body is unfinished.
    definitions_[name] = false;
    // The body may add definitions of its own, so its result is held in a local and the entry is
    // looked up again afterwards.
    Json body = type.body(*this);
    definitions_[name] = std::move(body);
    return ref_to(target + name);
}

// The result points into definitions_, so copy what is needed before generating more. It is null
// for a type that has no name yet, and may point at the `false` placeholder during generation.
const Json* SchemaGenerator::definition(const SchemaType& type) const {
    auto it = names_by_identity_.find(type.identity);
    if (it == names_by_identity_.end()) {
        return nullptr;
    }
    auto def = definitions_.find(it->second);
    return def == definitions_.end() ? nullptr : &*def;
}

// Each document gets its own generator, so names and suffixes start afresh. The stack holds a
// plain pointer to `root`, which has to stay alive until the pop.
Json root_schema_document(const SchemaType& root) {
    SchemaGenerator generator;
    generator.root_stack_.push_back(&root);
    Json document = root.body(generator);
    generator.root_stack_.pop_back();
    // The keys added below need an object. `false` becomes {"not": {}}, which accepts nothing, and
    // `true` becomes {}, which accepts everything.
    if (!document.is_object()) {
        // A body of `true` or `false` still becomes a document object.
        document = document.is_boolean() && !document.get<bool>() ? Json{{"not", Json::object()}}
                                                                   : Json::object();
    }
    // A title set by the body wins over the type's name.
    if (!document.contains("title")) {
        document["title"] = std::string(root.name);
    }
    document["$schema"] = std::string(kSchemaDialect);
    // References are spelled with kSchemaDefinitionsPrefix, so that prefix and this key have to
    // agree or the references resolve to nothing.
    if (!generator.definitions_.empty()) {
        document["$defs"] = std::move(generator.definitions_);
    }
    return document;
}

std::string schema_document_file_text(const Json& document) {
    std::string text = to_pretty_json(document);
    text += '\n';
    return text;
}

// --- In-place schemas -----------------------------------------------------------

Json string_schema() { return typed("string"); }
Json boolean_schema() { return typed("boolean"); }
Json double_schema() { return formatted("number", "double"); }
Json int64_schema() { return formatted("integer", "int64"); }

// The lower bound is written out because validators may treat `format` as a mere annotation. The
// upper bound is left to the format here, while uint8_schema states its 255 as well.
Json uint64_schema() {
    Json s = formatted("integer", "uint64");
    s["minimum"] = 0;
    return s;
}

Json uint_schema() {
    Json s = formatted("integer", "uint");
    s["minimum"] = 0;
    return s;
}

Json uint8_schema() {
    Json s = formatted("integer", "uint8");
    s["minimum"] = 0;
    s["maximum"] = 255;
    return s;
}

Json any_value_schema() { return Json(true); }

Json free_object_schema() { return map_schema(any_value_schema()); }

Json list_schema(Json items) {
    Json s = typed("array");
    s["items"] = std::move(items);
    return s;
}

Json fixed_list_schema(Json items, std::uint64_t length) {
    Json s = list_schema(std::move(items));
    s["minItems"] = length;
    s["maxItems"] = length;
    return s;
}

Json map_schema(Json values) {
    Json s = typed("object");
    s["additionalProperties"] = std::move(values);
    return s;
}

// Widens a schema so that it also accepts null. Applying it to its own result changes nothing, so
// it does no harm if a field's schema is already nullable in this form.
Json nullable_schema(Json schema) {
    // `true` accepts null already. `false` accepts nothing, so adding null leaves a schema for
    // null alone.
    if (schema.is_boolean()) {
        return schema.get<bool>() ? schema : null_schema();
    }
    if (!schema.is_object()) {
        return schema;
    }
    // The shortcut holds only when `anyOf` is the sole key, because a neighbouring keyword such as
    // `type` could still refuse null.
    if (schema.size() == 1 && schema.contains("anyOf") && schema["anyOf"].is_array()) {
        for (const auto& alternative : schema["anyOf"]) {
            if (admits_null(alternative)) {
                return schema;
            }
        }
    }
    // Widening `type` is not enough for these: null would still have to pass the reference or the
    // combinator. The whole schema therefore becomes one alternative and null the other.
    for (const char* combinator : {"$ref", "anyOf", "oneOf", "allOf", "if"}) {
        if (schema.contains(combinator)) {
            Json wrapped = Json::object();
            wrapped["anyOf"] = Json::array({std::move(schema), null_schema()});
            return wrapped;
        }
    }
    // Null has to pass every keyword, so both `type` and the list of values are widened. For
    // example {"type": "string", "enum": ["a", "b"]} becomes {"type": ["string", "null"], "enum":
    // ["a", "b", null]}.
    if (auto it = schema.find("type"); it != schema.end()) {
        if (it->is_string() && !is_null_type(*it)) {
            *it = Json::array({*it, "null"});
        } else if (it->is_array()) {
            bool has_null = false;
            for (const auto& t : *it) {
                has_null = has_null || is_null_type(t);
            }
            if (!has_null) {
                it->push_back("null");
            }
        }
    }
    // `const` can hold one value only, so it turns into an `enum` of two: {"const": "on"} gives
    // {"enum": ["on", null]}. The value is copied before the erase, which invalidates the
    // iterator.
    if (auto it = schema.find("const"); it != schema.end()) {
        if (!it->is_null()) {
            Json values = Json::array({*it, nullptr});
            schema.erase(it);
            schema["enum"] = std::move(values);
        }
    } else if (auto en = schema.find("enum"); en != schema.end() && en->is_array()) {
        bool has_null = false;
        for (const auto& v : *en) {
            has_null = has_null || v.is_null();
        }
        if (!has_null) {
            en->push_back(nullptr);
        }
    }
    return schema;
}

Json unit_enum_schema(std::initializer_list<std::string_view> names) {
    Json s = typed("string");
    Json values = Json::array();
    for (auto name : names) {
        values.push_back(std::string(name));
    }
    s["enum"] = std::move(values);
    return s;
}

// --- Building operations --------------------------------------------------------

void add_property(Json& record, std::string_view name, Json field_schema, FieldRequired required) {
    // Adding a name again replaces its schema here. The `required` list below is appended to
    // without a lookup, so a required name should be added once.
    record["properties"][std::string(name)] = std::move(field_schema);
    if (required == FieldRequired::Yes) {
        if (!record.contains("required")) {
            record["required"] = Json::array();
        }
        record["required"].push_back(std::string(name));
    }
}

// Folds the keys of `flattened` into `record` as if its fields had been declared there. Properties
// are merged, with the flattened side winning on an equal name, and required names are appended.
// Any other key is copied only where the record lacks it, so a record with `additionalProperties:
// false` stays closed when an open object is flattened into it.
void merge_flattened(Json& record, const Json& flattened) {
    if (!flattened.is_object()) {
        return;
    }
    for (auto it = flattened.begin(); it != flattened.end(); ++it) {
        const std::string& key = it.key();
        if (key == "properties" && it->is_object()) {
            Json& properties = record["properties"];
            if (!properties.is_object()) {
                properties = Json::object();
            }
            for (auto p = it->begin(); p != it->end(); ++p) {
                properties[p.key()] = *p;
            }
        } else if (key == "required" && it->is_array()) {
            Json& required = record["required"];
            if (!required.is_array()) {
                required = Json::array();
            }
            for (const auto& name : *it) {
                required.push_back(name);
            }
        } else if (!record.contains(key)) {
            record[key] = *it;
        } else if (key == "oneOf" || key == "anyOf") {
            // Both sides constrain the value: the record must match one of each.
            Json own = Json::object();
            // With oneOf A on the record and oneOf B on the flattened side, the result is "allOf":
            // [{"oneOf": A}, {"oneOf": B}]. The moved-from key is erased from the record, as both
            // lists now live under `allOf`.
            own[key] = std::move(record[key]);
            Json theirs = Json::object();
            theirs[key] = *it;
            record.erase(key);
            if (!record.contains("allOf")) {
                record["allOf"] = Json::array();
            }
            record["allOf"].push_back(std::move(own));
            record["allOf"].push_back(std::move(theirs));
        }
    }
}

// A schema whose `type` does not fit is left as it was and nothing is reported. The length and
// pattern functions below behave the same way.
void add_number_limit(Json& schema, NumberLimit limit, double value) {
    if (type_admits(schema, "number")) {
        schema[number_limit_keyword(limit)] = value;
    }
}

void add_length_limit(Json& schema, LengthLimit limit, std::uint64_t value) {
    switch (limit) {
        case LengthLimit::MinLength:
        case LengthLimit::MaxLength:
            if (type_admits(schema, "string")) {
                schema[limit == LengthLimit::MinLength ? "minLength" : "maxLength"] = value;
            }
            return;
        case LengthLimit::MinItems:
        case LengthLimit::MaxItems:
            if (type_admits(schema, "array")) {
                schema[limit == LengthLimit::MinItems ? "minItems" : "maxItems"] = value;
            }
            return;
    }
}

void add_pattern(Json& schema, std::string_view pattern) {
    if (type_admits(schema, "string")) {
        schema["pattern"] = std::string(pattern);
    }
}

// Empty text adds no keyword, and a boolean schema is skipped because it has no place for one.
void add_text_metadata(Json& schema, std::string_view keyword, std::string_view text) {
    if (!text.empty() && schema.is_object()) {
        schema[std::string(keyword)] = std::string(text);
    }
}

// --- Record builder -------------------------------------------------------------

RecordSchema::RecordSchema(SchemaKeys unknown) : schema_(typed("object")) {
    // JSON Schema accepts unknown keys when the keyword is absent. A `false` set here is final for
    // this builder: keep_unknown_keys goes through merge_flattened, which does not replace an
    // existing key.
    if (unknown == SchemaKeys::Refused) {
        schema_["additionalProperties"] = false;
    }
}

RecordSchema& RecordSchema::required(std::string_view name, Json schema) {
    add_property(schema_, name, std::move(schema), FieldRequired::Yes);
    return *this;
}

// The key may be missing or null. With omissible it may be missing too, but a null is accepted
// only if the given schema already allows it.
RecordSchema& RecordSchema::optional(std::string_view name, Json schema) {
    add_property(schema_, name, nullable_schema(std::move(schema)), FieldRequired::No);
    return *this;
}

RecordSchema& RecordSchema::omissible(std::string_view name, Json schema) {
    add_property(schema_, name, std::move(schema), FieldRequired::No);
    return *this;
}

// The default is attached only to an object schema; with a boolean one the value is dropped and
// the field is merely not required.
RecordSchema& RecordSchema::defaulted(std::string_view name, Json schema, Json value) {
    if (schema.is_object()) {
        schema["default"] = std::move(value);
    }
    add_property(schema_, name, std::move(schema), FieldRequired::No);
    return *this;
}

RecordSchema& RecordSchema::flatten(const Json& schema) {
    merge_flattened(schema_, schema);
    return *this;
}

RecordSchema& RecordSchema::keep_unknown_keys() {
    return flatten(free_object_schema());
}

RecordSchema& RecordSchema::description(std::string_view text) {
    add_text_metadata(schema_, "description", text);
    return *this;
}

// Moves the schema out, so this is the last call on a builder.
Json RecordSchema::build() { return std::move(schema_); }

// --- Unions ---------------------------------------------------------------------

Json tag_variant(Json variant, std::string_view tag_key, std::string_view tag) {
    // Puts the tag among the variant's own properties. When the variant is a `$ref`, the tag
    // keywords end up beside it, which relies on a dialect where the siblings of `$ref` count.
    if (!variant.is_object()) {
        variant = Json::object();
    }
    variant["type"] = "object";
    Json tag_schema = typed("string");
    tag_schema["const"] = std::string(tag);
    Json& properties = variant["properties"];
    if (!properties.is_object()) {
        properties = Json::object();
    }
    properties[std::string(tag_key)] = std::move(tag_schema);
    // The tag comes first and the existing names follow: tag key "type" with required ["id"] gives
    // ["type", "id"].
    Json required = Json::array({std::string(tag_key)});
    if (auto it = variant.find("required"); it != variant.end() && it->is_array()) {
        for (auto& name : *it) {
            required.push_back(std::move(name));
        }
    }
    variant["required"] = std::move(required);
    return variant;
}

namespace {

// Searches nested alternatives as well, and one closed alternative is enough. A `$ref` is not
// followed.
bool refuses_unknown_keys(const Json& schema) {
    if (!schema.is_object()) {
        return false;
    }
    for (const char* keyword : {"additionalProperties", "unevaluatedProperties"}) {
        auto it = schema.find(keyword);
        if (it != schema.end() && it->is_boolean() && !it->get<bool>()) {
            return true;
        }
    }
    for (const char* combinator : {"oneOf", "anyOf", "allOf"}) {
        auto it = schema.find(combinator);
        if (it != schema.end() && it->is_array()) {
            for (const auto& alternative : *it) {
                if (refuses_unknown_keys(alternative)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// A record whose reference cannot simply stand beside a tag member.
bool must_be_written_in_place(const Json& schema) {
    if (!schema.is_object()) {
        return true;
    }
    // tag_variant forces the type to object. Beside a reference to a null schema that would match
    // no value at all.
    if (auto it = schema.find("type"); it != schema.end() && is_null_type(*it)) {
        return true;
    }
    // A closed schema behind a reference sees only its own properties and would refuse the tag
    // standing next to it. Copied in place, it gets the tag as one of its own properties.
    return refuses_unknown_keys(schema);
}

}  // namespace

// Chooses between a reference with the tag beside it, which keeps the document small, and a copy
// of the record's schema with the tag written in.
Json tagged_record_variant(SchemaGenerator& generator, const SchemaType& record,
                           std::string_view tag_key, std::string_view tag) {
    if (const Json* stored = generator.definition(record)) {
        // `false` is the placeholder of a body still being generated; a
        // reference is all a recursive use can get.
        if (!stored->is_boolean() && must_be_written_in_place(*stored)) {
            return tag_variant(*stored, tag_key, tag);
        }
        return tag_variant(generator.reference(record), tag_key, tag);
    }
    // Run to learn the shape of a type not defined yet. It can register other types, and this one
    // too if it refers to itself, hence the second lookup below.
    Json body = record.body(generator);
    if (generator.definition(record) == nullptr && must_be_written_in_place(body)) {
        return tag_variant(std::move(body), tag_key, tag);
    }
    // If the type is still undefined, reference() runs the body a second time, so a body has to
    // give the same schema on each run.
    return tag_variant(generator.reference(record), tag_key, tag);
}

// The payload sits under its own key and is not merged with the tag, so it can be any schema,
// closed or null ones included. `payload` is required even when its value may be null.
Json adjacent_variant(std::string_view tag, Json payload) {
    Json variant = typed("object");
    Json tag_schema = typed("string");
    tag_schema["const"] = std::string(tag);
    variant["properties"]["type"] = std::move(tag_schema);
    variant["properties"]["payload"] = std::move(payload);
    variant["required"] = Json::array({"type", "payload"});
    return variant;
}

// Exactly one alternative must match, so they have to exclude one another, as distinct `const`
// tags do. any_of_schema is for values that may match several.
Json one_of_schema(std::vector<Json> alternatives) {
    Json s = Json::object();
    s["oneOf"] = Json::array();
    for (auto& a : alternatives) {
        s["oneOf"].push_back(std::move(a));
    }
    return s;
}

Json any_of_schema(std::vector<Json> alternatives) {
    Json s = Json::object();
    s["anyOf"] = Json::array();
    for (auto& a : alternatives) {
        s["anyOf"].push_back(std::move(a));
    }
    return s;
}

}  // namespace corvalen::protocol
