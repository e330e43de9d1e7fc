// The generator's mapping rules and building operations, on small fixtures.

#include <gtest/gtest.h>

#include <string>

#include "corvalen/protocol/json.h"
#include "corvalen/protocol/schema.h"

namespace corvalen::protocol {
namespace {

// Checks the text of generated schemas: a fixture is built with the schema functions or read by
// parse_schema, written out by compact_schema and compared with a literal, so member order and
// number form count. The first half builds and changes schemas by hand. The second half declares
// SchemaType constants, which pair names with a body function; root_schema_document runs the
// root's body with a generator, and references asked for in that body bring in more types. The
// leaf body counts its runs in g_leaf_bodies, which a test clears before reading it.
Json parse_schema(std::string_view text) {
    auto v = parse_json_value(text);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot stand
    // in a function that returns Json. The caller goes on with a default Json.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

std::string compact_schema(const Json& v) { return to_compact_json(v); }

TEST(SchemaGenerator, PrimitiveSchemas) {
    EXPECT_EQ(compact_schema(string_schema()), R"({"type":"string"})");
    EXPECT_EQ(compact_schema(boolean_schema()), R"({"type":"boolean"})");
    EXPECT_EQ(compact_schema(double_schema()), R"({"format":"double","type":"number"})");
    EXPECT_EQ(compact_schema(int64_schema()), R"({"format":"int64","type":"integer"})");
    // Unsigned kinds need minimum 0 because "format" is by default only an annotation: without the
    // bound a validator would let -1 through as an integer.
    EXPECT_EQ(compact_schema(uint64_schema()), R"({"format":"uint64","minimum":0,"type":"integer"})");
    EXPECT_EQ(compact_schema(uint_schema()), R"({"format":"uint","minimum":0,"type":"integer"})");
    EXPECT_EQ(compact_schema(uint8_schema()), R"({"format":"uint8","maximum":255,"minimum":0,"type":"integer"})");
    EXPECT_EQ(compact_schema(any_value_schema()), "true");
    EXPECT_EQ(compact_schema(free_object_schema()), R"({"additionalProperties":true,"type":"object"})");
    EXPECT_EQ(compact_schema(fixed_list_schema(double_schema(), 3)),
              R"({"items":{"format":"double","type":"number"},"maxItems":3,"minItems":3,"type":"array"})");
    EXPECT_EQ(compact_schema(map_schema(string_schema())), R"({"additionalProperties":{"type":"string"},"type":"object"})");
    EXPECT_EQ(compact_schema(unit_enum_schema({"b", "a"})), R"({"enum":["b","a"],"type":"string"})");
}

TEST(SchemaGenerator, NullableForms) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The form depends on what the schema already says. One that admits null stays as it is: true,
    // a type list with null, an enum holding null, or an anyOf with an alternative that admits
    // null. false admits nothing, so only the null type is left. A plain type grows into a list. A
    // const or enum must also gain null among its values, since widening the type alone would
    // still refuse it: const "a" becomes enum ["a",null]. The rest, such as $ref, oneOf or if, is
    // wrapped whole in an anyOf beside null.
    const Case cases[] = {
        {"true", "true"},
        {"false", R"({"type":"null"})"},
        {R"({"type":"string"})", R"({"type":["string","null"]})"},
        {R"({"format":"uint64","minimum":0,"type":"integer"})", R"({"format":"uint64","minimum":0,"type":["integer","null"]})"},
        {R"({"items":{"type":"string"},"type":"array"})", R"({"items":{"type":"string"},"type":["array","null"]})"},
        {R"({"type":["string","number"]})", R"({"type":["string","number","null"]})"},
        {R"({"type":["string","null"]})", R"({"type":["string","null"]})"},
        {R"({"type":"null"})", R"({"type":"null"})"},
        {R"({"$ref":"#/$defs/A"})", R"({"anyOf":[{"$ref":"#/$defs/A"},{"type":"null"}]})"},
        {R"({"anyOf":[{"type":"number"},{"type":"null"}]})", R"({"anyOf":[{"type":"number"},{"type":"null"}]})"},
        {R"({"anyOf":[{"type":"number"},{"type":["string","null"]}]})", R"({"anyOf":[{"type":"number"},{"type":["string","null"]}]})"},
        {R"({"anyOf":[{"type":"number"}]})", R"({"anyOf":[{"anyOf":[{"type":"number"}]},{"type":"null"}]})"},
        {R"({"oneOf":[{"type":"number"}]})", R"({"anyOf":[{"oneOf":[{"type":"number"}]},{"type":"null"}]})"},
        {R"({"if":{},"then":{}})", R"({"anyOf":[{"if":{},"then":{}},{"type":"null"}]})"},
        {R"({"const":"a","type":"string"})", R"({"enum":["a",null],"type":["string","null"]})"},
        {R"({"enum":["a","b"],"type":"string"})", R"({"enum":["a","b",null],"type":["string","null"]})"},
        {R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact_schema(nullable_schema(parse_schema(c.in))), c.out) << c.in;
    }
}

TEST(SchemaGenerator, LimitsOnlyWhereTheTypeAdmitsThem) {
    Json number = double_schema();
    // Limits are written as floating-point numbers, so 1 becomes 1.0, even on an integer schema.
    // JSON Schema compares by value, so this does not alter what is accepted.
    add_number_limit(number, NumberLimit::Minimum, 1);
    add_number_limit(number, NumberLimit::ExclusiveMinimum, 0.5);
    EXPECT_EQ(compact_schema(number), R"({"exclusiveMinimum":0.5,"format":"double","minimum":1.0,"type":"number"})");

    Json integer = int64_schema();
    add_number_limit(integer, NumberLimit::Maximum, 10);
    EXPECT_EQ(compact_schema(integer), R"({"format":"int64","maximum":10.0,"type":"integer"})");

    // A type list counts as each type in it: the string limit and the pattern are added to
    // ["string","null"], while the item count and number minimum find no matching type and vanish.
    Json text = nullable_schema(string_schema());
    add_length_limit(text, LengthLimit::MinLength, 1);
    add_length_limit(text, LengthLimit::MaxItems, 4);
    add_number_limit(text, NumberLimit::Minimum, 0);
    add_pattern(text, "^a$");
    EXPECT_EQ(compact_schema(text), R"({"minLength":1,"pattern":"^a$","type":["string","null"]})");

    Json list = list_schema(string_schema());
    add_length_limit(list, LengthLimit::MaxItems, 64);
    add_length_limit(list, LengthLimit::MaxLength, 3);
    add_pattern(list, "x");
    EXPECT_EQ(compact_schema(list), R"({"items":{"type":"string"},"maxItems":64,"type":"array"})");

    // This schema is the literal true, with no type to test and no place for a member; adding a
    // limit must not turn it into an object.
    Json any = any_value_schema();
    add_number_limit(any, NumberLimit::Minimum, 0);
    EXPECT_EQ(compact_schema(any), "true");
}

TEST(SchemaGenerator, TextMetadataSkipsEmptyText) {
    Json s = string_schema();
    add_text_metadata(s, "description", "");
    EXPECT_EQ(compact_schema(s), R"({"type":"string"})");
    add_text_metadata(s, "description", "説明");
    EXPECT_EQ(compact_schema(s), R"({"description":"説明","type":"string"})");
}

TEST(SchemaGenerator, RecordBuilderKeepsDeclarationOrderInRequired) {
    EXPECT_EQ(compact_schema(RecordSchema{}.build()), R"({"type":"object"})");
    // The kinds of field differ in whether the name enters "required" and in what happens to the
    // schema. required lists it and keeps the schema; optional omits it and admits null; defaulted
    // omits it and adds the default; omissible omits it and changes nothing, so null is still
    // refused.
    Json r = RecordSchema{}
                 .required("zeta", string_schema())
                 .optional("mid", string_schema())
                 .required("alpha", boolean_schema())
                 .defaulted("list", list_schema(string_schema()), Json::array())
                 .omissible("plain", boolean_schema())
                 .build();
    EXPECT_EQ(compact_schema(r["required"]), R"(["zeta","alpha"])");
    EXPECT_EQ(compact_schema(r["properties"]["mid"]), R"({"type":["string","null"]})");
    EXPECT_EQ(compact_schema(r["properties"]["list"]), R"({"default":[],"items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(compact_schema(r["properties"]["plain"]), R"({"type":"boolean"})");

    EXPECT_EQ(compact_schema(RecordSchema{SchemaKeys::Refused}.required("a", string_schema()).build()),
              R"({"additionalProperties":false,"properties":{"a":{"type":"string"}},"required":["a"],"type":"object"})");
    EXPECT_EQ(compact_schema(RecordSchema{}.optional("a", string_schema()).keep_unknown_keys().build()),
              R"({"additionalProperties":true,"properties":{"a":{"type":["string","null"]}},"type":"object"})");
}

TEST(SchemaGenerator, AddPropertyReplacesButAppendsRequiredAgain) {
    Json r = RecordSchema{}.build();
    add_property(r, "a", string_schema(), FieldRequired::Yes);
    // The second call overwrites the property, string giving way to boolean, but "required" is
    // appended to without a look at what it holds, so the name stands there twice.
    add_property(r, "a", boolean_schema(), FieldRequired::Yes);
    EXPECT_EQ(compact_schema(r), R"({"properties":{"a":{"type":"boolean"}},"required":["a","a"],"type":"object"})");
}

TEST(SchemaGenerator, MergeFlattened) {
    Json record = RecordSchema{SchemaKeys::Refused}.required("a", string_schema()).build();
    // Gives both sides a oneOf. One object cannot hold two members of that name, and one joined
    // list would ask for a single match in all, so each moves into its own entry of allOf and both
    // must hold.
    record["oneOf"] = parse_schema(R"([{"type":"object"}])");
    // Properties and required names are joined, the record's own first. Its additionalProperties
    // false wins over the incoming true; the description is taken over because the record has
    // none.
    merge_flattened(record, parse_schema(R"({"type":"object","properties":{"b":{"type":"string"}},"required":["b"],)"
                                  R"("additionalProperties":true,"description":"x","oneOf":[{"required":["c"]}]})"));
    EXPECT_EQ(compact_schema(record),
              R"({"additionalProperties":false,"allOf":[{"oneOf":[{"type":"object"}]},{"oneOf":[{"required":["c"]}]}],)"
              R"("description":"x","properties":{"a":{"type":"string"},"b":{"type":"string"}},"required":["a","b"],"type":"object"})");

    Json envelope = RecordSchema{}.required("id", string_schema()).build();
    merge_flattened(envelope, one_of_schema({adjacent_variant("x", string_schema())}));
    EXPECT_EQ(compact_schema(envelope),
              R"({"oneOf":[{"properties":{"payload":{"type":"string"},"type":{"const":"x","type":"string"}},)"
              R"("required":["type","payload"],"type":"object"}],"properties":{"id":{"type":"string"}},"required":["id"],"type":"object"})");
}

// --- Named types -------------------------------------------------------------

int g_leaf_bodies = 0;
// Declared ahead because bodies and constants name each other: node_body asks for kNode, whose
// definition needs node_body. Without extern these lines would be definitions.
extern const SchemaType kLeaf;
extern const SchemaType kNode;
extern const SchemaType kOtherLeaf;
extern const SchemaType kHolder;
extern const SchemaType kClosed;
extern const SchemaType kNull;
extern const SchemaType kTaggedUnion;
extern const SchemaType kSelfRoot;
extern const SchemaType kPrimitiveRoot;

Json leaf_body(SchemaGenerator&) {
    ++g_leaf_bodies;
    return RecordSchema{}.required("v", string_schema()).build();
}
// A type that reaches itself: a tree node with children.
Json node_body(SchemaGenerator& g) {
    // The inner reference names kNode while its body is still being built. It must yield a $ref
    // and not the body again, or generation would never end.
    return RecordSchema{}.optional("children", list_schema(g.reference(kNode))).required("leaf", g.reference(kLeaf)).build();
}
Json other_leaf_body(SchemaGenerator&) { return unit_enum_schema({"x"}); }
// Asks for kLeaf twice directly and once more by way of kNode. kOtherLeaf comes after it with the
// same short name and has to get a different one.
Json holder_body(SchemaGenerator& g) {
    return RecordSchema{}
        .required("a", g.reference(kLeaf))
        .required("b", g.reference(kLeaf))
        .required("c", g.reference(kOtherLeaf))
        .optional("d", g.reference(kNode))
        .build();
}
Json closed_body(SchemaGenerator&) { return RecordSchema{SchemaKeys::Refused}.required("v", string_schema()).build(); }
Json null_body(SchemaGenerator&) { return parse_schema(R"({"type":"null"})"); }
Json tagged_union_body(SchemaGenerator& g) {
    return one_of_schema({tagged_record_variant(g, kLeaf, "kind", "leaf"), tagged_record_variant(g, kClosed, "kind", "closed"),
                          tagged_record_variant(g, kNull, "kind", "none"),
                          tag_variant(RecordSchema{}.required("n", boolean_schema()).build(), "kind", "fields")});
}
Json self_root_body(SchemaGenerator& g) { return RecordSchema{}.optional("next", g.reference(kSelfRoot)).build(); }
Json primitive_root_body(SchemaGenerator&) { return string_schema(); }

// The second text becomes the title or the $defs key, while the first appears in none of the
// expected documents.
const SchemaType kLeaf{"test::Leaf", "Leaf", leaf_body};
const SchemaType kNode{"test::Node", "Node", node_body};
// Same short name as kLeaf, another type.
const SchemaType kOtherLeaf{"other::Leaf", "Leaf", other_leaf_body};
const SchemaType kHolder{"test::Holder", "Holder", holder_body};
const SchemaType kClosed{"test::Closed", "Closed", closed_body};
const SchemaType kNull{"test::Null", "Null", null_body};
const SchemaType kTaggedUnion{"test::TaggedUnion", "TaggedUnion", tagged_union_body};
const SchemaType kSelfRoot{"test::SelfRoot", "SelfRoot", self_root_body};
const SchemaType kPrimitiveRoot{"test::PrimitiveRoot", "PrimitiveRoot", primitive_root_body};

TEST(SchemaGenerator, EachNamedTypeIsGeneratedOnceAndNamesStayDistinct) {
    // Other tests run leaf_body too, so an old count must be cleared before the document is
    // generated.
    g_leaf_bodies = 0;
    Json doc = root_schema_document(kHolder);
    // Three references reach kLeaf (a, b and Node's leaf), yet its body runs once.
    EXPECT_EQ(g_leaf_bodies, 1);
    EXPECT_EQ(compact_schema(doc["properties"]["a"]), R"({"$ref":"#/$defs/Leaf"})");
    EXPECT_EQ(compact_schema(doc["properties"]["b"]), R"({"$ref":"#/$defs/Leaf"})");
    EXPECT_EQ(compact_schema(doc["properties"]["c"]), R"({"$ref":"#/$defs/Leaf2"})");
    EXPECT_EQ(compact_schema(doc["properties"]["d"]), R"({"anyOf":[{"$ref":"#/$defs/Node"},{"type":"null"}]})");
    EXPECT_EQ(compact_schema(doc["$defs"]),
              R"({"Leaf":{"properties":{"v":{"type":"string"}},"required":["v"],"type":"object"},)"
              R"("Leaf2":{"enum":["x"],"type":"string"},)"
              R"("Node":{"properties":{"children":{"items":{"$ref":"#/$defs/Node"},"type":["array","null"]},)"
              R"("leaf":{"$ref":"#/$defs/Leaf"}},"required":["leaf"],"type":"object"}})");
    EXPECT_FALSE(doc["$defs"].contains("Holder"));
}

TEST(SchemaGenerator, RootDocumentProcedure) {
    Json doc = root_schema_document(kHolder);
    std::string keys;
    // Iteration follows the sorted names, and "$" comes before the letters in byte order, which
    // puts $defs and $schema first.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        keys += it.key() + " ";
    }
    EXPECT_EQ(keys, "$defs $schema properties required title type ");
    EXPECT_EQ(doc["title"], "Holder");

    // No named type reached: no "$defs" member at all.
    EXPECT_EQ(compact_schema(root_schema_document(kPrimitiveRoot)),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"PrimitiveRoot","type":"string"})");
    // A reference to the document's own root points at the whole document.
    EXPECT_EQ(compact_schema(root_schema_document(kSelfRoot)),
              R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"next":{"anyOf":[{"$ref":"#"},)"
              R"({"type":"null"}]}},"title":"SelfRoot","type":"object"})");
}

TEST(SchemaGenerator, TaggedRecordVariants) {
    Json doc = root_schema_document(kTaggedUnion);
    const Json& alternatives = doc["oneOf"];
    ASSERT_EQ(alternatives.size(), 4u);
    // kLeaf leaves unknown members open, so the tag can stand beside a $ref to it without being
    // refused.
    EXPECT_EQ(compact_schema(alternatives[0]),
              R"({"$ref":"#/$defs/Leaf","properties":{"kind":{"const":"leaf","type":"string"}},"required":["kind"],"type":"object"})");
    // A closed record would refuse the tag beside a reference: written in place.
    EXPECT_EQ(compact_schema(alternatives[1]),
              R"({"additionalProperties":false,"properties":{"kind":{"const":"closed","type":"string"},"v":{"type":"string"}},)"
              R"("required":["kind","v"],"type":"object"})");
    // A null type has no members to add, so nothing but the tag is left.
    EXPECT_EQ(compact_schema(alternatives[2]),
              R"({"properties":{"kind":{"const":"none","type":"string"}},"required":["kind"],"type":"object"})");
    EXPECT_EQ(compact_schema(alternatives[3]),
              R"({"properties":{"kind":{"const":"fields","type":"string"},"n":{"type":"boolean"}},"required":["kind","n"],"type":"object"})");
    // Only the referenced type is listed; the closed and null types leave no unused definition.
    EXPECT_EQ(compact_schema(doc["$defs"]), R"({"Leaf":{"properties":{"v":{"type":"string"}},"required":["v"],"type":"object"}})");
}

TEST(SchemaGenerator, FileTextIsIndentedWithUnescapedTextAndFinalLineFeed) {
    Json doc = parse_schema(R"({"description":"背景色","type":"string"})");
    // Two spaces per level, UTF-8 kept as it is, and one line feed after the closing brace.
    EXPECT_EQ(schema_document_file_text(doc), "{\n  \"description\": \"背景色\",\n  \"type\": \"string\"\n}\n");
}

}  // namespace
}  // namespace corvalen::protocol
