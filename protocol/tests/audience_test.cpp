/*
 * Pins down how an Audience is read from JSON, which error text a bad input gives, and how it is
 * written back. Inputs take one of two paths: buffered() goes through InputValue, which also
 * accepts a numeric scope, and direct() reads a Json value and takes text scopes only. outcome()
 * reduces a result to "ok" or its error message, so the tables compare exact wording, and a change
 * of wording in the readers breaks them.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/test_support.h"
#include "corvalen/protocol/audience.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// Shared by the tests of both paths, which must reject a wrongly cased scope with the same text.
constexpr const char* kUnknownAll =
    "unknown variant `ALL`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`";

std::string buffered(const char* json) {
    const Json v = parse(json);
    return outcome(read_audience(InputValue::buffered(v)));
}

std::string direct(const char* json) { return outcome(read_audience_value(parse(json))); }

// Covers the object form and the array form, where the scope comes first and the rest is its body.
// Lengths in the messages count the body alone: ["all", true, false] reports 2 and
// ["participants"] reports 0. A participant_ids of the wrong type is ignored for "all", but the
// list scopes require it and refuse null, though an empty list is fine. A numeric scope is a
// zero-based index into the five names, so 4 is everyone_except and 5 is out of range.
TEST(Audience, ReadingCases) {
    struct Case {
        const char* json;
        const char* outcome;
    };
    const Case cases[] = {
        {R"({"scope": "all"})", "ok"},
        {R"({"include_gm": true, "scope": "gm"})", "ok"},
        {R"({"scope": "owner", "include_gm": null})", "ok"},
        {R"({"scope": "all", "participant_ids": 5})", "ok"},
        {R"({"scope": "participants"})", "missing field `participant_ids`"},
        {R"({"scope": "participants", "participant_ids": []})", "ok"},
        {R"({"scope": "participants", "participant_ids": null})", "invalid type: null, expected a sequence"},
        {R"({"scope": "everyone_except", "participant_ids": ["a", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"scope": "ALL"})", kUnknownAll},
        {R"({"participant_ids": [], "include_gm": true})", "missing field `scope`"},
        {R"([])", "missing field `scope`"},
        {R"({})", "missing field `scope`"},
        {R"({"scope": "gm", "include_gm": "true"})", "invalid type: string \"true\", expected a boolean"},
        {R"("gm")", "invalid type: string \"gm\", expected internally tagged enum Audience"},
        {R"(3)", "invalid type: integer `3`, expected internally tagged enum Audience"},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Audience"},
        {R"(null)", "invalid type: null, expected internally tagged enum Audience"},
        {R"(["gm"])", "ok"},
        {R"(["all", true])", "ok"},
        {R"(["all", true, false])", "invalid length 2, expected 1 element in sequence"},
        {R"(["all", "yes"])", "invalid type: string \"yes\", expected a boolean"},
        {R"(["participants"])", "invalid length 0, expected struct variant Audience::Participants with 2 elements"},
        {R"(["everyone_except"])",
         "invalid length 0, expected struct variant Audience::EveryoneExcept with 2 elements"},
        {R"(["everyone_except", ["p"], true])", "ok"},
        {R"(["participants", ["p"], true, 1])", "invalid length 3, expected 2 elements in sequence"},
        // An element is read before the length is judged.
        {R"(["participants", ["p"], 1, 1])", "invalid type: integer `1`, expected a boolean"},
        {R"([1.5])", "invalid type: floating point `1.5`, expected variant identifier"},
        {R"({"scope": 4, "participant_ids": ["p"]})", "ok"},
        {R"({"scope": 5})", "invalid value: integer `5`, expected variant index 0 <= i < 5"},
        {R"({"scope": -1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"scope": null})", "invalid type: null, expected variant identifier"},
        // The scope is read when it is met, before any field is looked at.
        {R"({"include_gm": 1, "scope": "nobody"})",
         "unknown variant `nobody`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`"},
    };
    // All cases share this one check, so the input is streamed out to show which of them failed.
    for (const auto& c : cases) EXPECT_EQ(buffered(c.json), c.outcome) << c.json;
}

// The same input {"scope": 4, ...} that the buffered path accepts fails here, since an index is
// not a scope name on the direct path.
TEST(Audience, WorldDocumentsTakeOnlyTextScopes) {
    EXPECT_EQ(direct(R"({"scope": 4, "participant_ids": []})"),
              "invalid type: integer `4`, expected variant identifier");
    EXPECT_EQ(direct(R"([0])"), "invalid type: integer `0`, expected variant identifier");
    EXPECT_EQ(direct(R"({"scope": "participants", "participant_ids": ["a"]})"), "ok");
    // The body after the scope is buffered on both paths, so its surplus text
    // is the same.
    EXPECT_EQ(direct(R"(["all", true, false])"), "invalid length 2, expected 1 element in sequence");
    EXPECT_EQ(direct(R"({"scope": "ALL"})"), kUnknownAll);
}

// Checks the content behind an "ok". Ids keep their order and duplicates ("b", "a", "b"), ids
// given with "all" are dropped, and a missing include_gm stays nullopt, which is distinct from
// false.
TEST(Audience, ValuesRead) {
    const Json flag_first = parse(R"({"include_gm": true, "scope": "gm"})");
    EXPECT_EQ(read_audience(InputValue::buffered(flag_first)), (Audience{AudienceScope::Gm, {}, true}));
    const Json foreign = parse(R"({"scope": "all", "participant_ids": ["x"]})");
    EXPECT_EQ(read_audience(InputValue::buffered(foreign)), (Audience{AudienceScope::All, {}, std::nullopt}));
    const Json listed = parse(R"({"scope": 4, "participant_ids": ["b", "a", "b"]})");
    EXPECT_EQ(read_audience(InputValue::buffered(listed)),
              (Audience{AudienceScope::EveryoneExcept, {"b", "a", "b"}, std::nullopt}));
    const Json array = parse(R"(["everyone_except", ["p"], false])");
    EXPECT_EQ(read_audience(InputValue::buffered(array)), (Audience{AudienceScope::EveryoneExcept, {"p"}, false}));
    EXPECT_EQ(read_audience_value(parse(R"(["all", true])")), (Audience{AudienceScope::All, {}, true}));
}

TEST(Audience, DuplicateKeysOfAnEntryList) {
    const Json all = "all";
    const Json gm = "gm";
    const Json t = true;
    // An Entry array can carry the same key twice. The entries point at the Json locals above,
    // which therefore have to outlive the read.
    const Entry two_scopes[] = {{"scope", &all}, {"scope", &gm}};
    EXPECT_EQ(outcome(read_audience(InputValue::entries(two_scopes, ReadPath::Buffered))), "duplicate field `scope`");
    // Both flags hold the same value, so the error comes from the repeated key and not from a
    // conflict.
    const Entry two_flags[] = {{"scope", &all}, {"include_gm", &t}, {"include_gm", &t}};
    EXPECT_EQ(outcome(read_audience(InputValue::entries(two_flags, ReadPath::Buffered))),
              "duplicate field `include_gm`");
}

// Scope names match by exact case, so "Gm" fails. The number 2 is refused by the direct reader and
// gives Owner, the third name, on the buffered path.
TEST(Audience, ScopeIdentification) {
    EXPECT_EQ(identify_audience_scope("everyone_except"), AudienceScope::EveryoneExcept);
    EXPECT_EQ(outcome(identify_audience_scope("Gm")),
              "unknown variant `Gm`, expected one of `all`, `gm`, `owner`, `participants`, `everyone_except`");
    EXPECT_EQ(identify_audience_scope_bytes("owner"), AudienceScope::Owner);
    // The byte FF is not valid UTF-8, so the message shows the replacement character U+FFFD, whose
    // bytes are EF BF BD. The hex escapes end where they should because m is not a hex digit.
    EXPECT_EQ(outcome(identify_audience_scope_bytes("g\xffm")),
              "unknown variant `g\xEF\xBF\xBDm`, expected one of `all`, `gm`, `owner`, `participants`, "
              "`everyone_except`");
    EXPECT_EQ(outcome(read_audience_scope_value(parse("2"))), "invalid type: integer `2`, expected variant identifier");
    const Json two = parse("2");
    EXPECT_EQ(read_audience_scope(InputValue::buffered(two)), AudienceScope::Owner);
}

// The text is compared whole, so key order counts too. include_gm appears when it is set, even to
// false. participant_ids is written for the two list scopes, as [] when empty, and left out for
// the owner scope even though the record holds an id.
TEST(Audience, Writing) {
    struct Case {
        Audience audience;
        const char* json;
    };
    const Case cases[] = {
        {{AudienceScope::All, {}, std::nullopt}, R"({"scope":"all"})"},
        {{AudienceScope::All, {}, false}, R"({"include_gm":false,"scope":"all"})"},
        {{AudienceScope::Gm, {}, std::nullopt}, R"({"scope":"gm"})"},
        {{AudienceScope::Owner, {"ignored"}, true}, R"({"include_gm":true,"scope":"owner"})"},
        {{AudienceScope::Participants, {"b", "a"}, true},
         R"({"include_gm":true,"participant_ids":["b","a"],"scope":"participants"})"},
        {{AudienceScope::EveryoneExcept, {}, std::nullopt}, R"({"participant_ids":[],"scope":"everyone_except"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_compact_json(write_audience(c.audience)), c.json);
}

TEST(Audience, WrittenFormReadsBack) {
    // The flag is false rather than unset, so the round trip also shows that false does not turn
    // into nullopt.
    const Audience a{AudienceScope::Participants, {"p1", "p2"}, false};
    const Json written = write_audience(a);
    // Reading back on the direct path also proves that the scope was written as text, since that
    // path refuses an index.
    EXPECT_EQ(read_audience_value(written), a);
}

}  // namespace
}  // namespace corvalen::protocol
