/*
 * Builds small ZIP archives byte by byte and checks which ones the structure check accepts and
 * with which message it refuses the others. The tests start from one sound list of three entries,
 * change a detail of the entries or of the archive options, and pass the resulting bytes through a
 * temporary file. A success yields the number of entries, a refusal a LocalApiError. Extra fields
 * are also checked directly as strings, without an archive around them.
 */
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

using testing::build_raw_zip;
using testing::RawEntry;
using testing::RawZipOptions;
using testing::TempDir;

// The fault cases address these entries by index, so the order matters: 0 is the world, 1 the
// manifest, 2 the asset. The contents are neither a real world nor a real image, because the walk
// judges structure and not content.
std::vector<RawEntry> plain_entries() {
    return {testing::raw_entry("world.json", "{}"), testing::raw_entry("manifest.json", "{}"),
            testing::raw_entry("assets/0000.png", "pixels")};
}

// The check takes a file descriptor, hence the detour through a file.
std::expected<std::uint32_t, LocalApiError> walk_bytes(const std::string& bytes) {
    TempDir dir;
    testing::write_text(dir / "a.zip", bytes);
    const int fd = ::open((dir / "a.zip").c_str(), O_RDONLY);
    auto result = check_zip_structure(fd);
    if (result) {
        // Seeking by 0 from the current position only reports it. After a success the descriptor
        // must be back at the start, so that a caller can read the archive from there.
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
    }
    ::close(fd);
    return result;
}

// A well-formed record: 2 bytes of id, 2 bytes of size and the 8 bytes announced, 12 in all. A
// refusal can therefore only come from the id, which the ZIP format reserves for ZIP64.
std::string zip64_extra() {
    std::string extra;
    testing::put16(extra, 0x0001);
    testing::put16(extra, 8);
    extra += std::string(8, '\0');
    return extra;
}

TEST(ZipWalk, AcceptsPlainArchives) {
    EXPECT_EQ(walk_bytes(build_raw_zip(plain_entries())), 3u);
    auto deflated = plain_entries();
    // Method 8 is deflate, which the walk accepts; method 12 is among the refused cases below.
    deflated[2].method = 8;
    EXPECT_EQ(walk_bytes(build_raw_zip(deflated)), 3u);
    // Archive comment of the largest size, and spare bytes before the
    // central directory.
    EXPECT_EQ(walk_bytes(build_raw_zip(plain_entries(), testing::zip_options(std::string(65535, 'c'), ""))), 3u);
    EXPECT_EQ(walk_bytes(build_raw_zip(plain_entries(), testing::zip_options("", "spare"))), 3u);
    auto descriptor = plain_entries();
    // Flag bit 3, value 8, says that sizes and CRC follow the data in a descriptor. Only then may
    // the local header hold zeros; the same zeros without the flag are refused below.
    descriptor[2].flags = 8;
    descriptor[2].zero_local_sizes = true;
    EXPECT_EQ(walk_bytes(build_raw_zip(descriptor)), 3u);
}

// One way to damage an archive. The function may alter the entries, the options or both, the label
// names the case in a failure, and message is the exact refusal expected.
struct WalkCase {
    const char* label;
    std::function<void(std::vector<RawEntry>&, RawZipOptions&)> change;
    std::string message;
};

TEST(ZipWalk, RefusesEveryStructureFault) {
    const std::string bad_path = "ZIPに不正または重複したパスがあります。";
    const std::string unsupported = "未対応のZIPエントリーです。";
    // A folder entry is recognised by its DOS bit or by the Unix mode in the upper 16 bits of the
    // attributes; with neither, the trailing slash fails as a bad path. For the data ranges the
    // position matters: 10 extra bytes on entry 0 run into its neighbour, while 40 on the last
    // entry reach the central directory.
    const std::vector<WalkCase> cases = {
        {"appended data", [](auto&, auto& o) { o.appended = "tail"; }, "ZIP終端が不正です。"},
        {"directory entry with DOS bit",
         [](auto& e, auto&) { e.push_back(testing::raw_entry("assets/", "", 0x10)); }, unsupported},
        {"directory entry with Unix mode",
         [](auto& e, auto&) { e.push_back(testing::raw_entry("assets/", "", std::uint32_t{040755} << 16)); },
         unsupported},
        {"directory entry without attributes",
         [](auto& e, auto&) { e.push_back(testing::raw_entry("assets/", "", 0)); }, bad_path},
        {"symbolic link",
         [](auto& e, auto&) { e[2].external = std::uint32_t{0120777} << 16; }, unsupported},
        {"encrypted", [](auto& e, auto&) { e[2].flags = 1; }, unsupported},
        {"method 12", [](auto& e, auto&) { e[2].method = 12; }, unsupported},
        {"version 45", [](auto& e, auto&) { e[2].version = 45; }, unsupported},
        {"capital Assets", [](auto& e, auto&) { e[2].name = "Assets/0000.png"; }, bad_path},
        {"dot slash", [](auto& e, auto&) { e[0].name = "./world.json"; }, bad_path},
        {"sub-folder", [](auto& e, auto&) { e[2].name = "assets/a/b.png"; }, bad_path},
        {"dot dot", [](auto& e, auto&) { e[2].name = "assets/.."; }, bad_path},
        {"space", [](auto& e, auto&) { e[2].name = "assets/a b.png"; }, bad_path},
        {"absolute", [](auto& e, auto&) { e[2].name = "/assets/a.png"; }, bad_path},
        {"backslash", [](auto& e, auto&) { e[2].name = "assets\\a.png"; }, bad_path},
        {"drive letter", [](auto& e, auto&) { e[2].name = "C:/world.json"; }, bad_path},
        {"world twice", [](auto& e, auto&) { e[2].name = "world.json"; }, bad_path},
        {"zip64 extra", [](auto& e, auto&) { e[2].central_extra = zip64_extra(); },
         "ZIP64や暗号化されたZIPには対応していません。"},
        {"zip64 local extra", [](auto& e, auto&) { e[2].local_extra = zip64_extra(); },
         "ZIP64や暗号化されたZIPには対応していません。"},
        {"short extra", [](auto& e, auto&) { e[2].central_extra = "ab"; }, "ZIP拡張情報が不正です。"},
        {"local name differs", [](auto& e, auto&) { e[2].local_name = "assets/0001.png"; },
         "ZIPのローカルパスが一致しません。"},
        {"local sizes without descriptor", [](auto& e, auto&) { e[2].zero_local_sizes = true; },
         "ZIPのサイズまたはCRC宣言が一致しません。"},
        {"overlapping data", [](auto& e, auto&) { e[0].compressed_size_delta = 10; }, "ZIP索引とファイル構造が一致しません。"},
        {"data into central directory", [](auto& e, auto&) { e[2].compressed_size_delta = 40; },
         "ZIPデータ範囲が不正です。"},
        {"manifest missing", [](auto& e, auto&) { e[1].name = "assets/0001.png"; },
         "ZIP索引とファイル構造が一致しません。"},
        {"one entry", [](auto& e, auto&) { e.resize(1); }, "分割ZIP、ZIP64、または容量上限を超えたZIPです。"},
        {"more entries declared than written", [](auto&, auto& o) { o.entry_count_delta = 1; },
         "ZIPを読み書きできません: ZIPが途中で切れています。"},
        {"fewer entries declared than written", [](auto&, auto& o) { o.entry_count_delta = -1; },
         "ZIP索引とファイル構造が一致しません。"},
    };
    for (const auto& c : cases) {
        // Fresh entries and options for each case, so that one fault cannot carry over into the
        // next.
        auto entries = plain_entries();
        RawZipOptions options;
        c.change(entries, options);
        auto result = walk_bytes(build_raw_zip(entries, options));
        // This must stop the test, because error() may not be read from a result that holds a
        // value.
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), (LocalApiError{"invalid_archive", c.message})) << c.label << " " << result.error().message;
    }
}

TEST(ZipWalk, RefusesSizesOutsideTheLimits) {
    // The end record alone takes 22 bytes, so 21 can never be a ZIP.
    EXPECT_EQ(walk_bytes(std::string(21, '\0')).error().message, "ZIPの容量が不正です。");
    std::string empty_end;
    // The signature of the end record and 18 zeros make 22 bytes, just enough to pass the size
    // check. The record then declares no entries and is refused for that.
    testing::put32(empty_end, 0x06054b50);
    empty_end += std::string(18, '\0');
    EXPECT_EQ(walk_bytes(empty_end).error().message, "分割ZIP、ZIP64、または容量上限を超えたZIPです。");
    {
        TempDir dir;
        const auto path = dir / "big.zip";
        testing::write_text(path, "");
        // truncate lengthens the empty file without writing its content. The file holds no ZIP
        // structure at all, yet the message is about the size, so the size has to be judged first.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxZipBytes + 1)), 0);
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_EQ(check_zip_structure(fd).error().message, "ZIPの容量が不正です。");
        ::close(fd);
    }
    // 64 MiB of JSON plus one byte, declared by the headers alone.
    auto entries = plain_entries();
    // The limit minus 1 here plus the 2 bytes of the manifest give the limit plus 1. Neither entry
    // is too large alone, so only a check of the sum can refuse them.
    std::string big(kMaxJsonEntryBytes - 1, ' ');
    entries[0].data = big;
    entries[1].data = "{}";
    EXPECT_EQ(walk_bytes(build_raw_zip(entries)).error().message,
              "world.json と manifest.json の展開後の合計は64MiBまでです。");
}

TEST(ExtraFields, WalksRecordsAndRefusesEncryptionRecords) {
    EXPECT_TRUE(check_extra_fields("").has_value());
    std::string unix_extra;
    testing::put16(unix_extra, 0x7875);
    // Declares 3 bytes, and exactly 3 follow. A record of a kind the check does not object to is
    // skipped by its size.
    testing::put16(unix_extra, 3);
    unix_extra += "abc";
    EXPECT_TRUE(check_extra_fields(unix_extra).has_value());
    for (std::uint32_t id : {0x0017u, 0x9901u}) {
        std::string extra;
        testing::put16(extra, id);
        // A size of 0 keeps the record well formed, so the id alone causes the refusal.
        testing::put16(extra, 0);
        EXPECT_EQ(check_extra_fields(extra).error().message, "ZIP64や暗号化されたZIPには対応していません。");
    }
    std::string overlong;
    testing::put16(overlong, 0x7875);
    // Announces 9 bytes where none follow. This gets the ZIP64 and encryption message, unlike the
    // two-byte extra in the cases above, which is too short even for a record header.
    testing::put16(overlong, 9);
    EXPECT_EQ(check_extra_fields(overlong).error().message, "ZIP64や暗号化されたZIPには対応していません。");
}

}  // namespace
}  // namespace corvalen::local_authoring
