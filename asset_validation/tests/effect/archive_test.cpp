/*
 * Exercises the reading of effect ZIP archives by building archives in memory and comparing the
 * exact refusal message. Many tests take a valid entry or archive spec, change one field and pass
 * the built bytes through failure, which turns acceptance into a marker string so that both
 * outcomes compare as text. Refusals come in stages: the archive size, the end record, a walk over
 * the central directory that spends the expansion budget, and then the extraction of the data. The
 * stages use different messages, so a test also pins down which one refused the input.
 */
#include "effect/archive.h"

#include <gtest/gtest.h>

#include "effect/zip_builder.h"

namespace corvalen::asset_validation::effect {
namespace {

using testing::build_zip;
using testing::file_entry;
using testing::ZipEntry;
using testing::ZipSpec;
using testing::zip_of;

const std::string kRule = std::string(kEffectErrorPrefix) + std::string(kArchiveRuleText);

std::string prefixed(std::string_view text) { return std::string(kEffectErrorPrefix) + std::string(text); }

// The budget is passed by reference and reduced by the read, so each call starts with a full one
// of its own. Tests that look at what is left, or share a budget between archives, call
// read_effect_zip directly.
std::expected<EffectArchive, AssetError> read(const Bytes& bytes) {
    std::uint64_t budget = kEffectExpansionBudget;
    return read_effect_zip(bytes, budget);
}

// Returns the message of a refusal, or a marker when the archive is read. A wrongly accepted
// archive then shows up as a plain string mismatch instead of an access to an error that is not
// there.
std::string failure(const Bytes& bytes) {
    auto result = read(bytes);
    if (result) {
        return "(accepted)";
    }
    EXPECT_EQ(result.error().code, "invalid_request");
    return result.error().message;
}

TEST(EffectPackageError, PrefixesTheText) {
    EXPECT_EQ(effect_package_error("x。"), (AssetError{"invalid_request", "エフェクト素材: x。"}));
}

TEST(SafePackagePath, CaseTable) {
    struct Case {
        std::string path;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"a.png", true},
        {"textures/mask.png", true},
        {"日本語 の ファイル.png", true},
        {"a-b_c (1)!.png", true},
        {std::string(240, 'a'), true},
        {std::string(241, 'a'), false},
        {"", false},
        {"/a.png", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"a/./b", false},
        {"../a", false},
        {"a/..", false},
        {"..", false},
        {".", false},
        {"a:b", false},
        {"a?b", false},
        {"a%20", false},
        {"a#b", false},
        {"a\\b", false},
        {std::string("a\x01", 2), false},
        {"a\tb", false},
        {"a\x7F", false},
        {"a\xC2\x85", false},   // U+0085, a C1 control
        {"a\xC2\xA0", true},    // U+00A0 is just past the C1 block
        {"a\xFF", false},       // not UTF-8
        {"...", true},
        {".hidden", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_safe_package_path(c.path), c.safe) << c.path;
    }
}

TEST(ReadEffectZip, ReadsStoredAndDeflateFilesAndDropsDirectories) {
    auto zip = zip_of({file_entry("manifest.json", "{}"), file_entry("dir/", ""),
                       file_entry("dir/b.txt", std::string(5000, 'b'), true)});
    std::uint64_t budget = kEffectExpansionBudget;
    auto archive = read_effect_zip(zip, budget);
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->size(), 2u);
    EXPECT_EQ(as_text(archive->at("manifest.json")), "{}");
    EXPECT_EQ(archive->at("dir/b.txt").size(), 5000u);
    // Spending follows the expanded size, not the size in the archive: 2 bytes of manifest plus
    // 5000 of dir/b.txt make 5002, though the deflated run takes far less room.
    EXPECT_EQ(budget, kEffectExpansionBudget - 5002);
}

TEST(ReadEffectZip, ArchiveSizeBounds) {
    // An end record alone takes 22 bytes, so 21 are refused by size. At 22 the size passes and the
    // lack of entries is what gets reported.
    EXPECT_EQ(failure(Bytes(21, 0)), prefixed("ZIPの容量が不正です。"));
    // 22 bytes: an end record with no entries.
    ZipSpec empty;
    EXPECT_EQ(build_zip(empty).size(), 22u);
    EXPECT_EQ(failure(build_zip(empty)), prefixed("ZIPのファイル数または構造が不正です。"));

    ZipSpec big;
    big.entries = {file_entry("a", "x")};
    const auto small = build_zip(big);
    // Pad with a comment-free prefix so the archive is one byte over 64 MiB;
    // the size test comes before anything else is looked at.
    Bytes over(kMaxEffectZipBytes + 1 - small.size(), 0);
    over.insert(over.end(), small.begin(), small.end());
    EXPECT_EQ(failure(over), prefixed("ZIPの容量が不正です。"));
}

TEST(ReadEffectZip, ArchiveOfExactly64MiBPassesTheSizeTest) {
    // A single stored entry whose data leaves the archive at exactly 64 MiB.
    ZipEntry entry = file_entry("a.bin", "");
    // Local header 30, name 5, central header 46, name 5 and end record 22 make 108 bytes around
    // the data. The assertion on the archive size guards this sum, since a wrong overhead would
    // quietly move the test off the boundary.
    const std::size_t overhead = 30 + 5 + 46 + 5 + 22;
    entry.data.assign(kMaxEffectZipBytes - overhead, 0);
    entry.declared_size = static_cast<std::uint32_t>(entry.data.size());
    const auto zip = zip_of({entry});
    ASSERT_EQ(zip.size(), kMaxEffectZipBytes);
    // It passes the size test and then meets the per-entry limit.
    EXPECT_EQ(failure(zip), kRule);
}

TEST(ReadEffectZip, EndRecordMustCoverTheRestOfTheFile) {
    ZipSpec spec;
    spec.entries = {file_entry("a", "x")};
    spec.trailing = {0};
    EXPECT_EQ(failure(build_zip(spec)), prefixed("ZIPの終端がありません。"));

    ZipSpec with_comment;
    with_comment.entries = {file_entry("a", "x")};
    // The comment length is a 16-bit field, so 65535 puts the end record as far from the end of
    // the file as it can be. A search that looked back a shorter distance would miss it.
    with_comment.comment = std::string(65535, 'c');
    EXPECT_TRUE(read(build_zip(with_comment)));

    ZipSpec wrong_length;
    wrong_length.entries = {file_entry("a", "x")};
    wrong_length.comment = "abc";
    wrong_length.comment_length = 2;
    EXPECT_EQ(failure(build_zip(wrong_length)), prefixed("ZIPの終端がありません。"));
}

TEST(ReadEffectZip, EndRecordFields) {
    auto with = [](auto change) {
        ZipSpec spec;
        spec.entries = {file_entry("a", "x"), file_entry("b", "y")};
        change(spec);
        return failure(build_zip(spec));
    };
    const std::string structure = prefixed("ZIPのファイル数または構造が不正です。");
    EXPECT_EQ(with([](ZipSpec& s) { s.this_disk = 1; }), structure);
    EXPECT_EQ(with([](ZipSpec& s) { s.entries_here = 1; }), structure);
    // Both counts agree on 1, so the end record looks consistent by itself. The fault shows only
    // in the walk, which reads one header and stops where the second begins, short of the end
    // record.
    EXPECT_EQ(with([](ZipSpec& s) { s.total_entries = 1; s.entries_here = 1; }),
              prefixed("ZIPの索引が一致しません。"));
    EXPECT_EQ(with([](ZipSpec& s) { s.total_entries = 0; s.entries_here = 0; }), structure);
    EXPECT_EQ(with([](ZipSpec& s) { s.zip64_end_records = true; }), structure);
}

TEST(ReadEffectZip, EntryCountBounds) {
    // Directories count toward the limit of 128 even though they are dropped from the result.
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 128; ++i) {
        entries.push_back(file_entry("d" + std::to_string(i) + "/", ""));
    }
    EXPECT_TRUE(read(zip_of(entries)));
    entries.push_back(file_entry("d128/", ""));
    EXPECT_EQ(failure(zip_of(entries)), prefixed("ZIPのファイル数または構造が不正です。"));
}

TEST(ReadEffectZip, EntryRules) {
    auto one = [](auto change) {
        ZipEntry entry = file_entry("a.txt", "hello");
        change(entry);
        return failure(zip_of({entry}));
    };
    // One more than the central header signature 0x02014B50. The flag set below is the encryption
    // bit, and method 12 is neither stored (0) nor deflate (8).
    EXPECT_EQ(one([](ZipEntry& e) { e.signature = 0x02014B51; }), kRule);
    EXPECT_EQ(one([](ZipEntry& e) { e.flags = 1; }), kRule);
    EXPECT_EQ(one([](ZipEntry& e) { e.method = 12; }), kRule);
    EXPECT_EQ(one([](ZipEntry& e) { e.disk_start = 1; }), kRule);
    EXPECT_EQ(one([](ZipEntry& e) { e.unix_mode = 0120777; }), kRule);  // symbolic link
    EXPECT_EQ(one([](ZipEntry& e) { e.unix_mode = 040755; }), kRule);   // a directory type on a file
    EXPECT_EQ(one([](ZipEntry& e) { e.unix_mode = 0644; }), "(accepted)");  // no type bits
    EXPECT_EQ(one([](ZipEntry& e) { e.name = "a\xFF"; }), prefixed("ファイル名はUTF-8で指定してください。"));
    for (const char* bad : {"a//b", "./a", "../a", "a:b", "a?b", "a%b", "a#b", "a\\b", "/a"}) {
        EXPECT_EQ(one([&](ZipEntry& e) { e.name = bad; }), kRule) << bad;
    }
    EXPECT_EQ(one([](ZipEntry& e) { e.name = std::string(241, 'n'); }), kRule);
    EXPECT_EQ(one([](ZipEntry& e) { e.name = std::string(240, 'n'); }), "(accepted)");
    EXPECT_EQ(one([](ZipEntry& e) { e.name = "日本語 ファイル.txt"; }), "(accepted)");
}

TEST(ReadEffectZip, DirectoryEntries) {
    ZipEntry dir = file_entry("d/", "");
    EXPECT_TRUE(read(zip_of({dir})));
    dir.unix_mode = 0;
    EXPECT_TRUE(read(zip_of({dir})));
    dir.unix_mode = 0100644;
    EXPECT_EQ(failure(zip_of({dir})), kRule);
    ZipEntry sized = file_entry("d/", "");
    // A directory holds no data, so a declared size of even one byte is refused. The name d//
    // fails because it contains an empty component.
    sized.declared_size = 1;
    EXPECT_EQ(failure(zip_of({sized})), kRule);
    EXPECT_EQ(failure(zip_of({file_entry("d//", "")})), kRule);
}

TEST(ReadEffectZip, DuplicateNamesAreRefusedInTheWalk) {
    // The result is keyed by name, so two entries called a could not both be delivered.
    EXPECT_EQ(failure(zip_of({file_entry("a", "1"), file_entry("a", "2")})), kRule);
}

TEST(ReadEffectZip, EntrySizeLimit) {
    ZipEntry exact = file_entry("big.bin", "");
    exact.data.assign(kMaxEffectEntryBytes, 0);
    exact.deflate = true;
    auto archive = read(zip_of({exact}));
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->at("big.bin").size(), kMaxEffectEntryBytes);

    // Only the declared size is over the limit; the real data is one byte. Getting the entry
    // message and not the size mismatch shows that the declaration is judged before the contents.
    ZipEntry over = file_entry("big.bin", "x", true);
    over.declared_size = static_cast<std::uint32_t>(kMaxEffectEntryBytes + 1);
    EXPECT_EQ(failure(zip_of({over})), kRule);
}

TEST(ReadEffectZip, BudgetIsSpentByDeclaredSizes) {
    std::vector<ZipEntry> entries;
    // Each entry alone declares the permitted maximum, which EntrySizeLimit accepts, so the
    // refusal must come from the sum of the declared sizes passing the budget.
    for (int i = 0; i < 5; ++i) {
        ZipEntry e = file_entry("e" + std::to_string(i), "x", true);
        e.declared_size = static_cast<std::uint32_t>(kMaxEffectEntryBytes);
        entries.push_back(e);
    }
    EXPECT_EQ(failure(zip_of(entries)), kRule);

    // The same budget carries over from one archive to the next.
    std::uint64_t budget = 10;
    EXPECT_TRUE(read_effect_zip(zip_of({file_entry("a", "1234567890")}), budget));
    EXPECT_EQ(budget, 0u);
    EXPECT_TRUE(read_effect_zip(zip_of({file_entry("d/", "")}), budget));
    auto second = read_effect_zip(zip_of({file_entry("a", "1")}), budget);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, kRule);
}

TEST(ReadEffectZip, CentralDirectoryBounds) {
    // A header that claims a name running past the end record.
    ZipSpec spec;
    spec.entries = {file_entry("a", "x")};
    auto zip = build_zip(spec);
    // Counts back over the end record (22), the one-byte name and the fixed part of the central
    // header (46) to the header's start. Offset 28 is the low byte of the name length, so the name
    // now claims 200 bytes where 1 exists.
    const std::size_t header = zip.size() - 22 - 46 - 1;
    zip[header + 28] = 200;
    EXPECT_EQ(failure(zip), prefixed("ZIPの索引が破損しています。"));

    // The directory holds more bytes than its headers use: the walk ends
    // before the end record.
    auto padded = build_zip(spec);
    const std::size_t end_at = padded.size() - 22;
    // Widen the recorded directory by one byte and insert that byte.
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(end_at), 0);
    // The insertion moved the end record up by one, and the directory size sits 12 bytes into it.
    // Raising it from 47 to 48 keeps the recorded size in step with the inserted byte, so the
    // leftover byte is found by the walk.
    padded[end_at + 1 + 12] += 1;
    EXPECT_EQ(failure(padded), prefixed("ZIPの索引が一致しません。"));

    // A counted header that starts fewer than 46 bytes before the end of
    // the file: the end record claims three entries of a two-entry directory
    // and a directory that is too short for them.
    ZipSpec two;
    two.entries = {file_entry("a", "x"), file_entry("b", "y")};
    // The two real headers take 47 bytes each. After them only the 22 bytes of the end record
    // remain, too few for the third header that the count promises.
    two.total_entries = 3;
    two.entries_here = 3;
    EXPECT_EQ(failure(build_zip(two)), prefixed("ZIPの索引が破損しています。"));
}

TEST(ReadEffectZip, CorruptDataIsRefusedByTheReader) {
    ZipEntry bad_crc = file_entry("a.txt", std::string(100, 'a'), true);
    bad_crc.crc = 0x12345678;
    EXPECT_EQ(failure(zip_of({bad_crc})), prefixed("同梱ファイルが破損しています。"));

    ZipEntry stored_bad_crc = file_entry("a.txt", "hello");
    stored_bad_crc.crc = 1;
    EXPECT_EQ(failure(zip_of({stored_bad_crc})), prefixed("同梱ファイルが破損しています。"));
}

TEST(ReadEffectZip, DataShorterThanDeclaredIsASizeMismatch) {
    ZipEntry short_data = file_entry("a.txt", std::string(100, 'a'), true);
    // The data expands without error and no checksum is overridden; just the length differs, 100
    // against 101. Hence the message is not the one for corrupt data.
    short_data.declared_size = 101;
    EXPECT_EQ(failure(zip_of({short_data})), prefixed("同梱ファイルのサイズまたは名前が不正です。"));
}

TEST(ReadEffectZip, GarbageAfterAValidEndRecordLayout) {
    // Random bytes that happen to end in an end record pointing at nothing
    // useful must be refused without a crash.
    Bytes junk(100, 0xAB);
    ZipSpec spec;
    spec.entries = {file_entry("a", "x")};
    auto zip = build_zip(spec);
    junk.insert(junk.end(), zip.begin(), zip.end());
    // The directory offset now points into the junk.
    EXPECT_NE(failure(junk), "(accepted)");
}

}  // namespace
}  // namespace corvalen::asset_validation::effect

namespace corvalen::asset_validation::effect {
namespace {

// An end record hidden at the end of another end record's comment: the walk
// takes the last one, a reader may take the first. Whatever the reader
// picks, it must not deliver more than the walk accounted for.
TEST(ReadEffectZip, ReaderThatSeesAnotherDirectoryIsRefused) {
    using testing::put16;
    using testing::put32;
    const Bytes data = testing::to_bytes("0123456789");
    // Both directories use local header offset 0, written just before the name, so they describe
    // the same stored data and differ only in size and checksum.
    auto central = [&](std::uint32_t size, std::uint32_t crc) {
        Bytes cd;
        put32(cd, 0x02014B50);
        put16(cd, (3 << 8) | 20);
        put16(cd, 20);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, crc);
        put32(cd, size);
        put32(cd, size);
        put16(cd, 1);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        put32(cd, 0100644u << 16);
        put32(cd, 0);
        cd.push_back('a');
        return cd;
    };
    auto end_record = [](std::uint32_t cd_size, std::uint32_t cd_offset, std::uint16_t comment) {
        Bytes end;
        put32(end, 0x06054B50);
        put16(end, 0);
        put16(end, 0);
        put16(end, 1);
        put16(end, 1);
        put32(end, cd_size);
        put32(end, cd_offset);
        put16(end, comment);
        return end;
    };
    Bytes zip;
    put32(zip, 0x04034B50);
    put16(zip, 20);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, testing::crc_of(data));
    put32(zip, 10);
    put32(zip, 10);
    put16(zip, 1);
    put16(zip, 0);
    zip.push_back('a');
    zip.insert(zip.end(), data.begin(), data.end());

    const Bytes first = central(10, testing::crc_of(data));
    const auto first_offset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), first.begin(), first.end());
    const Bytes five(data.begin(), data.begin() + 5);
    const Bytes second = central(5, testing::crc_of(five));
    // The comment length covers the second directory (47 bytes) and its end record (22), 69 in
    // all, so the first end record also reaches exactly to the end of the file. Both records are
    // thus well formed, and a reader may settle on either.
    const Bytes first_end = end_record(static_cast<std::uint32_t>(first.size()), first_offset,
                                       static_cast<std::uint16_t>(second.size() + 22));
    zip.insert(zip.end(), first_end.begin(), first_end.end());
    const auto second_offset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), second.begin(), second.end());
    const Bytes second_end = end_record(static_cast<std::uint32_t>(second.size()), second_offset, 0);
    zip.insert(zip.end(), second_end.begin(), second_end.end());

    std::uint64_t budget = kEffectExpansionBudget;
    auto result = read_effect_zip(zip, budget);
    // The walk spends the budget from the declared sizes, so 5 is gone even if the reader refuses
    // afterwards. A drop of 10 would mean that the walk had followed the first directory.
    EXPECT_EQ(budget, kEffectExpansionBudget - 5);  // the walk saw the second directory
    if (result) {  // a reader that follows the same directory as the walk
        ASSERT_EQ(result->at("a").size(), 5u);
    } else {
        EXPECT_EQ(result.error().message, "エフェクト素材: 同梱ファイルのサイズまたは名前が不正です。");
    }
}

}  // namespace
}  // namespace corvalen::asset_validation::effect
