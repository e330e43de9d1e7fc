#include "corvalen/desktop/error_text.h"

#include <string_view>

#include "corvalen/desktop/activity_error.h"
#include "corvalen/files/error_text.h"
#include "corvalen/protocol/debug_text.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::desktop {

namespace {

// What the JSON reader reports, by its description, in the author's words.
struct JsonErrorText {
    std::string_view description;
    std::string_view text;
};

constexpr JsonErrorText kJsonErrorTexts[] = {
    {"recursion limit exceeded", "JSONの入れ子が深すぎます"},
    {"trailing characters", "JSONの値の後ろに余分な文字があります"},
    {"trailing comma", "JSONの末尾に余分な「,」があります"},
    {"EOF while parsing a value", "JSONが値の途中で終わっています"},
    {"EOF while parsing an object", "JSONがオブジェクトの途中で終わっています"},
    {"EOF while parsing a list", "JSONが配列の途中で終わっています"},
    {"EOF while parsing a string", "JSONが文字列の途中で終わっています"},
    {"expected an object", "JSONのオブジェクトを送ってください"},
    {"expected value", "JSONの値がありません"},
    {"expected ident", "JSONに不明な語があります"},
    {"expected `:`", "JSONのキーの後ろに「:」がありません"},
    {"expected `,` or `}`", "JSONのオブジェクトに「,」か「}」がありません"},
    {"expected `,` or `]`", "JSONの配列に「,」か「]」がありません"},
    {"key must be a string", "JSONのキーは文字列にしてください"},
    {"duplicate key", "JSONのキーが重複しています"},
    {"invalid escape", "JSONの文字列のエスケープが不正です"},
    {"unexpected end of hex escape", "JSONの文字列の\\uエスケープが不正です"},
    {"lone leading surrogate in hex escape", "JSONの文字列の\\uエスケープが不正です"},
    {"lone trailing surrogate in hex escape", "JSONの文字列の\\uエスケープが不正です"},
    {"control character (\\u0000-\\u001F) found while parsing a string", "JSONの文字列に制御文字があります"},
    {"invalid unicode code point", "JSONの文字列にUTF-8として不正な文字があります"},
    {"invalid number", "JSONの数値が不正です"},
    {"number out of range", "JSONの数値が大きすぎます"},
};

constexpr std::string_view kUnknownJsonError = "JSONの形式が不正です";

// The path's last part as the author knows it: a folder given with a
// trailing slash by its own name, a name that is no text as a question
// mark rather than broken bytes.
std::string shown_name(const std::filesystem::path& path) {
    std::filesystem::path named = path;
    if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
    std::string name = named.filename().string();
    if (name.empty()) name = named.string();
    return is_valid_utf8(name) ? name : std::string("?");
}

}  // namespace

std::string file_error_text(int error_number, const std::filesystem::path& path) {
    return corvalen::files::os_error_text(error_number, shown_name(path));
}

std::string file_error_text(const std::error_code& cause, const std::filesystem::path& path) {
    return file_error_text(cause.value(), path);
}

std::string persist_error_text(const std::error_code& cause, const std::filesystem::path& target) {
    return "保存できませんでした。" + file_error_text(cause, target);
}

std::string ipc_args_error_text(const JsonError& error) {
    std::string_view text = kUnknownJsonError;
    for (const auto& entry : kJsonErrorTexts) {
        if (entry.description == error.description) text = entry.text;
    }
    std::string out(text);
    if (error.line > 0) {
        out += "（" + std::to_string(error.line) + "行" + std::to_string(error.column) + "列）";
    }
    return out + "。";
}

std::string debug_text(const ActivityError& error) {
    return DebugRecord("ActivityError").text("code", error.code).text("message", error.message).finish();
}

}  // namespace corvalen::desktop
