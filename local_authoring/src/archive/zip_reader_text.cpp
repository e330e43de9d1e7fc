/*
 * Turns libzip failures into Japanese messages and wraps them as archive errors. A zip_error_t is
 * first split into its libzip code and, where it has one, its errno; the errno wins, then the
 * table is searched, and a numbered fallback covers the rest. An empty entry name selects the
 * wording for the whole archive throughout.
 */
#include "zip_reader_text.h"

#include <cerrno>

#include "archive_internal.h"
#include "corvalen/files/error_text.h"

namespace corvalen::local_authoring::archive_detail {
namespace {

// What each libzip code means for the author. `entry` forms name the entry
// ("{}"); `archive` forms are used when no entry is concerned. Codes that
// carry an errno (reads, seeks) say the system's error instead.
struct ReaderText {
    // Matched against the libzip code by a linear search, so the first row with a code decides.
    int code;
    std::string_view entry;
    std::string_view archive;
};

constexpr ReaderText kReaderTexts[] = {
    {ZIP_ER_CRC, "「{}」が壊れています（CRCが一致しません）。", "ZIP内のファイルが壊れています（CRCが一致しません）。"},
    {ZIP_ER_COMPRESSED_DATA, "「{}」の圧縮データが壊れています。", "ZIP内の圧縮データが壊れています。"},
    {ZIP_ER_ZLIB, "「{}」の圧縮データが壊れています。", "ZIP内の圧縮データが壊れています。"},
    {ZIP_ER_EOF, "「{}」のデータが途中で切れています。", "ZIPが途中で切れています。"},
    {ZIP_ER_NOZIP, "「{}」を含むファイルはZIPではありません。", "ZIPファイルではありません。"},
    {ZIP_ER_INCONS, "「{}」の記録がZIPの索引と食い違っています。", "ZIPの索引とファイルの記録が食い違っています。"},
    {ZIP_ER_NOENT, "「{}」がZIPにありません。", "ZIP内に必要なファイルがありません。"},
    {ZIP_ER_COMPNOTSUPP, "「{}」は対応していない方式で圧縮されています。", "対応していない方式で圧縮されたファイルがあります。"},
    {ZIP_ER_ENCRNOTSUPP, "「{}」は暗号化されています。", "暗号化されたZIPには対応していません。"},
    {ZIP_ER_NOPASSWD, "「{}」は暗号化されています。", "暗号化されたZIPには対応していません。"},
    {ZIP_ER_WRONGPASSWD, "「{}」は暗号化されています。", "暗号化されたZIPには対応していません。"},
    {ZIP_ER_MULTIDISK, "「{}」は分割ZIPの一部です。", "分割ZIPには対応していません。"},
    {ZIP_ER_MEMORY, "「{}」を読むためのメモリが足りません。", "ZIPを読むためのメモリが足りません。"},
    {ZIP_ER_READ, "「{}」を読み込めません。", "ZIPを読み込めません。"},
    {ZIP_ER_SEEK, "「{}」を読み込めません。", "ZIPを読み込めません。"},
    {ZIP_ER_OPEN, "「{}」を含むZIPを開けません。", "ZIPを開けません。"},
    {ZIP_ER_CHANGED, "「{}」が読み込み中に変更されました。", "ZIPが読み込み中に変更されました。"},
    {ZIP_ER_DELETED, "「{}」が読み込み中に変更されました。", "ZIPが読み込み中に変更されました。"},
};

// Anything else: the reader failed in a way a world ZIP never causes.
constexpr std::string_view kOtherEntry = "「{}」を読めません（ZIPの読み込みエラー {}）。";
constexpr std::string_view kOtherArchive = "ZIPを読めません（ZIPの読み込みエラー {}）。";

// Replaces the first "{}" with `first` and the second with `second`; later ones stay as text.
// Inserted text is not scanned again, so an entry name that itself contains "{}" comes out
// unchanged.
std::string fill_in(std::string_view form, std::string_view first, std::string_view second = {}) {
    std::string out;
    int used = 0;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form.substr(i, 2) == "{}" && used < 2) {
            out += used++ == 0 ? first : second;
            // Steps over the closing brace; the loop's own increment steps over the opening one.
            ++i;
        } else {
            out += form[i];
        }
    }
    return out;
}

}  // namespace

std::string zip_reader_text(int zip_code, int system_code, std::string_view entry) {
    // The table's rows for reads, seeks and opens are therefore reached only when no errno came
    // with the failure.
    if (system_code != 0) {
        return entry.empty() ? files::os_error_text(system_code) : files::os_error_text(system_code, entry);
    }
    for (const auto& text : kReaderTexts) {
        if (text.code != zip_code) continue;
        return entry.empty() ? std::string(text.archive) : fill_in(text.entry, entry);
    }
    const std::string number = std::to_string(zip_code);
    // The number goes into the first slot of the archive form but the second slot of the entry
    // form, after the name.
    return entry.empty() ? fill_in(kOtherArchive, number) : fill_in(kOtherEntry, entry, number);
}

std::string zip_reader_text(const zip_error_t* error, std::string_view entry) {
    // The system code is an errno only for ZIP_ET_SYS. For zlib errors the same field holds a zlib
    // code, which would be worded as an unrelated system error, so it is replaced by 0.
    const int system = zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
    return zip_reader_text(zip_error_code_zip(error), system, entry);
}

LocalApiError zip_reader_error(const zip_error_t* error, std::string_view entry) {
    return zip_read_failure(zip_reader_text(error, entry));
}

LocalApiError zip_read_failure(std::string_view text) {
    return archive_error("ZIPを読み書きできません: " + std::string(text));
}

}  // namespace corvalen::local_authoring::archive_detail
