/*
 * Checks how tool answers are built and kept within size limits, mostly by comparing whole
 * serialized results. A value goes out twice, as escaped text and as structured content, so a
 * document may fit its own budget and still make the result too large, in which case a short
 * summary replaces it. Errors take the same double form, with system texts hidden and long
 * messages cut. The remaining tests cover argument reading, member copying and the guide topics,
 * which are compared with the tool schemas. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <array>

#include "corvalen/local_authoring/mcp_results.h"
#include "corvalen/local_authoring/mcp_tools.h"

namespace corvalen::local_authoring {
namespace {

// The members are given as b then a and come out sorted by key, and ü stays as it is instead of
// becoming an escape. The text block holds the value alone, while the structured side wraps it
// with ok.
TEST(JsonToolResult, HoldsTheValueAsTextAndStructuredContent) {
    const Json value = Json::object({{"b", 1}, {"a", "ü"}});
    EXPECT_EQ(to_compact_json(*json_tool_result(value)),
              "{\"content\":[{\"text\":\"{\\\"a\\\":\\\"ü\\\",\\\"b\\\":1}\",\"type\":\"text\"}],"
              "\"structuredContent\":{\"ok\":true,\"result\":{\"a\":\"ü\",\"b\":1}}}");
}

// The quote in the message is escaped once in the structured content and twice in the text block,
// because there the error is JSON inside a JSON string. Comparing the whole string also fixes the
// member order.
TEST(ToolErrorResult, ShapeAndOrder) {
    EXPECT_EQ(to_compact_json(tool_error_result(api_error("conflict", "x\"y"))),
              "{\"content\":[{\"text\":\"{\\\"error\\\":{\\\"code\\\":\\\"conflict\\\",\\\"message\\\":\\\"x\\\\\\\"y\\\"},"
              "\\\"ok\\\":false}\",\"type\":\"text\"}],\"isError\":true,"
              "\"structuredContent\":{\"error\":{\"code\":\"conflict\",\"message\":\"x\\\"y\"},\"ok\":false}}");
}

TEST(ToolErrorResult, IoErrorHidesTheSystemText) {
    const auto result = tool_error_result(api_error("io_error", "Permission denied: /secret/path"));
    EXPECT_EQ(result["structuredContent"]["error"]["message"],
              "ローカルファイルを読み書きできませんでした。指定パスとアクセス権を確認してください。");
    // The text block is a second copy of the error, so the path has to be gone from there as well
    // as from the structured message.
    EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("secret"), std::string::npos);
}

// The server's own io_error texts name only what the agent wrote: shown as
// they are. A system text that merely resembles one is still hidden.
TEST(ToolErrorResult, AnIoErrorOfTheServersOwnWordsIsShown) {
    const std::string own = "書き出し先のフォルダ「exports」がありません。作成してから書き出してください。";
    EXPECT_EQ(tool_error_result(api_error("io_error", own))["structuredContent"]["error"]["message"], own);
    // Near misses of the server's own sentence: a quoted path followed by other words, the opening
    // words with nothing after them, and the full sentence with an empty folder name. Each must be
    // replaced by the general text.
    for (const char* system : {"「/secret/exports」が見つかりません。", "書き出し先のフォルダ「",
                               "書き出し先のフォルダ「」がありません。作成してから書き出してください。"}) {
        EXPECT_EQ(tool_error_result(api_error("io_error", system))["structuredContent"]["error"]["message"],
                  "ローカルファイルを読み書きできませんでした。指定パスとアクセス権を確認してください。")
            << system;
    }
}

// The limit counts characters, not bytes. あ takes three bytes in UTF-8, so 2,500 of them are 7,500
// bytes and the cut leaves 6,000. A cut at 2,000 bytes would fall inside a character, since 2,000
// is not a multiple of three.
TEST(ToolErrorResult, LongMessagesAreCutAtCharacters) {
    std::string message;
    for (int i = 0; i < 2'500; ++i) message += "あ";
    const auto cut = tool_error_result(invalid_request_error(message))["structuredContent"]["error"]["message"];
    std::string expected;
    for (int i = 0; i < 2'000; ++i) expected += "あ";
    EXPECT_EQ(cut, expected);
    // Exactly 2,000 characters is kept whole.
    EXPECT_EQ(tool_error_result(invalid_request_error(expected))["structuredContent"]["error"]["message"], expected);
}

// The counter must agree with the writer byte for byte on every kind of
// piece, including escapes, ill-formed UTF-8 and float forms.
TEST(FitsResponseBudget, AgreesWithTheCompactWriterExactly) {
    Json nested = Json::object();
    // Mixes quotes, backslashes, short escapes, other control bytes, valid multi-byte characters
    // and two ill-formed bytes: 0xff never occurs in UTF-8, and 0xc3 lacks the byte that should
    // follow it. The explicit length drops the terminator.
    static constexpr char kOddText[] = "q\"b\\\b\f\n\r\t\x01\x1f\x7f é 漢 \xff\xc3";
    nested["s"] = std::string(kOddText, sizeof kOddText - 1);
    // Covers the number forms whose printed length is easy to get wrong: a negative integer, the
    // largest unsigned 64-bit value, an exponent form and negative zero.
    nested["n"] = Json::array({nullptr, true, false, 0, -12, 18446744073709551615ull, 1.5, 1e16, -0.0, 0.1});
    nested["e"] = Json::object();
    // A key with a newline, because keys are escaped like string values and must be counted the
    // same way.
    nested["k\n"] = Json::array();
    const std::array<Json, 6> values = {Json(nullptr), Json(false), Json("a\tb"), Json(3.25), Json::array({1, 2}),
                                        nested};
    for (const auto& value : values) {
        // The writer's own length is the reference. The value must fit at exactly that budget and
        // fail at one byte less, which catches a count that is off in either direction. The
        // shortest value here is four bytes long, so the subtraction cannot wrap.
        const std::size_t length = to_compact_json(value).size();
        EXPECT_EQ(fits_response_budget(value, length), true) << to_compact_json(value);
        EXPECT_EQ(fits_response_budget(value, length - 1), false) << to_compact_json(value);
    }
}


TEST(DocumentToolResult, DocumentBudgetFromBothSides) {
    // {"document":"...","id":"dr"} = text + 25 bytes.
    Json full = Json::object({{"document", std::string(kDocumentBudgetBytes - 25, 'd')}, {"id", "dr"}});
    ASSERT_EQ(to_compact_json(full).size(), kDocumentBudgetBytes);
    EXPECT_EQ(fits_response_budget(full, kDocumentBudgetBytes), true);
    // One more character than before puts the value one byte over the budget, enough to swap the
    // document for the summary.
    full["document"] = std::string(kDocumentBudgetBytes - 24, 'd');
    EXPECT_EQ(fits_response_budget(full, kDocumentBudgetBytes), false);
    auto result = saved_document_result(full);
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["structuredContent"]["result"] ==
                Json::object({{"document_omitted", true}, {"id", "dr"}, {"saved", true}}));

    // A small document comes back whole.
    const Json small = Json::object({{"document", Json::object()}, {"id", "dr"}});
    // Under the budget the result is the plain one, without the saved or document_omitted members
    // of the summary.
    EXPECT_TRUE(*saved_document_result(small) == *json_tool_result(small));
}

TEST(DocumentToolResult, EscapedTextOverTheToolBudgetGivesTheSummary) {
    // Each U+0001 is 6 bytes of JSON ("\u0001") and 7 more in the escaped
    // text block: 5.1 MB of document, over 11 MB of result.
    Json full = Json::object({{"document", std::string(850'000, '\x01')}, {"id", "dr"}});
    // Makes sure the document's own budget is not what triggers the summary, so the test really
    // reaches the limit on the whole result.
    ASSERT_LE(to_compact_json(full).size(), kDocumentBudgetBytes);
    // The caller supplies the base of the summary, here prepared, where saved_document_result
    // gives saved.
    const auto result = document_tool_result(full, Json::object({{"prepared", true}}));
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["structuredContent"]["result"] ==
                Json::object({{"document_omitted", true}, {"id", "dr"}, {"prepared", true}}));
}

// The summary keeps short identifying members and drops the document. A null mode and an array in
// source_draft_id are left out rather than copied, and the name is cut from 300 characters to 200,
// counted as characters and not as bytes.
TEST(DocumentToolResult, SummaryMembers) {
    std::string long_name;
    for (int i = 0; i < 300; ++i) long_name += "名";
    Json full = Json::object({{"id", "draft_1"},
                              {"world_id", "w"},
                              {"name", long_name},
                              {"draft_revision", 7},
                              {"mode", nullptr},
                              {"source_draft_id", Json::array()},
                              {"created_at", 1700000000000ull},
                              {"document", std::string(kDocumentBudgetBytes, 'x')}});
    const auto result = saved_document_result(full);
    ASSERT_TRUE(result);
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "名";
    EXPECT_TRUE((*result)["structuredContent"]["result"] == Json::object({{"created_at", 1700000000000ull},
                                                                       {"document_omitted", true},
                                                                       {"draft_revision", 7},
                                                                       {"id", "draft_1"},
                                                                       {"name", cut},
                                                                       {"saved", true},
                                                                       {"world_id", "w"}}));
}

TEST(DocumentToolResult, NonObjectGivesOnlyTheBase) {
    // The quotes and brackets add four bytes to the string, so the array is over the budget. An
    // array has no named members to carry over, which leaves the base and the omission mark.
    const Json full = Json::array({std::string(kDocumentBudgetBytes, 'x')});
    EXPECT_TRUE((*saved_document_result(full))["structuredContent"]["result"] ==
                Json::object({{"document_omitted", true}, {"saved", true}}));
}

// Zero and the largest 64-bit value are accepted. 1.0 and 1e2 are whole numbers but parse as
// floating point, so they are refused like text or null. A missing member and a root that is not
// an object get the same error.
TEST(RequireUnsignedArgument, Table) {
    struct Case {
        std::string json;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"{\"n\":0}", 0},
        {"{\"n\":18446744073709551615}", 18446744073709551615ull},
        {"{\"n\":-1}", std::nullopt},
        {"{\"n\":1.0}", std::nullopt},
        {"{\"n\":1e2}", std::nullopt},
        {"{\"n\":\"5\"}", std::nullopt},
        {"{\"n\":null}", std::nullopt},
        {"{}", std::nullopt},
        {"[5]", std::nullopt},
    };
    for (const auto& c : cases) {
        // The input is parsed from text so that the difference between 1 and 1.0 reaches the
        // check. The error message starts with the name passed in.
        const auto got = require_unsigned_argument(*parse_json_value(c.json), "n");
        if (c.value) {
            EXPECT_EQ(got, *c.value) << c.json;
        } else {
            EXPECT_EQ(got, std::unexpected(invalid_request_error("nを0以上の整数で指定してください。"))) << c.json;
        }
    }
}

// A listed member that is present is copied even when it is null. One that is absent, like
// lease_generation here, is not added, and an unlisted one such as other is ignored.
TEST(CopyListedMembers, CopiesPresentMembersNullIncluded) {
    constexpr std::array<std::string_view, 2> names = {"lease_token", "lease_generation"};
    const Json body = Json::object({{"operations", Json::array()}});
    EXPECT_EQ(copy_listed_members(*parse_json_value("{\"lease_token\":null,\"other\":1}"), body, names),
              Json::object({{"lease_token", nullptr}, {"operations", Json::array()}}));
    // A source that is not an object has no members to copy, so the body comes back unchanged.
    EXPECT_EQ(copy_listed_members(Json::array({1}), body, names), body);
}

TEST(AuthoringGuideTopic, TopicsAndHeadings) {
    const auto guide = authoring_guide_topic("guide");
    ASSERT_TRUE(guide);
    EXPECT_TRUE(guide->starts_with("# コルバレン ローカル制作 MCP\n"));
    // The guide topic joins the server instructions and the production guide with a blank line
    // between them, so an agent reading it gets both.
    EXPECT_TRUE(guide->starts_with(std::string(mcp_server_instructions()) + "\n\n# コルバレン AI向け制作ガイド\n"));
    EXPECT_TRUE(authoring_guide_topic("api")->starts_with("# AI制作向け MCP・HTTP API リファレンス\n"));
    EXPECT_TRUE(authoring_guide_topic("zip")->starts_with("# ワールドZIP制作仕様\n"));
    EXPECT_TRUE(authoring_guide_topic("effects")->starts_with("# エフェクト素材の制作と利用\n"));
    // Topic names match exactly: another case, a leading space, an empty name and a plural are all
    // refused, with a message that lists the valid names.
    for (const char* bad : {"API", " guide", "", "guides"}) {
        EXPECT_EQ(authoring_guide_topic(bad),
                  std::unexpected(invalid_request_error("guide・api・zip・effectsのいずれかを指定してください。")));
    }
}

// An agent learns how to call render_scene and arrange_objects from the api
// topic: every camera member and every mode, axis and anchor that the
// catalogue offers is explained there, with the image size range.
TEST(AuthoringGuideTopic, TheApiTopicExplainsTheRenderAndArrangeArguments) {
    const std::string api = *authoring_guide_topic("api");
    // A plain substring search. The callers add backticks or quotes, so a short name like fit has
    // to appear as a marked term and does not match inside another word.
    const auto mentions = [&](const std::string& text) { return api.find(text) != std::string::npos; };
    // The names come from the schema itself, so a member or enum value added there fails this test
    // until the api topic mentions it. Members without an enum fall back to an empty array and
    // need just their name.
    const Json camera = camera_input_schema()["properties"];
    for (const auto& [member, schema] : camera.items()) {
        EXPECT_TRUE(mentions("`" + member + "`")) << member;
        for (const auto& value : schema.value("enum", Json::array())) {
            EXPECT_TRUE(mentions("\"" + value.get<std::string>() + "\"")) << member << " " << value;
        }
    }
    const Json tools = tool_definitions(RegisteredFlag::No);
    const auto arrange = std::ranges::find(tools, Json("arrange_objects"), [](const Json& t) { return t["name"]; });
    // Stops before the iterator is used below if the catalogue has no arrange_objects.
    ASSERT_NE(arrange, tools.end());
    for (const char* member : {"mode", "axis", "anchor"}) {
        for (const auto& value : (*arrange)["inputSchema"]["properties"][member]["enum"]) {
            EXPECT_TRUE(mentions("\"" + value.get<std::string>() + "\"")) << member << " " << value;
        }
    }
    // These phrases are listed by hand because the loops above check just member names and enum
    // values, which do not cover sizes or the replayed answer.
    for (const char* text : {"`surface_object_ids`", "256〜2048ピクセル", "960×540", "640×360", "`replayed` true"}) {
        EXPECT_TRUE(mentions(text)) << text;
    }
}

}  // namespace
}  // namespace corvalen::local_authoring
