#include "corvalen/files/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace corvalen::files {
namespace {

// Every errno value reads in Japanese, with the file's name or without one,
// never as the system's English text.
TEST(OsErrorText, RegressionNoEnglishSystemText) {
    struct Case {
        int error_number;
        std::string named;
        std::string unnamed;
    };
    const Case cases[] = {
        {ENOENT, "「村」が見つかりません。", "ファイルかフォルダが見つかりません。"},
        {EISDIR, "「村」はフォルダです。", "ファイルの代わりにフォルダがあります。"},
        {EACCES, "「村」を読み書きする権限がありません。", "読み書きする権限がありません。"},
        {ENOSPC, "ディスクの空きが足りないため「村」を書き込めません。", "ディスクの空きが足りません。"},
        {ENOEXEC, "「村」を読み書きできません（エラー番号 " + std::to_string(ENOEXEC) + "）。",
         "ファイルを読み書きできません（エラー番号 " + std::to_string(ENOEXEC) + "）。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os_error_text(c.error_number, "村"), c.named) << c.error_number;
        EXPECT_EQ(os_error_text(c.error_number), c.unnamed) << c.error_number;
    }
    // A name holding the placeholder's characters is taken as it is.
    EXPECT_EQ(os_error_text(ENOENT, "{}"), "「{}」が見つかりません。");
    for (int e = 1; e < 134; ++e) {
        const std::string text = os_error_text(e);
        for (const char c : text) ASSERT_FALSE(c >= 'a' && c <= 'z') << e << ": " << text;
    }
}

}  // namespace
}  // namespace corvalen::files
