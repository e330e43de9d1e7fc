/*
 * Pins the results of four shared helpers: trimming and length checks on a named text field, id
 * generation, the millisecond clock and the fixed error texts. The field checks run from one
 * table, where a missing expected value stands for a refusal.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "corvalen/local_authoring/api_error.h"
#include "corvalen/local_authoring/api_support.h"

namespace corvalen::local_authoring {
namespace {

struct TextFieldCase {
    const char* name;
    Json body;
    std::size_t max;
    std::optional<std::string> expected;  // nullopt: refused
};

// Lengths count characters after trimming: "あいう" is nine UTF-8 bytes yet fits a limit of 3. A
// wrong type, a missing key and a body that is no object give the same error as a bad length.
TEST(RequireTextField, TrimsAndCountsScalarValues) {
    const std::string ideographic = "\u3000";
    const std::vector<TextFieldCase> cases = {
        {"plain", {{"name", "森"}}, 120, "森"},
        {"trims ASCII and ideographic space", {{"name", ideographic + "  世界 \t" + ideographic}}, 120, "世界"},
        {"keeps inner spaces", {{"name", " a b "}}, 120, "a b"},
        {"exactly max characters", {{"name", std::string(3, 'x')}}, 3, "xxx"},
        {"max counts characters not bytes", {{"name", "あいう"}}, 3, "あいう"},
        {"one over max", {{"name", "あいうえ"}}, 3, std::nullopt},
        {"spaces only", {{"name", "   " + ideographic}}, 120, std::nullopt},
        {"empty", {{"name", ""}}, 120, std::nullopt},
        {"control character inside", {{"name", "a\u0007b"}}, 120, std::nullopt},
        {"C1 control character", {{"name", "a\u0085b"}}, 120, std::nullopt},
        {"DEL", {{"name", "a\u007fb"}}, 120, std::nullopt},
        {"not a text", {{"name", 5}}, 120, std::nullopt},
        {"missing", {{"other", "x"}}, 120, std::nullopt},
        {"not an object", Json::array({"name"}), 120, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = require_text_field(c.body, "name", c.max);
        if (c.expected) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *c.expected);
        } else {
            ASSERT_FALSE(got.has_value());
            // The refusal quotes the limit that was passed in, so the expected text is built from
            // the case's max.
            EXPECT_EQ(got.error(), invalid_request_error("nameは1〜" + std::to_string(c.max) + "文字で指定してください。"));
        }
    }
}

TEST(NewLocalId, IsPrefixAndVersionFourUuidHex) {
    std::set<std::string> seen;
    // The digits add up to 12+1+3+1+15 = 32, a UUID without hyphens; the fixed 4 is its version
    // and [89ab] its variant.
    const std::regex form("draft_[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_local_id("draft");
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// A clock in seconds would give about 1.7 billion, far below this bound, so a wrong unit fails
// too.
TEST(NowEpochMs, IsAfter2020) { EXPECT_GT(now_epoch_ms(), 1577836800000u); }

TEST(ApiErrors, IoAndNotFoundTexts) {
    EXPECT_EQ(io_error_to_api_error(std::error_code(ENOSPC, std::generic_category())),
              api_error("io_error", "ディスクの空きが足りません。"));
    EXPECT_EQ(not_found_error(), api_error("not_found", "指定したローカルデータがありません。"));
}

}  // namespace
}  // namespace corvalen::local_authoring
