// Hostile world ZIPs through the whole import: each is refused with the
// author's Japanese text and the machine code, leaving nothing behind.

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "archive/archive_fixtures.h"
#include "archive/zip_reader_text.h"
#include "corvalen/local_authoring/world_archive.h"
#include "memory_file_system.h"
#include "storage/storage_internal.h"
#include "test_support.h"

namespace corvalen::local_authoring {
namespace {

using testing::build_raw_zip;
using testing::kPixelPng;
using testing::png_record;
using testing::raw_entry;
using testing::RawEntry;
using testing::read_text;
using testing::TempDir;
using testing::world_document_using;
using testing::world_package;
using testing::write_text;

// The ASCII words of a message that are no name, format or unit the author
// knows: an English reader or system text that slipped through.
std::vector<std::string> english_words(std::string_view message) {
    // The lookup minds case, so "world" is known but "World" would be reported. A new message that
    // uses another ASCII term needs it added here.
    static const std::set<std::string, std::less<>> known{"ZIP", "ZIP32", "JSON", "CRC", "UTF", "SHA", "MiB", "GiB",
                                                          "world", "manifest", "json", "assets", "png", "tessil"};
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end and reads a blank there, so that a word ending the message is
    // closed and checked like the others.
    for (std::size_t i = 0; i <= message.size(); ++i) {
        const char c = i < message.size() ? message[i] : ' ';
        // The cast is needed because bytes of Japanese text may be negative as char, which
        // std::isalnum does not accept.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            word += c;
            continue;
        }
        // Runs that begin with a digit are no words: "assets/0000.png" splits into "assets",
        // "0000" and "png", and the number is passed over.
        const bool letters = !word.empty() && std::isalpha(static_cast<unsigned char>(word.front())) != 0;
        if (letters && !known.contains(word)) words.push_back(word);
        word.clear();
    }
    return words;
}

// Where the stored bytes of the entry `name` begin, found through its local
// header.
std::size_t data_offset(const std::string& zip, const std::string& name) {
    // The name may also occur in the central directory or in the manifest's text. Only the place
    // 30 bytes after a local header signature counts, as that is the header's fixed length.
    std::size_t at = zip.find(name);
    while (at < 30 || zip.compare(at - 30, 4, "PK\x03\x04") != 0) at = zip.find(name, at + 1);
    // The last two bytes of the fixed header hold the length of the extra field, low byte first.
    // The data begins after the name and that field.
    const auto extra = static_cast<unsigned char>(zip[at - 2]) | static_cast<unsigned char>(zip[at - 1]) << 8;
    return at + name.size() + extra;
}

std::string with_byte_flipped(std::string zip, const std::string& name, std::size_t offset) {
    // Changes a single bit and no length, so the ZIP structure stays whole and only the CRC can
    // tell. The offset must lie within the entry's data.
    zip[data_offset(zip, name) + offset] ^= 0x20;
    return zip;
}

// A plain archive whose world.json holds `world`: the walk and the reader
// pass it, and the JSON parser meets it first.
std::string zip_with_world(std::string world) {
    return build_raw_zip({raw_entry("world.json", std::move(world)), raw_entry("manifest.json", "{}")});
}

// Gives each test a folder of its own and one archive written by the real export, which the cases
// damage or replace.
class HostileImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "project/assets");
        write_text(dir / "project/assets/a.png", kPixelPng);
        const Json records = Json::array({png_record("a", "assets/a.png")});
        auto exported = export_world_zip(dir / "project", dir / "good.zip",
                                         world_package(world_document_using({"a"})), records);
        // If the export fails here, GoogleTest does not run the test body, so no case works on an
        // empty `good`.
        ASSERT_TRUE(exported.has_value()) << exported.error().message;
        good = read_text(dir / "good.zip");
    }

    std::expected<ImportedArchive, LocalApiError> import_bytes(const std::string& zip) {
        write_text(dir / "in.zip", zip);
        // Clears what an earlier import may have left, so that a target found afterwards was made
        // by this one.
        std::filesystem::remove_all(dir / "target");
        return import_world_zip(dir / "in.zip", dir / "target");
    }

    TempDir dir;
    std::string good;
};

struct HostileCase {
    const char* label;
    // Gets the good archive to damage; cases that need a special structure ignore it and build
    // their own.
    std::function<std::string(const std::string& good)> make;
    LocalApiError error;
};

// The positions in the JSON messages count from 1. In {"name":"\xff"} the bad byte is the tenth
// character, and in the text cut short the second line has four characters, so the end is at
// column 5.
std::vector<HostileCase> hostile_cases() {
    // The refusal at column 129 means that 128 open brackets are accepted and the next one is not.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    RawEntry deflated = raw_entry("world.json", std::string(4000, ' ') + "{}");
    // Method 8 is deflate in the ZIP format.
    deflated.method = 8;
    const std::string deflated_zip = build_raw_zip({deflated, raw_entry("manifest.json", "{}")});
    return {
        {"CRC of world.json", [](const auto& g) { return with_byte_flipped(g, "world.json", 10); },
         {"invalid_archive", "ZIPを読み書きできません: 「world.json」が壊れています（CRCが一致しません）。"}},
        {"CRC of an asset", [](const auto& g) { return with_byte_flipped(g, "assets/0000.png", 40); },
         {"invalid_archive", "ZIPを読み書きできません: 「assets/0000.png」が壊れています（CRCが一致しません）。"}},
        {"broken deflate stream",
         [deflated_zip](const auto&) {
             // Works on a copy, as the captured string is const inside the lambda. The strings are
             // captured by value because the cases outlive this function.
             std::string zip = deflated_zip;
             // The low three bits of the first byte open a deflate block. With all of them set the
             // block type is 3, which deflate reserves, so decoding fails at once.
             zip[data_offset(zip, "world.json")] = '\xff';
             return zip;
         },
         {"invalid_archive", "ZIPを読み書きできません: 「world.json」の圧縮データが壊れています。"}},
        {"deep nesting", [deep](const auto&) { return zip_with_world(deep); },
         {"invalid_json", "JSONの入れ子が深すぎます（1行129列）。"}},
        {"bad UTF-8", [](const auto&) { return zip_with_world("{\"name\":\"\xff\"}"); },
         {"invalid_json", "JSONの文字列にUTF-8として不正な文字があります（1行10列）。"}},
        {"trailing garbage in JSON", [](const auto&) { return zip_with_world("{} x"); },
         {"invalid_json", "JSONの値の後ろに余分な文字があります（1行4列）。"}},
        {"JSON cut short", [](const auto&) { return zip_with_world("{\n\"a\":"); },
         {"invalid_json", "JSONが値の途中で終わっています（2行5列）。"}},
        {"entry name not UTF-8",
         [](const auto&) {
             return build_raw_zip({raw_entry("world.json", "{}"), raw_entry("manifest.json", "{}"),
                                   raw_entry("assets/\xff.png", kPixelPng)});
         },
         {"invalid_archive", "ZIPを読み書きできません: ZIP内のファイル名がUTF-8ではありません。"}},
        {"more entries declared than written",
         [](const auto&) {
             testing::RawZipOptions options;
             // The end record then declares three entries where two were written.
             options.entry_count_delta = 1;
             return build_raw_zip({raw_entry("world.json", "{}"), raw_entry("manifest.json", "{}")}, options);
         },
         {"invalid_archive", "ZIPを読み書きできません: ZIPが途中で切れています。"}},
        // The walk's own texts stand as they are.
        {"truncated archive", [](const auto& g) { return g.substr(0, g.size() / 2); },
         {"invalid_archive", "ZIP終端が不正です。"}},
        {"trailing garbage after the archive", [](const auto& g) { return g + "garbage"; },
         {"invalid_archive", "ZIP終端が不正です。"}},
        {"encrypted entry",
         [](const auto&) {
             RawEntry world = raw_entry("world.json", "{}");
             // Bit 0 of the flags marks an encrypted entry.
             world.flags = 1;
             return build_raw_zip({world, raw_entry("manifest.json", "{}")});
         },
         {"invalid_archive", "未対応のZIPエントリーです。"}},
        {"unsupported compression",
         [](const auto&) {
             RawEntry world = raw_entry("world.json", "{}");
             world.method = 12;
             return build_raw_zip({world, raw_entry("manifest.json", "{}")});
         },
         {"invalid_archive", "未対応のZIPエントリーです。"}},
        {"not a ZIP", [](const auto&) { return std::string(64, 'x'); }, {"invalid_archive", "ZIP終端が不正です。"}},
        // The fuzzer's first input, which once sat committed as a crash file.
        {"empty file", [](const auto&) { return std::string(); }, {"invalid_archive", "ZIPの容量が不正です。"}},
    };
}

TEST_F(HostileImportTest, RegressionReaderAndParserFailuresReachTheAuthorInJapanese) {
    for (const auto& c : hostile_cases()) {
        auto result = import_bytes(c.make(good));
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label << ": " << result.error().message;
        // The comparison above pins the text; this one also guards against an English word being
        // accepted into the table of expected messages.
        EXPECT_EQ(english_words(result.error().message), std::vector<std::string>{}) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dir / "target")) << c.label;
        // A refusal must clear away the working files too, not only leave the target unmade.
        EXPECT_TRUE(testing::temp_files(dir.path()).empty()) << c.label;
    }
}

// The file system held in memory (the fuzz target's) imports as the disk
// does: the same result for a good archive, the same refusal for each
// hostile one, and nothing left but the input.
TEST_F(HostileImportTest, ImportOnAFileSystemInMemoryMatchesTheDisk) {
    testing::MemoryFileSystem memory;
    // Uses the same `memory` for every import, so leftovers of one case would show up in the next
    // check.
    const auto import_in_memory = [&](const std::string& zip) {
        memory.put_file("/w/in.zip", zip);
        return import_world_zip("/w/in.zip", "/w/target", memory);
    };
    auto on_disk = import_bytes(good);
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error().message;
    auto in_memory = import_in_memory(good);
    ASSERT_TRUE(in_memory.has_value()) << in_memory.error().message;
    // The two imports are compared as text, which covers every key of the package and, below, of
    // the assets.
    EXPECT_EQ(to_compact_json(in_memory->package), to_compact_json(on_disk->package));
    EXPECT_EQ(to_compact_json(in_memory->assets), to_compact_json(on_disk->assets));
    EXPECT_EQ(memory.names_in("/w/target"), (std::vector<std::string>{"assets", "manifest.json", "world.json"}));
    EXPECT_EQ(memory.names_in("/w/target/assets"), std::vector<std::string>{"0000.png"});
    // The good import leaves a target. Without this step the listing of "/w" below would never be
    // just the input.
    memory.remove_all("/w/target");
    for (const auto& c : hostile_cases()) {
        auto result = import_in_memory(c.make(good));
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label << ": " << result.error().message;
        // Stricter than the check on disk: the whole listing is compared, so a leftover of any
        // name fails the test.
        EXPECT_EQ(memory.names_in("/w"), std::vector<std::string>{"in.zip"}) << c.label;
    }
    // Asked at the end, so it covers the good import as well as every refused one.
    EXPECT_EQ(memory.open_descriptors(), 0u);
}

// A project's clean-up of crash leftovers may sweep the folder an import
// works in while the import runs (another process opening the project):
// the import's private copy and staging folder are claimed and stay.
class SweepingFileSystem final : public testing::FaultyFileSystem {
public:
    explicit SweepingFileSystem(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Is -1 until the sweep has run, then holds its result; the sign also keeps it from running
    // twice.
    int swept = -1;

    std::expected<int, std::error_code> open_at(int dir_fd, const std::string& name, int flags,
                                                unsigned mode) override {
        // Creating world.json is a moment when the import is already at work, so its working
        // entries exist while the sweep goes through the folder.
        if ((flags & O_CREAT) && name.ends_with("world.json") && swept < 0) {
            const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const std::string_view prefixes[] = {".tmp"};
            // Goes through the plain file system rather than this one, so the sweep's own calls do
            // not come back into this override.
            swept = remove_staging_leftovers(dir, prefixes, posix_file_system());
            ::close(dir);
        }
        return FaultyFileSystem::open_at(dir_fd, name, flags, mode);
    }

private:
    std::filesystem::path folder_;
};

TEST_F(HostileImportTest, RegressionASweepDuringTheImportLeavesItsWorkingEntries) {
    write_text(dir / "in.zip", good);
    // Sweeps the folder that holds both the input and the target.
    SweepingFileSystem sweeping(dir.path());
    auto imported = import_world_zip(dir / "in.zip", dir / "target", sweeping);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    // Zero rather than the initial -1 proves that the sweep did take place; without this the test
    // could pass with no sweep at all.
    EXPECT_EQ(sweeping.swept, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "target/world.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "target/assets/0000.png"));
}

// Every code the ZIP reader has, with and without an entry, reads as
// Japanese; one that carries a system error says that error.
TEST(ZipReaderText, EveryReaderCodeIsJapanese) {
    // Goes four numbers past ZIP_ER_CANCELLED so that codes beyond it are held to the same rule.
    for (int code = ZIP_ER_OK; code <= ZIP_ER_CANCELLED + 4; ++code) {
        for (std::string_view entry : {"", "world.json"}) {
            const std::string text = archive_detail::zip_reader_text(code, 0, entry);
            EXPECT_EQ(english_words(text), std::vector<std::string>{}) << code << " " << text;
            if (!entry.empty()) {
                // The entry's name must appear for every code, or the author could not tell which
                // file is meant.
                EXPECT_NE(text.find("「world.json」"), std::string::npos) << code << " " << text;
            }
        }
    }
    // With ZIP_ER_READ the system error decides the text: a full disk and a failing device read
    // differently under the same reader code.
    EXPECT_EQ(archive_detail::zip_reader_text(ZIP_ER_READ, ENOSPC, ""), "ディスクの空きが足りません。");
    EXPECT_EQ(archive_detail::zip_reader_text(ZIP_ER_READ, EIO, "world.json"),
              "「world.json」の読み書き中に装置のエラーが起きました。");
    // A code with no text of its own falls back to a general one that keeps the number.
    EXPECT_EQ(archive_detail::zip_reader_text(99, 0, "world.json"), "「world.json」を読めません（ZIPの読み込みエラー 99）。");
}

}  // namespace
}  // namespace corvalen::local_authoring
