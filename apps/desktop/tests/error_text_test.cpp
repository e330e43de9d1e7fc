#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "corvalen/authoring/error.h"
#include "corvalen/desktop/activity_error.h"
#include "corvalen/desktop/error_text.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop {
namespace {

using local_authoring::api_error;
using local_authoring::format_local_error;

TEST(LocalApiErrorText, CodeColonSpaceMessage) {
    EXPECT_EQ(format_local_error(api_error("data_directory", "制作ツールの保存先が見つかりません。")),
              "data_directory: 制作ツールの保存先が見つかりません。");
    // Nothing is escaped, and an empty code keeps its colon and space.
    EXPECT_EQ(format_local_error(api_error("", "a: \"b\"")), ": a: \"b\"");
    EXPECT_EQ(local_authoring::invalid_request_error("x"), api_error("invalid_request", "x"));
}

TEST(LocalApiErrorText, JsonErrorBecomesInvalidJson) {
    EXPECT_EQ(local_authoring::json_error_to_api_error({"expected value", 3, 14}),
              api_error("invalid_json", "expected value at line 3 column 14"));
    EXPECT_EQ(local_authoring::json_error_to_api_error({"recursion limit exceeded", 0, 0}),
              api_error("invalid_json", "recursion limit exceeded"));
}

TEST(DebugText, RecordsNameThenFieldsInOrder) {
    EXPECT_EQ(local_authoring::debug_text(api_error("bad", "say \"hi\"")),
              R"(Error { code: "bad", message: "say \"hi\"" })");
    EXPECT_EQ(debug_text(ActivityError{"busy", "使用中"}), R"(ActivityError { code: "busy", message: "使用中" })");
    EXPECT_EQ(authoring::debug_text(authoring::make_error("c", "m", 503)),
              R"(Error { code: "c", message: "m", status: 503 })");
    EXPECT_EQ(authoring::debug_text(authoring::make_error("c", "m")),
              R"(Error { code: "c", message: "m", status: none })");
}

// The author reads what went wrong with which file, in Japanese, never the
// system's English ("failed to persist temporary file: Is a directory").
TEST(FileErrorText, SaysWhatWentWrongWithWhichFileInJapanese) {
    struct Case {
        int error_number;
        std::filesystem::path path;
        std::string text;
    };
    const Case cases[] = {
        {ENOENT, "/home/a/worlds/村", "「村」が見つかりません。"},
        {EISDIR, "/home/a/部品.json", "「部品.json」はフォルダです。"},
        {EACCES, "/etc/recent-projects.json", "「recent-projects.json」を読み書きする権限がありません。"},
        {EPERM, "/etc/recent-projects.json", "「recent-projects.json」を読み書きする権限がありません。"},
        {ENOSPC, "/media/usb/world.zip", "ディスクの空きが足りないため「world.zip」を書き込めません。"},
        {EROFS, "/media/cd/world.zip", "「world.zip」は書き込めない場所にあります。"},
        {ENOTDIR, "/home/a/file/x.json", "「x.json」の途中にフォルダでないものがあります。"},
        // A folder given with its trailing slash is named by its own name.
        {ENOENT, "/home/a/logs/", "「logs」が見つかりません。"},
        // An error the table does not know still names the file, with its number.
        {ENOEXEC, "/home/a/x.json", "「x.json」を読み書きできません（エラー番号 " + std::to_string(ENOEXEC) + "）。"},
        // A name that is no text is not passed on as broken bytes.
        {ENOENT, "/home/a/\xff\xfe", "「?」が見つかりません。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_error_text(c.error_number, c.path), c.text) << c.path;
        EXPECT_EQ(file_error_text(std::error_code(c.error_number, std::generic_category()), c.path), c.text) << c.path;
    }
}

TEST(PersistErrorText, RegressionSaveOntoAFolderIsJapanese) {
    EXPECT_EQ(persist_error_text(std::make_error_code(std::errc::is_a_directory), "/home/a/部品.json"),
              "保存できませんでした。「部品.json」はフォルダです。");
}

// Every failure the JSON reader reports for the window's IPC arguments has
// a Japanese text, chosen by the failure's kind; the place is kept, and a
// failure made outside the parser still reads as Japanese.
TEST(IpcArgsErrorText, RegressionEveryReaderFailureIsJapanese) {
    struct Case {
        std::string_view arguments;
        std::string text;
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const Case cases[] = {
        {deep, "JSONの入れ子が深すぎます（1行129列）。"},
        {"{} x", "JSONの値の後ろに余分な文字があります（1行4列）。"},
        {"[1,]", "JSONの末尾に余分な「,」があります（1行4列）。"},
        {"", "JSONが値の途中で終わっています（1行1列）。"},
        {"{\"a\":1", "JSONがオブジェクトの途中で終わっています（1行7列）。"},
        {"[1", "JSONが配列の途中で終わっています（1行3列）。"},
        {"\"ab", "JSONが文字列の途中で終わっています（1行4列）。"},
        {"?", "JSONの値がありません（1行1列）。"},
        {"nul", "JSONが値の途中で終わっています（1行4列）。"},
        {"nulx", "JSONに不明な語があります（1行4列）。"},
        {"{\"a\" 1}", "JSONのキーの後ろに「:」がありません（1行6列）。"},
        {"{\"a\":1 2}", "JSONのオブジェクトに「,」か「}」がありません（1行8列）。"},
        {"[1 2]", "JSONの配列に「,」か「]」がありません（1行4列）。"},
        {"{1:2}", "JSONのキーは文字列にしてください（1行2列）。"},
        {"\"\\q\"", "JSONの文字列のエスケープが不正です（1行3列）。"},
        {"\"\\udc00\"", "JSONの文字列の\\uエスケープが不正です（1行8列）。"},
        {"\"a\tb\"", "JSONの文字列に制御文字があります（1行3列）。"},
        {"\"a\xff\"", "JSONの文字列にUTF-8として不正な文字があります（1行3列）。"},
        {"01", "JSONの数値が不正です（1行2列）。"},
        {"1e999", "JSONの数値が大きすぎます（1行1列）。"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_value(c.arguments);
        ASSERT_FALSE(parsed) << c.arguments;
        EXPECT_EQ(json_error_author_text(parsed.error()), c.text) << c.arguments << " / " << parsed.error().description;
    }
    EXPECT_EQ(json_error_author_text({"something new", 0, 0}), "JSONの形式が不正です。");
    EXPECT_EQ(json_error_author_text({"recursion limit exceeded", 1, 465, JsonErrorKind::RecursionLimit}),
              "JSONの入れ子が深すぎます（1行465列）。");
    // The kind decides, never the English description.
    EXPECT_EQ(json_error_author_text({"recursion limit exceeded", 1, 465}), "JSONの形式が不正です（1行465列）。");
}

}  // namespace
}  // namespace corvalen::desktop
