/*
 * Runs the rules for a transform, an audience and a colour over JSON values and compares the
 * message, or the yes or no of the colour test. The values stand alone, with no document around
 * them. Where a transform breaks two rules, the expected text fixes which one is reported first.
 */
#include "corvalen/validation/transform_audience.h"

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

TEST(ValidateTransform, Cases) {
    // Scale entries must be above zero, so 1e-300 passes while 0 and -0.0 are refused. The
    // rotation's length may stray a little from 1: 1.0009 passes and 1.002 does not. The entry
    // 1e200 overflows to infinity when squared and still has to end in the length message.
    const JsonCase cases[] = {
        {R"({"position":[1,2,3],"rotation":[0,0,0,1],"scale":[1,1,1]})", ""},
        {R"({})", "transform.positionが必要です"},
        {R"(null)", "transform.positionが必要です"},
        {R"([1,2,3])", "transform.positionが必要です"},
        {R"({"position":[0,0],"rotation":[0,0,0,1],"scale":[1,1,1]})", "不正なtransform.position"},
        {R"({"position":[0,0,"1"],"rotation":[0,0,0,1],"scale":[1,1,1]})", "不正なtransform.position"},
        {R"({"position":[0,0,0]})", "transform.rotationが必要です"},
        {R"({"position":[0,0,0],"rotation":[0,0,1],"scale":[1,1,1]})", "不正なtransform.rotation"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1]})", "transform.scaleが必要です"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,0,1]})", "不正なtransform.scale"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,-0.0,1]})", "不正なtransform.scale"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,-1,1]})", "不正なtransform.scale"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1e-300,1]})", ""},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1.0009],"scale":[1,1,1]})", ""},
        {R"({"position":[0,0,0],"rotation":[0,0,0,1.002],"scale":[1,1,1]})",
         "rotationは正規化したクォータニオンにしてください"},
        {R"({"position":[0,0,0],"rotation":[0,0,0,0],"scale":[1,1,1]})",
         "rotationは正規化したクォータニオンにしてください"},
        {R"({"position":[0,0,0],"rotation":[1e200,0,0,1],"scale":[1,1,1]})",
         "rotationは正規化したクォータニオンにしてください"},
        // The field order decides: a bad scale is reported before the rotation length.
        {R"({"position":[0,0,0],"rotation":[0,0,0,5],"scale":[0,1,1]})", "不正なtransform.scale"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_transform(J(c.input))), c.message) << c.input;
    }
}

TEST(ValidateTransform, NonFiniteEntriesBuiltInCodeAreRefused) {
    // JSON text cannot spell infinity or NaN, so they are put into a value that is already parsed.
    Json t = J(R"({"position":[0,0,0],"rotation":[0,0,0,1],"scale":[1,1,1]})");
    t["position"][1] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(message_of(validate_transform(t)), "不正なtransform.position");
    // Position is checked before rotation, so it must be valid again or its message would hide the
    // next one.
    t["position"][1] = 0;
    t["rotation"][0] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(message_of(validate_transform(t)), "不正なtransform.rotation");
}

TEST(ValidateAudience, Cases) {
    // A null audience passes, but an empty object is refused for want of a scope. Scope names are
    // matched by case, and the entries of participant_ids are not judged: [1, {}] passes.
    const JsonCase cases[] = {
        {R"(null)", ""},
        {R"({"scope":"gm"})", ""},
        {R"({"scope":"all","include_gm":"whatever"})", ""},
        {R"({"scope":"owner"})", ""},
        {R"({"scope":"participants"})", "participant_idsが必要です"},
        {R"({"scope":"participants","participant_ids":null})", "participant_idsが必要です"},
        {R"({"scope":"participants","participant_ids":[]})", ""},
        {R"({"scope":"participants","participant_ids":[1,{}]})", ""},
        {R"({"scope":"everyone_except","participant_ids":[]})", "不正な公開範囲"},
        {R"("all")", "不正な公開範囲"},
        {R"({"scope":"All"})", "不正な公開範囲"},
        {R"({"scope":3})", "不正な公開範囲"},
        {R"({})", "不正な公開範囲"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(validate_audience(J(c.input))), c.message) << c.input;
    }
}

TEST(IsHexColor, Cases) {
    for (const char* good : {R"("#A0b9fF")", R"("#000000")"}) EXPECT_TRUE(is_hex_color(J(good))) << good;
    // The bare number 123456 and the text without # fail, and so does the full-width sign, which
    // is not the ASCII #.
    for (const char* bad : {R"("#12345")", R"("#1234567")", R"("123456")", R"("#12345g")", R"(123456)", R"(null)",
                            R"("＃123456")"}) {
        EXPECT_FALSE(is_hex_color(J(bad))) << bad;
    }
}

}  // namespace
}  // namespace corvalen::validation
