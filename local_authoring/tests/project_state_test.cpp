/*
 * Pins down the text form of the project state. Each test turns a JSON literal into a value
 * through parse(), hands it to read_project_state, and then checks either the exact error text or
 * the fields and the text that write_project_state gives back. Everything happens in memory,
 * without a project folder. Since whole strings are compared, a change to member order,
 * indentation or wording fails here even when the data is still right.
 */
#include <gtest/gtest.h>

#include "corvalen/local_authoring/project_state.h"

namespace corvalen::local_authoring {
namespace {

// Text that does not parse fails the test without stopping it, and the caller gets an empty Json
// instead of reading a result that holds no value.
Json parse(std::string_view text) {
    auto v = parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// Holds the five members that have no default; the other eight of the thirteen are left out so
// that the reader must fill them in.
constexpr const char* kMinimal =
    R"({"format_version":1,"generation":7,"world":{"id":"w"},"active_draft_id":"","drafts":{}})";

TEST(ReadProjectState, FiveRequiredMembersGiveDefaults) {
    const auto state = read_project_state(parse(kMinimal));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->format_version, 1u);
    EXPECT_EQ(state->generation, 7u);
    EXPECT_TRUE(state->versions.empty());
    EXPECT_FALSE(state->mirror_versions);
    EXPECT_TRUE(state->folders.empty());
    // Comparing the whole text fixes the member order, the two-space indent, empty containers on
    // one line and the absence of a final newline.
    EXPECT_EQ(write_project_state(*state),
              "{\n"
              "  \"format_version\": 1,\n"
              "  \"generation\": 7,\n"
              "  \"world\": {\n"
              "    \"id\": \"w\"\n"
              "  },\n"
              "  \"active_draft_id\": \"\",\n"
              "  \"drafts\": {},\n"
              "  \"versions\": {},\n"
              "  \"mirror_versions\": false,\n"
              "  \"assets\": {},\n"
              "  \"prefabs\": {},\n"
              "  \"avatar_sets\": {},\n"
              "  \"folders\": [],\n"
              "  \"jobs\": {},\n"
              "  \"save_operations\": {}\n"
              "}");
}

struct ErrorCase {
    const char* text;
    const char* error;
};

TEST(ReadProjectState, ErrorTexts) {
    // The kind of a number counts as well as its value: 1.0 is refused where 1 is accepted, and
    // 4294967296 is one more than a u32 holds. In the array form the length is judged too: four
    // elements are one short of the five required, fourteen are one more than the struct has.
    const ErrorCase cases[] = {
        {R"({"format_version":1,"generation":-1,"world":null,"active_draft_id":"","drafts":{}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"format_version":1.0,"generation":0,"world":null,"active_draft_id":"","drafts":{}})",
         "invalid type: floating point `1.0`, expected u32"},
        {R"({"format_version":4294967296,"generation":0,"world":null,"active_draft_id":"","drafts":{}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"format_version":"1","generation":0,"world":null,"active_draft_id":"","drafts":{}})",
         "invalid type: string \"1\", expected u32"},
        {R"({"format_version":1,"generation":0,"world":null,"active_draft_id":null,"drafts":{}})",
         "invalid type: null, expected a string"},
        {R"({"format_version":1,"generation":0,"world":null,"active_draft_id":"","drafts":{},"versions":null})",
         "invalid type: null, expected a map"},
        {R"({"format_version":1,"generation":0,"world":null,"active_draft_id":"","drafts":{},"mirror_versions":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"format_version":1,"generation":0,"world":null,"active_draft_id":"","drafts":{},"folders":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"format_version":1,"generation":0,"world":null,"active_draft_id":"","drafts":{},"folders":["a",true]})",
         "invalid type: boolean `true`, expected a string"},
        // drafts sorts before format_version, so its failure is reported.
        {R"({"format_version":"x","generation":0,"world":null,"active_draft_id":"","drafts":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"format_version":1,"generation":0,"active_draft_id":""})", "missing field `world`"},
        // A type failure wins over a missing member.
        {R"({"format_version":1,"generation":0.5})", "invalid type: floating point `0.5`, expected u64"},
        {R"([])", "invalid length 0, expected struct ProjectState with 13 elements"},
        {R"([1,0,null,""])", "invalid length 4, expected struct ProjectState with 13 elements"},
        {R"([1,0,null,"",{},{},false,{},{},{},[],{},{},1])", "invalid length 14, expected fewer elements in array"},
        {R"("hi \"x\"")", "invalid type: string \"hi \\\"x\\\"\", expected struct ProjectState"},
        {R"(5)", "invalid type: integer `5`, expected struct ProjectState"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto state = read_project_state(parse(c.text));
        // A text that is wrongly accepted ends the test here, since there is no error to read; a
        // wrong message lets the remaining cases run.
        ASSERT_FALSE(state.has_value());
        EXPECT_EQ(state.error(), c.error);
    }
}

// An array fills the members by position, in the order they are written out: here format version
// 1, generation 3, the world, the active draft id and the drafts. The members after the fifth take
// their defaults.
TEST(ReadProjectState, ArrayFormWithDefaults) {
    const auto state = read_project_state(parse(R"([1,3,{"id":"w"},"",{}])"));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->generation, 3u);
    EXPECT_TRUE(state->jobs.empty());
}

TEST(ReadProjectState, UnknownMembersVanishAndFoldersCollapse) {
    const auto state = read_project_state(parse(
        R"({"format_version":2,"generation":0,"world":null,"active_draft_id":"","drafts":{"b":1,"B":2,"a":3},)"
        R"("notes":"x","folders":["b","a","a"]})"));
    ASSERT_TRUE(state.has_value()) << state.error();
    EXPECT_EQ(state->format_version, 2u);  // the open refuses it, not the reader
    // Writing shows what the reader kept: "notes" is gone, the folders b, a, a have become a, b,
    // and the draft keys stand in byte order, so "B" comes before "a".
    const std::string text = write_project_state(*state);
    EXPECT_EQ(text.find("notes"), std::string::npos);
    EXPECT_NE(text.find("\"folders\": [\n    \"a\",\n    \"b\"\n  ]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"drafts\": {\n    \"B\": 2,\n    \"a\": 3,\n    \"b\": 1\n  }"), std::string::npos) << text;
}

// The generation is 2^64 - 1, the largest u64, which a signed integer or a double could not carry
// exactly.
TEST(WriteProjectState, RoundTripKeepsNumberKindsAndText) {
    const auto state = read_project_state(parse(
        R"({"format_version":1,"generation":18446744073709551615,"world":{"f":1.5,"i":-3,"u":2,"e":1e+16,)"
        R"("s":"日本\n\u0001"},"active_draft_id":"d","drafts":{"d":{"x":[]}}})"));
    ASSERT_TRUE(state.has_value()) << state.error();
    const std::string text = write_project_state(*state);
    EXPECT_NE(text.find("\"s\": \"日本\\n\\u0001\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"generation\": 18446744073709551615"), std::string::npos);
    const auto again = read_project_state(parse(text));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(json_equal(again->world, state->world));
    // Reading the written text and writing it again must change nothing, otherwise each save would
    // alter the file.
    EXPECT_EQ(write_project_state(*again), text);
    EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace corvalen::local_authoring
