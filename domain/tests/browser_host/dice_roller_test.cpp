// The trial play's dice roller: the notation and its result texts with dice
// of the test's own, the refusals and the limits from both sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "corvalen/domain/dice_roller.h"

namespace corvalen::domain {
namespace {

// Dice that show the faces they are given, in turn, and note every die asked
// for. A die asked for with no face left fails the test.
class ScriptedDice final : public DiceSource {
public:
    explicit ScriptedDice(std::deque<std::uint32_t> faces) : faces_(std::move(faces)) {}
    std::uint32_t roll(std::uint32_t faces) override {
        // Noted before the check for a face, so a die that finds the script empty is on record
        // too.
        asked.push_back(faces);
        if (faces_.empty()) {
            ADD_FAILURE() << "no face left for a D" << faces;
            // The failure is recorded without stopping the test, so some valid face must still be
            // returned; reading the front of an empty deque would be undefined.
            return 1;
        }
        // The face is not checked against the die's size, so a script has to hold faces that its
        // dice can show.
        const std::uint32_t face = faces_.front();
        faces_.pop_front();
        return face;
    }
    std::vector<std::uint32_t> asked;

private:
    std::deque<std::uint32_t> faces_;
};

// Dice that always show `face` (at most the die's size).
class SameFace final : public DiceSource {
public:
    explicit SameFace(std::uint32_t face) : face_(face) {}
    // The cap keeps the face on the die: a face of 10 shows 6 on a D6. A face of 1 fits a die of
    // any size, which suits tests where the number and size of dice vary.
    std::uint32_t roll(std::uint32_t faces) override { return std::min(face_, faces); }

private:
    std::uint32_t face_;
};

const DomainError kNotRolled{"dice_not_rolled", std::string(kDiceNotRolled)};

// All the limits share one error code and differ in their text, so comparing whole errors tells
// which limit was hit.
DomainError over(std::string_view text) { return {"limit_exceeded", std::string(text)}; }

TEST(DiceRoller, RollsTheCommonNotationWithTheTextsAPlayerReads) {
    struct Case {
        const char* command;
        std::deque<std::uint32_t> faces;
        const char* text;
        std::int64_t total;
    };
    // A lone dice term lists its faces and then the total, but a single die shows its face once.
    // As soon as something is added or subtracted, each term's faces go in brackets: 4, 3 and 2
    // for 2d6+1d4-1 read [4,3]+[2]-1, which is 8. A comparison judges the whole sum, not the dice:
    // 1d6-5 with a 1 is -4, which is below -2 and fails. The text is normalised too, so != comes
    // back as <>.
    const Case cases[] = {
        {"2d6", {4, 3}, "2D6 → 4,3 → 7", 7},
        {"2D6", {6, 6}, "2D6 → 6,6 → 12", 12},
        {"1d100", {42}, "1D100 → 42", 42},
        {"d20", {20}, "1D20 → 20", 20},
        {"2d6+3", {4, 3}, "2D6+3 → [4,3]+3 → 10", 10},
        {"2d6+1d4-1", {4, 3, 2}, "2D6+1D4-1 → [4,3]+[2]-1 → 8", 8},
        {"1d6-10", {3}, "1D6-10 → [3]-10 → -7", -7},
        {"3+1d6", {5}, "3+1D6 → 3+[5] → 8", 8},
        {"2d6>=8", {4, 3}, "2D6>=8 → 4,3 → 7 → 失敗", 7},
        {"2d6>=7", {4, 3}, "2D6>=7 → 4,3 → 7 → 成功", 7},
        {"1d100<=70", {42}, "1D100<=70 → 42 → 成功", 42},
        {"1d100<42", {42}, "1D100<42 → 42 → 失敗", 42},
        {"1d6>3", {4}, "1D6>3 → 4 → 成功", 4},
        {"1d6=4", {4}, "1D6=4 → 4 → 成功", 4},
        {"1d6<>4", {4}, "1D6<>4 → 4 → 失敗", 4},
        {"1d6!=4", {5}, "1D6<>4 → 5 → 成功", 5},
        {"1d6-5>=-2", {1}, "1D6-5>=-2 → [1]-5 → -4 → 失敗", -4},
        // A comment after white space stays with the result, as typed.
        {"2d6 攻撃", {4, 3}, "2D6 → 4,3 → 7（攻撃）", 7},
        {"1d100<=70　〈目星〉", {42}, "1D100<=70 → 42 → 成功（〈目星〉）", 42},
        // Full-width forms, as an input method types them.
        {"２ｄ６＞＝８", {6, 2}, "2D6>=8 → 6,2 → 8 → 成功", 8},
        // The secret mark is skipped; the chat rules made the roll secret.
        {"s2d6", {1, 2}, "2D6 → 1,2 → 3", 3},
        {"  S1d6 ", {6}, "1D6 → 6", 6},
    };
    for (const Case& c : cases) {
        ScriptedDice dice(c.faces);
        const auto roll = roll_dice(c.command, dice);
        // The message is evaluated only when the check fails, so the error is not read from a
        // successful roll.
        ASSERT_TRUE(roll.has_value()) << c.command << ": " << roll.error().message;
        EXPECT_EQ(roll->text, c.text) << c.command;
        EXPECT_EQ(roll->total, c.total) << c.command;
    }
}

TEST(DiceRoller, AsksEachDieOfItsSizeAndKeepsTheFacesPerTerm) {
    // Faces are used from left to right: 4 and 3 go to the two D6, 2 to the D4. The sum is 9,
    // which meets the 8 asked for.
    ScriptedDice dice({4, 3, 2});
    const auto roll = roll_dice("2d6+1d4>=8", dice);
    ASSERT_TRUE(roll.has_value());
    EXPECT_EQ(dice.asked, (std::vector<std::uint32_t>{6, 6, 4}));
    EXPECT_EQ(to_compact_json(dice_roll_record(*roll)), R"({"dice":[[4,3],[2]],"success":true,"total":9})");

    ScriptedDice plain({5});
    // Without a comparison the record has no success key at all, so a reader can tell a plain roll
    // from a failed one.
    EXPECT_EQ(to_compact_json(dice_roll_record(*roll_dice("1d6", plain))), R"({"dice":[[5]],"total":5})");
}

TEST(DiceRoller, RefusesWhatIsNoRollOfTheNotation) {
    // The list marks the edges of the notation: a roll needs at least one die, cannot start with a
    // sign, and takes one comparison, against a plain number. Zero dice or zero faces count as no
    // notation rather than as a broken limit. Full-width digits are read as digits elsewhere, but
    // a circled one is not.
    const char* const commands[] = {
        "", "   ", "hello", "CC<=50", "SCC<=50", "2d", "d", "2d6+", "+2d6", "-1d6", "2d6x", "2d6>=", "2d6>=x",
        "2d6>=8>=9", "3+4", "7", "0d6", "2d0", "2d6>=1d6", "2 d6", "s", "２ｄ", "2d6\xe3\x80\x80x", "①d6",
    };
    for (const char* command : commands) {
        SameFace dice(1);
        const auto roll = roll_dice(command, dice);
        // This entry is the exception in the list and does roll. The view is needed to compare
        // characters, as comparing the two pointers would compare addresses.
        if (std::string_view(command) == "2d6\xe3\x80\x80x") {
            // An ideographic space starts a comment like any other.
            ASSERT_TRUE(roll.has_value());
            EXPECT_EQ(roll->text, "2D6 → 1,1 → 2（x）");
            continue;
        }
        ASSERT_FALSE(roll.has_value()) << command << " rolled " << roll->text;
        EXPECT_EQ(roll.error(), kNotRolled) << command;
    }
}

TEST(DiceRoller, LimitsHoldAtTheirValueAndRefuseOnePast) {
    struct Case {
        std::string command;
        std::optional<DomainError> refusal;
    };
    // "1d6+1+1…", one character short of the limit.
    std::string long_sum = "1d6";
    while (long_sum.size() + 2 < kMaxDiceExpressionLength) long_sum += "+1";
    // The loop adds two characters to a start of three, so the length stays odd and this holds
    // only while the limit is even. With a limit of 10 it would grow 3, 5, 7, 9 and stop one
    // short.
    ASSERT_EQ(long_sum.size(), kMaxDiceExpressionLength - 1);
    // A case with no refusal must roll. The dice limit counts all terms together, so 50 + 51 is
    // refused as 101. Digit strings too long for a 64-bit integer must still be reported as over
    // the limit, not wrap round to a small number. Appending "1" to the long sum turns its last +1
    // into +11, which reaches the length limit exactly without changing the form; "11" goes one
    // past.
    const Case cases[] = {
        {"100d6", std::nullopt},
        {"101d6", over(kTooManyDice)},
        {"50d6+50d6", std::nullopt},
        {"50d6+51d6", over(kTooManyDice)},
        {"99999999999999999999999d6", over(kTooManyDice)},
        {"1d1000", std::nullopt},
        {"1d1001", over(kTooManyFaces)},
        {"1d99999999999999999999999", over(kTooManyFaces)},
        {"1d6+1000000", std::nullopt},
        {"1d6+1000001", over(kNumberTooLarge)},
        {"1d6>=1000000", std::nullopt},
        {"1d6>=-1000001", over(kNumberTooLarge)},
        {long_sum + "1", std::nullopt},
        {long_sum + "11", over(kExpressionTooLong)},
        // The limit counts the expression, not its comment or secret mark.
        {"S" + long_sum + "1 " + std::string(200, 'x'), std::nullopt},
    };
    for (const Case& c : cases) {
        SameFace dice(1);
        const auto roll = roll_dice(c.command, dice);
        if (!c.refusal) {
            EXPECT_TRUE(roll.has_value()) << c.command << ": " << roll.error().message;
            continue;
        }
        ASSERT_FALSE(roll.has_value()) << c.command;
        EXPECT_EQ(roll.error(), *c.refusal) << c.command;
    }
}

// The table of commands that the page's reading of chat lines is tested
// against too: the same limits, texts and answers on both sides.
TEST(DiceRoller, AnswersTheSharedTableOfNotationCases) {
    // The path is a macro that has to be defined when the test is built. Binary mode hands the
    // parser the file's bytes unchanged.
    std::ifstream file(CORVALEN_DICE_NOTATION_CASES, std::ios::binary);
    ASSERT_TRUE(file) << CORVALEN_DICE_NOTATION_CASES;
    std::stringstream text;
    text << file.rdbuf();
    const auto table = parse_json_value(text.str());
    ASSERT_TRUE(table.has_value()) << json_error_text(table.error());

    // A limit changed in the constants but not in the table, or the other way round, fails here.
    const Json& limits = (*table)["limits"];
    EXPECT_EQ(limits["expression_length"], kMaxDiceExpressionLength);
    EXPECT_EQ(limits["dice_count"], kMaxDiceCount);
    EXPECT_EQ(limits["faces"], kMaxDiceFaces);
    EXPECT_EQ(limits["number"], kMaxDiceNumber);
    const std::map<std::string, std::string_view> texts = {{"expression_too_long", kExpressionTooLong},
                                                           {"too_many_dice", kTooManyDice},
                                                           {"too_many_faces", kTooManyFaces},
                                                           {"number_too_large", kNumberTooLarge}};
    // The loop below checks the names known here; equal sizes also rule out a further text in the
    // table that this test does not know.
    ASSERT_EQ((*table)["texts"].size(), texts.size());
    for (const auto& [name, limit_text] : texts) EXPECT_EQ((*table)["texts"][name], limit_text) << name;

    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE((*table)["cases"].empty());
    for (const Json& c : (*table)["cases"]) {
        const std::string line = c["line"].get<std::string>();
        const std::string reads = c["reads"].get<std::string>();
        SameFace dice(1);
        const auto roll = roll_dice(line, dice);
        if (reads == "rolled") {
            EXPECT_TRUE(roll.has_value()) << line << ": " << roll.error().message;
        } else if (reads == "not_rolled") {
            ASSERT_FALSE(roll.has_value()) << line;
            EXPECT_EQ(roll.error(), kNotRolled) << line;
        } else {
            // Any other word must name one of the limit texts. A misspelt one stops the test here,
            // before the lookup below would throw.
            ASSERT_TRUE(texts.contains(reads)) << reads;
            ASSERT_FALSE(roll.has_value()) << line;
            EXPECT_EQ(roll.error(), over(texts.at(reads))) << line;
        }
    }
}

TEST(DiceRoller, TheKernelDiceShowEveryFaceAndNoOther) {
    const auto source = system_dice_source();
    // Seven slots let a face from 1 to 6 be its own index; slot 0 stays unused.
    std::vector<int> seen(7, 0);
    // With fair dice a given face is missing from 600 rolls with a chance of (5/6)^600, about 3 in
    // 10^48, so the check for every face does not fail by luck.
    for (int i = 0; i < 600; ++i) {
        const std::uint32_t face = source->roll(6);
        // The range is asserted before the face is used as an index, so a wrong face ends the test
        // instead of writing outside the vector.
        ASSERT_GE(face, 1u);
        ASSERT_LE(face, 6u);
        ++seen[face];
    }
    for (int face = 1; face <= 6; ++face) EXPECT_GT(seen[face], 0) << face;
    // A die with one face has a single answer, the smallest range the source is asked for; the
    // next roll takes the largest.
    EXPECT_EQ(source->roll(1), 1u);
    const std::uint32_t large = source->roll(kMaxDiceFaces);
    EXPECT_TRUE(large >= 1 && large <= kMaxDiceFaces);
}

}  // namespace
}  // namespace corvalen::domain
