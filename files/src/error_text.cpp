/*
 * Turns errno values into Japanese sentences for the author. Both overloads look the number up in
 * one table; the first fills the file's name into its sentence, the second returns a ready one. A
 * number outside the table gets a general sentence that carries the number itself.
 */
#include "corvalen/files/error_text.h"

#include <cerrno>
#include <initializer_list>

namespace corvalen::files {

namespace {

// Each errno value the modules meet on files, said with the file's name
// ("{}" is where it goes) and without one. An unknown value is given with
// its number.
struct ErrorText {
    int error_number;
    std::string_view named;
    std::string_view unnamed;
};

// The named form takes one "{}", for the name. The unnamed form is returned without filling, so a
// "{}" there would reach the author.
constexpr ErrorText kErrorTexts[] = {
    {ENOENT, "「{}」が見つかりません。", "ファイルかフォルダが見つかりません。"},
    {EISDIR, "「{}」はフォルダです。", "ファイルの代わりにフォルダがあります。"},
    {ENOTDIR, "「{}」の途中にフォルダでないものがあります。", "パスの途中にフォルダでないものがあります。"},
    {EACCES, "「{}」を読み書きする権限がありません。", "読み書きする権限がありません。"},
    {EPERM, "「{}」を読み書きする権限がありません。", "読み書きする権限がありません。"},
    {EROFS, "「{}」は書き込めない場所にあります。", "書き込めない場所です。"},
    {ENOSPC, "ディスクの空きが足りないため「{}」を書き込めません。", "ディスクの空きが足りません。"},
    {EDQUOT, "ディスクの使用量の上限に達したため「{}」を書き込めません。", "ディスクの使用量の上限に達しました。"},
    {EEXIST, "「{}」はすでにあります。", "同じ名前のものがすでにあります。"},
    {ENOTEMPTY, "「{}」は空のフォルダではありません。", "フォルダが空ではありません。"},
    {ENAMETOOLONG, "「{}」の名前が長すぎます。", "名前が長すぎます。"},
    {ELOOP, "「{}」はリンクのため開けません。", "リンクのため開けません。"},
    {EXDEV, "「{}」は別のディスクにあるため移せません。", "別のディスクへは移せません。"},
    {EBUSY, "「{}」はほかのプログラムが使用中です。", "ほかのプログラムが使用中です。"},
    {ETXTBSY, "「{}」はほかのプログラムが使用中です。", "ほかのプログラムが使用中です。"},
    {EMFILE, "開いているファイルが多すぎるため「{}」を開けません。", "開いているファイルが多すぎます。"},
    {ENFILE, "開いているファイルが多すぎるため「{}」を開けません。", "開いているファイルが多すぎます。"},
    {EIO, "「{}」の読み書き中に装置のエラーが起きました。", "読み書き中に装置のエラーが起きました。"},
    {EFBIG, "「{}」が大きすぎます。", "ファイルが大きすぎます。"},
    {EINVAL, "「{}」はこの場所では扱えません。", "この場所では扱えません。"},
    {EPIPE, "「{}」への接続が切れました。", "接続が切れました。"},
};

// The placeholders are filled from left to right, so the name must come before the number.
constexpr std::string_view kUnknownNamed = "「{}」を読み書きできません（エラー番号 {}）。";
constexpr std::string_view kUnknownUnnamed = "ファイルを読み書きできません（エラー番号 {}）。";

// Fills each "{}" of `form` with the next of `values`.
std::string fill(std::string_view form, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < form.size(); ++i) {
        // Near the end substr just returns fewer characters. Once the values run out, a further
        // "{}" is copied as it stands. Inserted values are not scanned, so a file named "{}" keeps
        // its name.
        if (form.substr(i, 2) == "{}" && next != values.end()) {
            out += *next++;
            // Steps over the "}", as the loop itself only passes the "{".
            ++i;
        } else {
            out += form[i];
        }
    }
    return out;
}

// The result points into the constant table and stays valid; null means an unlisted number.
const ErrorText* find(int error_number) {
    for (const auto& entry : kErrorTexts) {
        if (entry.error_number == error_number) return &entry;
    }
    return nullptr;
}

}  // namespace

std::string os_error_text(int error_number, std::string_view name) {
    if (const ErrorText* entry = find(error_number)) return fill(entry->named, {name});
    // The temporary number string lives until fill has returned its own copy.
    return fill(kUnknownNamed, {name, std::to_string(error_number)});
}

std::string os_error_text(int error_number) {
    if (const ErrorText* entry = find(error_number)) return std::string(entry->unnamed);
    return fill(kUnknownUnnamed, {std::to_string(error_number)});
}

}  // namespace corvalen::files
