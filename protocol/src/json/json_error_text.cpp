// The texts of JSON reading failures: the parser's English description,
// which the protocol layers and the MCP server show as they stand, and the
// author's Japanese words for the same fault, side by side in one table.

#include <string>

#include "corvalen/protocol/json.h"
#include "json_error_kinds.h"

namespace corvalen {
namespace {

// One row of the table. The author phrase has no closing mark, since json_error_author_text adds
// the position and the full stop itself.
struct KindText {
    JsonErrorKind kind;
    std::string_view description;
    std::string_view author;
};

constexpr KindText kKindTexts[] = {
    {JsonErrorKind::Other, "invalid JSON", "JSONの形式が不正です"},
    {JsonErrorKind::RecursionLimit, "recursion limit exceeded", "JSONの入れ子が深すぎます"},
    {JsonErrorKind::TrailingCharacters, "trailing characters", "JSONの値の後ろに余分な文字があります"},
    {JsonErrorKind::TrailingComma, "trailing comma", "JSONの末尾に余分な「,」があります"},
    {JsonErrorKind::EofInValue, "EOF while parsing a value", "JSONが値の途中で終わっています"},
    {JsonErrorKind::EofInObject, "EOF while parsing an object", "JSONがオブジェクトの途中で終わっています"},
    {JsonErrorKind::EofInList, "EOF while parsing a list", "JSONが配列の途中で終わっています"},
    {JsonErrorKind::EofInString, "EOF while parsing a string", "JSONが文字列の途中で終わっています"},
    {JsonErrorKind::ExpectedObject, "expected an object", "JSONのオブジェクトを送ってください"},
    {JsonErrorKind::ExpectedValue, "expected value", "JSONの値がありません"},
    {JsonErrorKind::ExpectedIdent, "expected ident", "JSONに不明な語があります"},
    {JsonErrorKind::ExpectedColon, "expected `:`", "JSONのキーの後ろに「:」がありません"},
    {JsonErrorKind::ExpectedCommaOrBrace, "expected `,` or `}`", "JSONのオブジェクトに「,」か「}」がありません"},
    {JsonErrorKind::ExpectedCommaOrBracket, "expected `,` or `]`", "JSONの配列に「,」か「]」がありません"},
    {JsonErrorKind::KeyNotString, "key must be a string", "JSONのキーは文字列にしてください"},
    {JsonErrorKind::DuplicateKey, "duplicate key", "JSONのキーが重複しています"},
    {JsonErrorKind::InvalidEscape, "invalid escape", "JSONの文字列のエスケープが不正です"},
    {JsonErrorKind::UnexpectedEndOfHexEscape, "unexpected end of hex escape", "JSONの文字列の\\uエスケープが不正です"},
    {JsonErrorKind::LoneLeadingSurrogate, "lone leading surrogate in hex escape",
     "JSONの文字列の\\uエスケープが不正です"},
    {JsonErrorKind::LoneTrailingSurrogate, "lone trailing surrogate in hex escape",
     "JSONの文字列の\\uエスケープが不正です"},
    {JsonErrorKind::ControlCharacter, "control character (\\u0000-\\u001F) found while parsing a string",
     "JSONの文字列に制御文字があります"},
    {JsonErrorKind::InvalidUtf8, "invalid unicode code point", "JSONの文字列にUTF-8として不正な文字があります"},
    {JsonErrorKind::InvalidNumber, "invalid number", "JSONの数値が不正です"},
    {JsonErrorKind::NumberOutOfRange, "number out of range", "JSONの数値が大きすぎます"},
};

const KindText& find(JsonErrorKind kind) {
    for (const auto& entry : kKindTexts) {
        if (entry.kind == kind) return entry;
    }
    return kKindTexts[0];
}

}  // namespace

// The view points into the constant table, so it stays valid for the whole run of the program.
std::string_view json_error_description(JsonErrorKind kind) { return find(kind).description; }

std::string json_error_text(const JsonError& error) {
    if (error.line == 0) return error.description;
    return error.description + " at line " + std::to_string(error.line) + " column " +
           std::to_string(error.column);
}

std::string json_error_author_text(const JsonError& error) {
    std::string out(find(error.kind).author);
    if (error.line > 0) {
        out += "（" + std::to_string(error.line) + "行" + std::to_string(error.column) + "列）";
    }
    return out + "。";
}

}  // namespace corvalen
