/*
 * Pins down small shared rules of the domain layer: error codes, required fields, ids, counters
 * and revisions, and a few text and JSON helpers. The tests share no state, and the larger ones
 * walk a table and stream the input into the failure message, so a broken row names itself. Inputs
 * are parsed by the fixture's json(), and several JSON results are compared as compact text, which
 * checks member names and number form in one step.
 */
#include <gtest/gtest.h>

#include <set>

#include "corvalen/domain/error.h"
#include "corvalen/domain/identifiers.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

// Renaming matches the exact upper-case code, and other codes are merely lower-cased. FORBIDDEN
// becomes not_authorized, but Forbidden becomes forbidden, and revision_CONFLICT becomes
// revision_conflict, not conflict. Lower-casing touches ASCII letters alone, so ÄRGER_X keeps its
// Ä.
TEST(DomainError, CodesAreStoredInWireForm) {
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"FORBIDDEN", "not_authorized"},   {"forbidden", "forbidden"},
        {"REVISION_CONFLICT", "conflict"}, {"UNDO_CONFLICT", "conflict"},
        {"LEASE_CONFLICT", "conflict"},    {"CONFLICT", "conflict"},
        {"INVALID_LEASE", "invalid_lease"}, {"NOT_FOUND", "not_found"},
        {"NOT_AUTHORIZED", "not_authorized"}, {"quota_exceeded", "quota_exceeded"},
        {"Forbidden", "forbidden"},        {"ÄRGER_X", "Ärger_x"},
        {"revision_CONFLICT", "revision_conflict"},
    };
    for (const auto& c : cases) {
        // The line break, the non-ASCII text and the brace pair must come through unchanged, so
        // the message cannot be run through a formatter.
        const DomainError error = domain_error(c.given, "メッセージ\n  {}");
        EXPECT_EQ(error.code, c.stored) << c.given;
        EXPECT_EQ(error.message, "メッセージ\n  {}");
    }
}

TEST(DomainError, ChatParseErrorHidesTheReaderText) {
    EXPECT_EQ(chat_operation_parse_error("missing field `channel_id` at line 1 column 2"),
              (DomainError{"invalid_command", "チャット操作を読み取れませんでした。"}));
}

TEST(RequiredStringField, RefusesEverythingButANonEmptyText) {
    const Json value = json(R"({"id": "abc", "empty": "", "null": null, "n": 1, "list": ["a"], "obj": {}})");
    ASSERT_TRUE(required_string_field(value, "id").has_value());
    EXPECT_EQ(*required_string_field(value, "id"), "abc");
    // A wrong type, null, empty text and an absent member all get the same code, with a message
    // built from the field name.
    for (const char* name : {"empty", "null", "n", "list", "obj", "missing"}) {
        auto field = required_string_field(value, name);
        ASSERT_FALSE(field.has_value()) << name;
        EXPECT_EQ(field.error(), (DomainError{"invalid_command", std::string(name) + "が必要です"}));
    }
    // Values that are not objects are refused like a missing field, even when the array or the
    // string itself holds the text "id".
    EXPECT_EQ(required_string_field(json(R"(["id"])"), "id").error().message, "idが必要です");
    EXPECT_EQ(required_string_field(Json("id"), "id").error().message, "idが必要です");
}

TEST(NewPrefixedId, IsAVersionFourUuidAfterThePrefix) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = new_prefixed_id("audit");
        // Five letters of "audit", one underscore and 32 hex digits without hyphens make 38. This
        // is an ASSERT because the indexing below relies on the length.
        ASSERT_EQ(id.size(), 38u) << id;
        EXPECT_TRUE(id.starts_with("audit_")) << id;
        const std::string hex = id.substr(6);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        // Without hyphens, digit 12 is the UUID version and digit 16 starts with the variant bits
        // 10, which leaves 8, 9, a or b.
        EXPECT_EQ(hex[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos) << id;
        seen.insert(id);
    }
    // Equal ids would collapse in the set, so 64 entries mean that no two draws matched.
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(new_prefixed_id("timer").size(), 38u);
}

TEST(IncrementCounter, CountsOnlyUnsignedIntegers) {
    struct Case {
        const char* object;
        std::uint64_t next;
    };
    // A value that is not an unsigned integer counts as 0, so 5.0, "7" and -3 all give 1. The
    // largest 64-bit value stays where it is instead of wrapping to 0.
    const Case cases[] = {
        {"{}", 1},           {R"({"n": 5})", 6},     {R"({"n": 0})", 1},
        {R"({"n": -3})", 1}, {R"({"n": 2.5})", 1},   {R"({"n": 5.0})", 1},
        {R"({"n": "7"})", 1}, {R"({"n": null})", 1}, {R"({"n": 18446744073709551615})", 18446744073709551615u},
    };
    for (const auto& c : cases) {
        Json object = json(c.object);
        EXPECT_EQ(increment_counter(object, "n"), c.next) << c.object;
        // The stored number must stay unsigned, otherwise the next parse-free call could read it
        // as no counter and start again at 1.
        EXPECT_TRUE(object["n"].is_number_unsigned()) << c.object;
        EXPECT_EQ(object["n"].get<std::uint64_t>(), c.next) << c.object;
    }
    // Counters written from code as signed integers still count.
    Json built = Json::object();
    built["n"] = 4;
    EXPECT_EQ(increment_counter(built, "n"), 5u);
}

TEST(BumpEntityRevisions, CreatesAndRaisesTheKeyedCounter) {
    Json state = json(R"({"id": "s"})");
    // Kind and id are joined with a colon and the id is not escaped, so "a:b" gives the key
    // object:a:b.
    bump_entity_revisions(state, "object", "a:b");
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"object:a:b":1})");
    bump_entity_revisions(state, "object", "a:b");
    bump_entity_revisions(state, "document", "initial_scene_id");
    EXPECT_EQ(compact(state["entity_revisions"]), R"({"document:initial_scene_id":1,"object:a:b":2})");

    Json with_null = json(R"({"entity_revisions": null})");
    bump_entity_revisions(with_null, "scene", "s1");
    EXPECT_EQ(compact(with_null), R"({"entity_revisions":{"scene:s1":1}})");

    // The counter rule applies here too: 2.0 is no unsigned integer, so the revision restarts at 1
    // and does not become 3.
    Json with_float = json(R"({"entity_revisions": {"lua:x": 2.0}})");
    bump_entity_revisions(with_float, "lua", "x");
    EXPECT_EQ(compact(with_float), R"({"entity_revisions":{"lua:x":1}})");
}

TEST(ParseOperationIdTime, ReadsTheTimeOfWellFormedIds) {
    const std::string token128(128, 'a');
    const std::string token129(129, 'a');
    struct Case {
        std::string id;
        std::optional<std::uint64_t> time;
    };
    // An id is "chat", a token and a decimal time, parted by single dots. The token may have 128
    // characters but not 129 or none, and a time one above the 64-bit maximum gives no value
    // instead of a wrapped one.
    const Case cases[] = {
        {"chat.abc.42", 42},
        {"chat.aZ09_-x.1700000000000", 1700000000000u},
        {"chat." + token128 + ".7", 7},
        {"chat." + token129 + ".7", std::nullopt},
        {"chat..42", std::nullopt},
        {"chat.abc.", std::nullopt},
        {"chat.abc.4a2", std::nullopt},
        {"chat.abc", std::nullopt},
        {"chat.abc.4.2", std::nullopt},
        {"draft.abc.42", std::nullopt},
        {"chat.a b.42", std::nullopt},
        {"chat.abc.18446744073709551615", 18446744073709551615u},
        {"chat.abc.18446744073709551616", std::nullopt},
        {"chat.abc.-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_operation_id_time(c.id), c.time) << c.id;
}

TEST(SmallHelpers, BehaveAsTheRulesExpect) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(bytes)), "000fa0ff");
    // The byte 0xfe is negative where char is signed, so this fails if it is widened without going
    // through an unsigned type.
    EXPECT_EQ(hex_encode(std::string_view("\x01\xfe", 2)), "01fe");

    EXPECT_EQ(take_chars("あいう", 2), "あい");
    // The count is in code points: two kana of three bytes each make 6 bytes, and the four-byte
    // emoji below counts as one.
    EXPECT_EQ(take_chars("あいう", 2).size(), 6u);
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(take_chars("a😀b", 2), "a😀");
    EXPECT_EQ(take_chars("abc", 0), "");

    EXPECT_EQ(clone_array_or_empty(json("[1, {\"a\": 2}]")).size(), 2u);
    EXPECT_TRUE(clone_array_or_empty(json("{\"a\": 1}")).empty());

    EXPECT_EQ(compact(default_audience()), R"({"include_gm":false,"scope":"all"})");
    const Json identity = identity_transform();
    EXPECT_EQ(compact(identity), R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]})");
    // Compact text shows 1 for signed and unsigned alike, so the number type needs a check of its
    // own.
    EXPECT_TRUE(identity["rotation"][3].is_number_unsigned());

    const Json list = json(R"([5, {"id": 1}, {"name": "x"}, {"id": "1"}, {"id": "1"}])");
    // Positions count every element, also the 5 at index 0. The numeric id 1 does not equal the
    // text "1", and of the two matches at 3 and 4 the first wins.
    EXPECT_EQ(position_by_id(list, "1"), 3u);
    EXPECT_EQ(position_by_id(list, "2"), std::nullopt);
    EXPECT_EQ(position_by_id(json("{}"), "1"), std::nullopt);
}

}  // namespace
}  // namespace corvalen::domain
