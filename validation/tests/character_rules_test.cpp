/*
 * Checks the messages of three validators: for character fields, for the status a character is
 * sorted by, and for effect timing. A row pairs a JSON text with the message expected for it, and
 * an empty message means the value is accepted. Messages are compared in full, so a change of
 * wording in a validator has to be repeated here.
 */
#include "corvalen/validation/character_rules.h"

#include <string>

#include "test_support.h"

namespace corvalen::validation {
namespace {

using testing::J;
using testing::JsonCase;
using testing::message_of;

TEST(ValidateCharacterFields, Cases) {
    // Null does not count as absent here: color, private_fields and secret_profile are refused
    // when null, while an object without them passes. Values of the wrong shape are passed over
    // instead, such as the bare 5, the string given for statuses and the entry 3 in its list, so
    // this validator does not report them.
    const JsonCase cases[] = {
        {R"({})", ""},
        {R"(5)", ""},
        {R"({"color": null})", "表示色・担当者・編集可能項目の指定には対応していません"},
        {R"({"controllers": []})", "表示色・担当者・編集可能項目の指定には対応していません"},
        {R"({"editable_fields": ["name"]})", "表示色・担当者・編集可能項目の指定には対応していません"},
        {R"({"private_fields": ["name"]})", ""},
        {R"({"private_fields": []})", ""},
        {R"({"private_fields": ["name", "name"]})", "非公開項目が未対応か重複しています"},
        {R"({"private_fields": ["hp"]})", "非公開項目が未対応か重複しています"},
        {R"({"private_fields": [1]})", "非公開項目名が不正です"},
        {R"({"private_fields": "name"})", "非公開項目は項目名の配列にしてください"},
        {R"({"private_fields": null})", "非公開項目は項目名の配列にしてください"},
        {R"({"secret_profile": "秘密"})", ""},
        {R"({"secret_profile": null})", "非公開プロフィールは65536バイト以内の文字列にしてください"},
        {R"({"statuses": [{"id": "hp", "private": true}, 3], "parameters": [{"private": false}]})", ""},
        {R"({"statuses": [{"id": "hp", "private": "yes"}]})", "項目の非公開設定は真偽値にしてください"},
        {R"({"statuses": "x", "parameters": [{"private": null}]})", "項目の非公開設定は真偽値にしてください"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_character_fields(J(c.input))), c.message) << c.input;
}

TEST(ValidateCharacterFields, SecretProfileIsCountedInBytes) {
    Json character = Json::object();
    // 65536 one-byte characters sit exactly on the limit and must pass.
    character["secret_profile"] = std::string(65536, 'a');
    EXPECT_EQ(message_of(validate_character_fields(character)), "");
    std::string japanese;
    // At 3 bytes each, 21845 characters would take 65535 bytes and still fit, so 21846 is the
    // smallest count that goes over. A check that counted characters would wrongly accept this
    // text.
    for (int i = 0; i < 21846; ++i) japanese += "あ";  // 65538 bytes
    character["secret_profile"] = japanese;
    EXPECT_EQ(message_of(validate_character_fields(character)),
              "非公開プロフィールは65536バイト以内の文字列にしてください");
}

TEST(ValidateSortStatusId, Cases) {
    // kNeedsId answers a value that cannot be an id, kNeedsNumber an id that does not lead to
    // exactly one numeric status.
    constexpr const char* kNeedsId = "並び順にはステータスのIDを指定してください";
    constexpr const char* kNeedsNumber = "並び順にはキャラクターの数値ステータスを1つ指定してください";
    // Null means no sorting and passes. The id is compared without trimming, so " hp" does not
    // find hp, yet a value made up only of white space, including U+3000 and U+2028, is refused as
    // no id. Two statuses with the id hp fail although both are numbers.
    const JsonCase cases[] = {
        {R"({})", ""},
        {R"({"sort_status_id": null})", ""},
        {R"({"sort_status_id": "hp", "statuses": [{"id": "hp", "value": 10}]})", ""},
        {R"({"sort_status_id": "hp", "statuses": [{"id": "mp", "value": "x"}, {"id": "hp", "value": 1.5}]})", ""},
        {R"({"sort_status_id": "hp", "statuses": [{"id": "hp", "value": 10}, {"id": "hp", "value": 2}]})",
         kNeedsNumber},
        {R"({"sort_status_id": "hp", "statuses": [{"id": "hp", "value": "10"}]})", kNeedsNumber},
        {R"({"sort_status_id": "hp", "statuses": {"hp": {"id": "hp", "value": 1}}})", kNeedsNumber},
        {R"({"sort_status_id": "hp"})", kNeedsNumber},
        {R"({"sort_status_id": " hp", "statuses": [{"id": "hp", "value": 10}]})", kNeedsNumber},
        {R"({"sort_status_id": "   "})", kNeedsId},
        {R"({"sort_status_id": "\u3000\t\u2028"})", kNeedsId},
        {R"({"sort_status_id": ""})", kNeedsId},
        {R"({"sort_status_id": 3})", kNeedsId},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_sort_status_id(J(c.input))), c.message) << c.input;
}

TEST(ValidateEffectTiming, Cases) {
    // The bounds are inclusive, and -0.0 passes as an opacity of 0. Times must be JSON integers:
    // 60000 is accepted but 60000.0 is refused, although the two are equal in value.
    const JsonCase cases[] = {
        {R"({})", ""},
        {R"("x")", ""},
        {R"({"opacity": -0.0, "scale": 0.001, "fade_in_ms": 60000, "fade_out_ms": 0, "duration_ms": 1, "loop": true})",
         ""},
        {R"({"opacity": 1.01})", "濃さは0から1にしてください"},
        {R"({"opacity": null})", "濃さは0から1にしてください"},
        {R"({"scale": 1000})", ""},
        {R"({"scale": 1000.5})", "エフェクトの大きさは0.001から1000にしてください"},
        {R"({"scale": 0})", "エフェクトの大きさは0.001から1000にしてください"},
        {R"({"fade_in_ms": 60000.0})", "フェード時間は0から60000の整数ミリ秒にしてください"},
        {R"({"fade_out_ms": 60001})", "フェード時間は0から60000の整数ミリ秒にしてください"},
        {R"({"fade_out_ms": -1})", "フェード時間は0から60000の整数ミリ秒にしてください"},
        {R"({"duration_ms": 0})", "演出時間は1msから24時間です"},
        {R"({"duration_ms": 86400000})", ""},
        {R"({"duration_ms": 86400001})", "演出時間は1msから24時間です"},
        {R"({"loop": "true"})", "繰り返しは真偽値にしてください"},
        // Checks run in a fixed order.
        {R"({"loop": 1, "opacity": 2})", "濃さは0から1にしてください"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_of(validate_effect_timing(J(c.input))), c.message) << c.input;
}

}  // namespace
}  // namespace corvalen::validation
