// The three document checks and the envelopes of session and draft commands.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "codec/test_support.h"
#include "corvalen/protocol/documents.h"
#include "corvalen/protocol/envelopes.h"

namespace corvalen::protocol {
namespace {

using testing::outcome;
using testing::parse;

// A document check reports its error as a plain string, unlike the read results that outcome()
// handles, where the text is in error().message.
std::string check_text(const DocumentCheck& r) { return r ? "ok" : r.error(); }

// Each check names its own struct as the thing expected, so the message tells which kind of
// document was asked for. A string value is quoted in the message and numbers and booleans are
// shown in backticks, but a sequence or null is only named.
TEST(DocumentChecks, ValuesThatAreNotObjects) {
    EXPECT_EQ(check_text(session_command_from_value(parse("[]"))),
              "invalid type: sequence, expected struct SessionCommand");
    EXPECT_EQ(check_text(draft_command_from_value(parse("null"))), "invalid type: null, expected struct DraftCommand");
    EXPECT_EQ(check_text(world_document_from_value(parse("5"))), "invalid type: integer `5`, expected struct WorldDocument");
    EXPECT_EQ(check_text(world_document_from_value(parse("1.5"))),
              "invalid type: floating point `1.5`, expected struct WorldDocument");
    EXPECT_EQ(check_text(draft_command_from_value(parse("true"))),
              "invalid type: boolean `true`, expected struct DraftCommand");
    EXPECT_EQ(check_text(world_document_from_value(parse(R"("w")"))),
              "invalid type: string \"w\", expected struct WorldDocument");
}

TEST(DocumentChecks, LeaveTheValueAsItWas) {
    // The value holds parts the reader passes over, the undeclared `zzz` and the extra member
    // `junk`, so the comparison would show it if checking removed or normalised them in place.
    const Json value = parse(
        R"({"operation_id":"chat.1","expected_epoch":2,"type":"chat.send","payload":{"text":"x","zzz":1.0},"junk":[1]})");
    const Json before = value;
    EXPECT_TRUE(session_command_from_value(value));
    EXPECT_TRUE(json_equal(value, before));
}

TEST(DocumentChecks, RenderingOfPositions) {
    EXPECT_EQ(render_read_error("missing field `type`"), "missing field `type`");
    EXPECT_EQ(render_read_error("bad at line 3 column 4"), "bad at line 3 column 4");
    EXPECT_EQ(render_read_error("bad at line 0 column 4"), "bad");
    EXPECT_EQ(render_read_error("bad at line x column 4"), "bad at line x column 4");
    EXPECT_EQ(render_read_error("bad at line 3 column 4 more"), "bad at line 3 column 4 more");
}

std::string session(std::string_view text) { return check_text(session_command_from_value(parse(text))); }
std::string draft(std::string_view text) { return check_text(draft_command_from_value(parse(text))); }

// Members that are present are read before missing ones are reported: {"expected_epoch":true}
// fails on the boolean although operation_id is absent too. The epoch is a strict u64. A negative
// integer has the right type but a bad value, 2.0 is refused although it is whole, and
// 18446744073709551615, the largest u64, is accepted. An empty operation_id passes, so a caller
// that needs a non-empty one can't rely on this check.
TEST(SessionCommandEnvelope, Table) {
    // A precondition may be an object or an array of exactly three elements. Too short and too
    // long give different messages: two elements name the struct and its 3 elements, four ask for
    // fewer. In object form unknown keys such as `note` are ignored, but all three declared keys
    // are required.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "missing field `operation_id`"},
        {R"({"expected_epoch":true})", "invalid type: boolean `true`, expected u64"},
        {R"({"expected_epoch":-1,"operation_id":"op"})", "invalid value: integer `-1`, expected u64"},
        {R"({"expected_epoch":2.0,"operation_id":"op"})", "invalid type: floating point `2.0`, expected u64"},
        {R"({"expected_epoch":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"operation_id":"op"})", "missing field `expected_epoch`"},
        {R"({"operation_id":5,"expected_epoch":1})", "invalid type: integer `5`, expected a string"},
        {R"({"operation_id":"op","expected_epoch":1})", "missing field `type`"},
        {R"({"operation_id":"","expected_epoch":18446744073709551615,"type":"edit.undo","payload":{}})", "ok"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":{}})", "invalid type: map, expected a sequence"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[5]})",
         "invalid type: integer `5`, expected struct Precondition"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[["object","o"]]})",
         "invalid length 2, expected struct Precondition with 3 elements"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[["object","o",3,4]]})",
         "invalid length 4, expected fewer elements in array"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[["object","o",-3]]})",
         "invalid value: integer `-3`, expected u64"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[{"entity_type":"o","entity_id":"x"}]})",
         "missing field `revision`"},
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[{"entity_id":"x","revision":1}]})",
         "missing field `entity_type`"},
        // Envelope errors come before request errors, whatever their keys.
        {R"({"operation_id":"op","expected_epoch":1,"preconditions":[5],"type":"nope"})",
         "invalid type: integer `5`, expected struct Precondition"},
        {R"({"operation_id":"op","expected_epoch":1,"type":"edit.undo","payload":{},
             "preconditions":[{"entity_type":"o","entity_id":"x","revision":1,"note":"ignored"}],"other":null})",
         "ok"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(session(text), expected) << text;
}

// Absent and null both read as no list, while [] reads as a list that is present and empty. The
// difference has to be kept because the writer shows it: an absent list is left out of the text
// and an empty one is written as [].
TEST(SessionCommandEnvelope, PreconditionsAbsentNullAndEmpty) {
    const std::string base = R"("operation_id":"op","expected_epoch":1,"type":"edit.redo","payload":{})";
    auto read = [](const std::string& text) { return read_session_command_value(parse(text)); };
    auto absent = read("{" + base + "}");
    auto null_list = read("{" + base + R"(,"preconditions":null})");
    auto empty = read("{" + base + R"(,"preconditions":[]})");
    // This has to be an ASSERT: the lines below dereference all three results, which is valid only
    // if each read succeeded.
    ASSERT_TRUE(absent && null_list && empty);
    EXPECT_FALSE(absent->preconditions);
    EXPECT_FALSE(null_list->preconditions);
    ASSERT_TRUE(empty->preconditions);
    EXPECT_TRUE(empty->preconditions->empty());
    // One list may mix both spellings. The array gives its elements in the order entity_type,
    // entity_id, revision, so ["scene","s1",4] equals the object with those three keys.
    auto list = read("{" + base + R"(,"preconditions":[["scene","s1",4],{"entity_type":"object","entity_id":"o","revision":0}]})");
    ASSERT_TRUE(list && list->preconditions);
    ASSERT_EQ(list->preconditions->size(), 2u);
    EXPECT_EQ((*list->preconditions)[0], (Precondition{"scene", "s1", 4}));
    EXPECT_EQ((*list->preconditions)[1], (Precondition{"object", "o", 0}));
}

// Draft commands accept only the six edit and lease tags, so chat.send is an unknown variant here
// although a session command takes it, and the message lists just those six. As in a session
// command, a null operation_id is a type error and not a missing field.
TEST(DraftCommandEnvelope, Table) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "missing field `operation_id`"},
        {R"({"operation_id":"op"})", "missing field `type`"},
        // The epoch is no key of a draft command: it is ignored, whatever it holds.
        {R"({"operation_id":"op","expected_epoch":"never read","type":"edit.undo","payload":{}})", "ok"},
        {R"({"operation_id":"op","expected_epoch":1,"type":"chat.send","payload":{}})",
         "unknown variant `chat.send`, expected one of `edit.batch`, `edit.undo`, `edit.redo`, `lease.acquire`, "
         "`lease.renew`, `lease.release`"},
        {R"({"operation_id":"op","preconditions":"x","type":"edit.undo","payload":{}})",
         "invalid type: string \"x\", expected a sequence"},
        {R"({"operation_id":null,"type":"edit.undo","payload":{}})", "invalid type: null, expected a string"},
        {R"({"operation_id":"op","type":"edit.batch","payload":{"operations":[]},"preconditions":[]})", "ok"},
        {R"({"operation_id":"op","type":"lease.renew"})", "missing field `payload`"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(draft(text), expected) << text;
}

// Positions belong to one record and can't be carried over to another: preconditions is 2 in a
// session command but 1 in a draft command, which has no epoch before it. An unknown key gives
// nullopt and not an error, which leaves a caller free to skip it.
TEST(EnvelopeKeys, Identification) {
    EXPECT_EQ(identify_session_command_field("operation_id"), 0u);
    EXPECT_EQ(identify_session_command_field("expected_epoch"), 1u);
    EXPECT_EQ(identify_session_command_field("preconditions"), 2u);
    EXPECT_EQ(identify_session_command_field(""), std::nullopt);
    EXPECT_EQ(identify_session_command_field("Operation_id"), std::nullopt);
    EXPECT_EQ(identify_draft_command_field("preconditions"), 1u);
    EXPECT_EQ(identify_draft_command_field("expected_epoch"), std::nullopt);
    EXPECT_EQ(identify_precondition_field("revision"), 2u);
    EXPECT_EQ(outcome(read_precondition_seq(parse(R"(["a","b",1])"))), "ok");
    // Both entity_id and revision are missing here; the one declared first is the one reported.
    EXPECT_EQ(outcome(read_precondition_value(parse(R"({"entity_type":"a"})"))), "missing field `entity_id`");
}

// The written form has its keys in alphabetical order at every level, whatever the order read. An
// Empty payload comes out as {} whether it was read from [] or from an object with unknown keys,
// and a precondition given as an array comes out as an object: ["object","o",2] gives entity_id,
// entity_type, revision.
TEST(SessionCommandWriter, EnvelopeForms) {
    // A failed read returns its error text in place of JSON, so the failed comparison shows the
    // reason and the result is never dereferenced without a value.
    auto rewrite = [](std::string_view text) {
        auto c = read_session_command_value(parse(text));
        return c ? to_compact_json(write_session_command(*c)) : c.error().message;
    };
    EXPECT_EQ(rewrite(R"({"operation_id":"op","expected_epoch":0,"type":"participant.leave","payload":[]})"),
              R"({"expected_epoch":0,"operation_id":"op","payload":{},"type":"participant.leave"})");
    EXPECT_EQ(rewrite(R"({"operation_id":"op","expected_epoch":0,"preconditions":[],"type":"edit.undo","payload":{"x":1}})"),
              R"({"expected_epoch":0,"operation_id":"op","payload":{},"preconditions":[],"type":"edit.undo"})");
    EXPECT_EQ(rewrite(R"({"operation_id":"op","expected_epoch":7,"preconditions":[["object","o",2]],"type":"participant.ready","payload":{}})"),
              R"({"expected_epoch":7,"operation_id":"op","payload":{},"preconditions":[{"entity_id":"o","entity_type":"object","revision":2}],"type":"participant.ready"})");
}

// Chat digests hash the written text: key order, skipped keys and integer
// spellings of float fields must not change it.
TEST(SessionCommandWriter, SameCommandSameText) {
    // Three spellings of one command: canonical order with an integer 2; shuffled keys with 2.0
    // and undeclared members; and a tag in object form with the payload as an array. The null in
    // the array's fourth place counts as absent, so no key is written for it.
    const std::string_view spellings[] = {
        R"({"operation_id":"chat.1","expected_epoch":3,"type":"character.status","payload":{"character_id":"c","status_id":"hp","value":2}})",
        R"({"payload":{"value":2.0,"status_id":"hp","character_id":"c","note":"skipped"},"type":"character.status","expected_epoch":3,"operation_id":"chat.1","other":1})",
        R"({"operation_id":"chat.1","expected_epoch":3,"type":{"character.status":null},"payload":["c","hp",2,null]})",
    };
    for (std::string_view text : spellings) {
        auto c = read_session_command_value(parse(text));
        ASSERT_TRUE(c) << c.error().message;
        // `value` is a floating-point field, so 2 and 2.0 are both written as 2.0, while the
        // integer expected_epoch stays 3.
        EXPECT_EQ(to_compact_json(write_session_command(*c)),
                  R"({"expected_epoch":3,"operation_id":"chat.1","payload":{"character_id":"c","status_id":"hp","value":2.0},"type":"character.status"})");
    }
    // The typical road: a chat.send whose payload holds one undeclared key.
    auto c = read_session_command_value(
        parse(R"({"operation_id":"chat.2","expected_epoch":1,"type":"chat.send","payload":{"text":"hello","mood":"happy"}})"));
    ASSERT_TRUE(c);
    // `mood` is accepted on reading but not kept in the record, so it can't reach the written
    // text.
    EXPECT_EQ(to_compact_json(write_session_command(*c)),
              R"({"expected_epoch":1,"operation_id":"chat.2","payload":{"text":"hello"},"type":"chat.send"})");
}

}  // namespace
}  // namespace corvalen::protocol
