/*
 * Checks how placeholders such as {HP} in a chat text are replaced by the values of the speaking
 * character. Expansion works in passes, because a value may itself contain a placeholder, and it
 * ends in either the finished text with the values used or a single error. The refusals cover
 * undefined names, values the audience may not see, cycles, chains that are too deep and texts
 * over 8 KiB. Shared fixtures supply one character, three participants and two speakers, and the
 * last test drives the value writer directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvalen/domain/chat/expansion.h"
#include "json_fixture.h"

namespace corvalen::domain {
namespace {

using testing::compact;
using testing::json;

const Json kAll = json(R"({"scope": "all", "include_gm": false})");

// A sheet whose entries each serve a case: HP and Shared stand in both lists, " HP" and "a:b" have
// awkward names, Loop refers to itself, and L0 to L4 form a chain. Changing one entry can shift
// the expected values of several tests. Each call returns a new object, so tests may alter theirs.
Json character() {
    return json(R"({"id": "c1", "owner": "u1", "name": "Aki", "listed": true, "private_fields": [],
        "statuses": [
            {"name": "HP", "value": 12},
            {"name": "MP", "value": 7.0},
            {"name": "Luck", "value": 2.5},
            {"name": "Word", "value": "ok"},
            {"name": "Empty"},
            {"name": "Big", "value": 1e21},
            {"name": "Secret", "value": 3, "private": true},
            {"name": "Loop", "value": "{Loop}"},
            {"name": "L1", "value": "{L2}"},
            {"name": "L2", "value": "{L3}"},
            {"name": "L3", "value": "{L4}"},
            {"name": "L4", "value": "done"},
            {"name": "L0", "value": "{L1}"},
            {"name": "Shared", "value": "status"},
            {"name": " HP", "value": "spaced"},
            {"name": "a:b", "value": "colon"}
        ],
        "parameters": [
            {"name": "STR", "value": 14},
            {"name": "Shared", "value": "param"},
            {"name": "HP", "value": "param HP"}
        ]})");
}

Json state() {
    return json(R"({"participants": {
        "p1": {"id": "p1", "identity_id": "u1", "role": "pl"},
        "p2": {"id": "p2", "identity_id": "u2", "role": "pl"},
        "g": {"id": "g", "identity_id": "ug", "role": "gm"}
    }})");
}

// The identity u1 matches the character's owner, which makes this speaker the owner; kOther is an
// ordinary player without that tie.
const Json kOwner = json(R"({"id": "p1", "identity_id": "u1", "role": "pl"})");
const Json kOther = json(R"({"id": "p2", "identity_id": "u2", "role": "pl"})");

TEST(ChatExpansion, ReplacesPlaceholdersAndRecordsTheValues) {
    struct Case {
        const char* text;
        const char* expanded;
        const char* used;
    };
    // An unprefixed name finds a status before a parameter, so {Shared} gives "status". A prefix
    // ends at the first colon: {status:a:b} asks for the status "a:b". Names are not trimmed, and
    // {} or a lone { stays as text. Used values are keyed by the placeholder as typed and hold the
    // raw value, so 7.0 is recorded though the text says 7, and L1 is recorded as "{L2}". A
    // repeated placeholder is recorded once.
    const Case cases[] = {
        {"HP is {HP}", "HP is 12", R"({"HP":12})"},
        {"{MP}/{Luck}/{Word}/{Empty}", "7/2.5/ok/null", R"({"Empty":null,"Luck":2.5,"MP":7.0,"Word":"ok"})"},
        {"{Big}", "1000000000000000000000", R"({"Big":1e+21})"},
        {"{status:HP} {param:HP}", "12 param HP", R"({"param:HP":"param HP","status:HP":12})"},
        {"{:HP}", "12", R"({":HP":12})"},
        {"{Shared}", "status", R"({"Shared":"status"})"},
        {"{ HP}", "spaced", R"({" HP":"spaced"})"},
        {"{status:a:b}", "colon", R"({"status:a:b":"colon"})"},
        {"{} and {", "{} and {", "{}"},
        {"{HP} {HP}", "12 12", R"({"HP":12})"},
        {"{L1}", "done", R"({"L1":"{L2}","L2":"{L3}","L3":"{L4}","L4":"done"})"},
        {"plain", "plain", "{}"},
    };
    for (const auto& c : cases) {
        auto result = expand_chat_variables(state(), kOwner, character(), c.text, kAll, false);
        ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message;
        EXPECT_EQ(result->text, c.expanded) << c.text;
        EXPECT_EQ(compact(result->used_values), c.used) << c.text;
    }
}

TEST(ChatExpansion, RefusesWithTheRuleThatFailed) {
    struct Case {
        const char* text;
        Json audience;
        bool secret;
        const Json* speaker;
        DomainError error;
    };
    const DomainError undefined{"undefined_variable", "参照できる変数がありません"};
    const DomainError exposed{"audience_expansion", "秘密値をこの送信先へ公開できません"};
    const Json owner_and_gm = json(R"({"scope": "participants", "participant_ids": ["p1", "g"]})");
    const Json everyone = json(R"({"scope": "participants", "participant_ids": ["p1", "p2", "g"]})");
    // {param:MP} fails because MP is a status only, with no fallback to the other list. A private
    // value is "exposed" to its owner but "undefined" to another player, so the error does not
    // tell that player the value exists. {L0} needs five steps, L0 to L4, one more than allowed;
    // {L1} needs four and succeeds in the test above.
    const Case cases[] = {
        {"{stat:HP}", kAll, false, &kOwner, undefined},
        {"{param:MP}", kAll, false, &kOwner, undefined},
        {"{Nobody}", kAll, false, &kOwner, undefined},
        {"{Secret}", kAll, false, &kOwner, exposed},
        {"{Secret}", everyone, false, &kOwner, exposed},
        {"{Secret}", kAll, false, &kOther, undefined},
        {"{Loop}", kAll, false, &kOwner, {"expansion_cycle", "変数参照が循環しています"}},
        {"{L0}", kAll, false, &kOwner, {"expansion_limit", "変数展開は4段までです"}},
    };
    for (const auto& c : cases) {
        auto result = expand_chat_variables(state(), *c.speaker, character(), c.text, c.audience, c.secret);
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
    // The owner may show a private value to an audience of the owner and GMs,
    // and in a secret roll.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, character(), "{Secret}", owner_and_gm, false)->text, "3");
    // Here the audience is the GMs and the roll is secret.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, character(), "{Secret}", json(R"({"scope": "gm"})"), true)
                  ->text,
              "3");
    // Without a speaking character nothing is defined.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, Json(), "{HP}", kAll, false).error(), undefined);
}

// HP is not private by itself. Being stowed and unlisted closes the whole sheet: another player
// finds no such variable, and even the owner may not send the value to everyone.
TEST(ChatExpansion, AStowedUnlistedCharacterIsReadOnlyByItsOwner) {
    Json stowed = character();
    stowed["stowed"] = true;
    stowed["listed"] = false;
    EXPECT_EQ(expand_chat_variables(state(), kOther, stowed, "{HP}", kAll, false).error().code,
              "undefined_variable");
    EXPECT_EQ(expand_chat_variables(state(), kOwner, stowed, "{HP}", kAll, false).error().code,
              "audience_expansion");
}

TEST(ChatExpansion, HoldsTheTextTo8KiB) {
    const DomainError limit{"expansion_limit", "展開後の本文が8KiBを超えています"};
    // The limit also holds for text without any placeholder, and 8,192 bytes is still inside it.
    EXPECT_TRUE(expand_chat_variables(state(), kOwner, character(), std::string(8192, 'a'), kAll, false));
    EXPECT_EQ(expand_chat_variables(state(), kOwner, character(), std::string(8193, 'a'), kAll, false).error(),
              limit);
    // "{HP}" (4 bytes) becomes "12" (2 bytes): 8190 + 2 fits, one byte more does not.
    EXPECT_TRUE(expand_chat_variables(state(), kOwner, character(), std::string(8188, 'a') + "{HP}", kAll, false));
    // 8,191 bytes plus the 2 of "12" make 8,193, one over the limit.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, character(), std::string(8191, 'a') + "{HP}", kAll, false)
                  .error(),
              limit);
}

// Placeholders where the scan works a block or a stretch of 64 bytes at a
// time: across their edges, at the end of the text, repeated and alike.
TEST(ChatExpansion, FindsPlaceholdersWhereverTheyStand) {
    Json sheet = character();
    // The first two names have 14 bytes and differ only in the last, and the third is the first
    // plus one byte, so a lookup that compares a part of the name or ignores its length would mix
    // them up. Open has a brace as its value.
    for (const auto& [name, value] : {std::pair{"ABCDEFGHIJKLMN", "x"}, std::pair{"ABCDEFGHIJKLMO", "y"},
                                      std::pair{"ABCDEFGHIJKLMNO", "z"}, std::pair{"Open", "{"}}) {
        sheet["statuses"].push_back(Json{{"name", name}, {"value", value}});
    }
    // At 100 bytes the name is longer than a 64-byte stretch, so its two braces can never share
    // one.
    const std::string long_name(100, 'b');
    sheet["statuses"].push_back(Json{{"name", long_name}, {"value", "long"}});
    const auto repeat = [](std::string_view text, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    const std::string a60(60, 'a');
    // With 60 bytes in front, {HP} takes bytes 60 to 63 and ends right at the edge; with 62 it
    // takes 62 to 65 and crosses it. An unclosed brace stays as text. In "{{HP}" the inner brace
    // opens the placeholder and the outer one remains. "{Open}HP}" becomes "{HP}" after the first
    // pass and 12 after the second.
    const std::pair<std::string, std::string> cases[] = {
        {a60 + "{HP}" + a60, a60 + "12" + a60},
        {std::string(62, 'a') + "{HP}" + a60, std::string(62, 'a') + "12" + a60},  // across 64 bytes
        {std::string(63, 'a') + "{HP}", std::string(63, 'a') + "12"},
        {std::string(200, 'a') + "{" + long_name + "}{" + long_name + "}", std::string(200, 'a') + "longlong"},
        {std::string(200, 'a') + "{" + long_name, std::string(200, 'a') + "{" + long_name},
        {"{HP}", "12"},
        {"a{HP}", "a12"},
        {repeat("{HP}{MP}", 300), repeat("127", 300)},
        {repeat("{HP}x", 40) + "{MP}", repeat("12x", 40) + "7"},
        {repeat("{HP}{MP}{Luck}{Word}{Empty}{Shared}{ HP}{L4}{status:HP}{param:STR}{param:HP}{status:a:b}|", 3),
         repeat("1272.5oknullstatusspaceddone1214param HPcolon|", 3)},
        {repeat("{ABCDEFGHIJKLMN}{ABCDEFGHIJKLMO}", 20), repeat("xy", 20)},
        {repeat("{ABCDEFGHIJKLMNO}.", 20), repeat("z.", 20)},
        {repeat("{{HP}", 20) + std::string(20, 'a'), repeat("{12", 20) + std::string(20, 'a')},
        {repeat("}{HP}{}", 20), repeat("}12{}", 20)},
        {repeat("{Open}HP}", 3) + std::string(30, 'a'), "121212" + std::string(30, 'a')},
    };
    // The refusal after this loop follows from the same passes: "{{HP}}" turns into "{12}", and
    // there is no variable named 12.
    for (const auto& [text, expanded] : cases) {
        auto result = expand_chat_variables(state(), kOwner, sheet, text, kAll, false);
        ASSERT_TRUE(result.has_value()) << text << ": " << result.error().message;
        EXPECT_EQ(result->text, expanded) << text;
    }
    // A brace the first pass leaves, its own or a value's, is read again.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, sheet, "{{HP}}" + a60, kAll, false).error().code,
              "undefined_variable");
}

TEST(ChatExpansion, HoldsTheLimitWhileAPlaceholderRepeats) {
    Json sheet = character();
    sheet["statuses"].push_back(Json{{"name", "Grow"}, {"value", "growing"}});
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "{Grow}";
    // "{Grow}" (6 bytes) becomes "growing" (7 bytes): 1,192 bytes before
    // 1,000 of them make 8,192, one more makes 8,193.
    const auto fits = expand_chat_variables(state(), kOwner, sheet, std::string(1192, 'a') + text, kAll, false);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->text.size(), 8192u);
    // The source is only 1,193 + 6,000 = 7,193 bytes, so it is the growing result that must be
    // measured, not the input.
    EXPECT_EQ(expand_chat_variables(state(), kOwner, sheet, std::string(1193, 'a') + text, kAll, false).error(),
              (DomainError{"expansion_limit", "展開後の本文が8KiBを超えています"}));
}

TEST(ChatExpansion, WritesFloatsWithoutExponent) {
    // Whole floats lose their fraction part, strings are written without quotes, and an array is
    // written as compact JSON.
    const std::pair<Json, const char*> cases[] = {
        {Json(7.0), "7"}, {Json(2.5), "2.5"}, {Json(-0.5), "-0.5"}, {Json(1e21), "1000000000000000000000"},
        {Json(1e-7), "0.0000001"}, {Json(3), "3"}, {Json(true), "true"}, {json("[1,2]"), "[1,2]"},
        {Json(), "null"}, {Json("x"), "x"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        ASSERT_TRUE(append_variable_value(out, value, 8192));
        EXPECT_EQ(out, text);
    }
    // The limit applies to the whole output, not to the value: 8,191 + 2 is over 8,192. On refusal
    // nothing is written, not even the one digit that would fit.
    std::string full(8191, 'a');
    EXPECT_FALSE(append_variable_value(full, Json(12), 8192));
    EXPECT_EQ(full.size(), 8191u);
}

}  // namespace
}  // namespace corvalen::domain
