/*
 * Tests the checks on bundled Effekseer packages, first on the binary alone and then on a whole
 * package. The helpers write the formats by hand: skfe makes a bare binary, efke wraps data in
 * chunks, and package zips entries behind a metafile.json. A path stored in the binary must match
 * a file declared in the metafile, so many cases alter one side and look for the message. Package
 * validation also updates two counters owned by the caller, the expansion budget and the decoded
 * texture total, which the last tests watch.
 */
#include "effect/effekseer.h"

#include <gtest/gtest.h>

#include "effect/fake_image.h"
#include "effect/zip_builder.h"

namespace corvalen::asset_validation::effect {
namespace {

using testing::fake_image;
using testing::fake_image_check;
using testing::file_entry;
using testing::ZipEntry;
using testing::zip_of;

std::string effekseer_error(std::string_view text) { return std::string(kEffectErrorPrefix) + std::string(text); }

void put32(Bytes& out, std::uint32_t v) {
    // The low byte goes first: 1808 (0x0710) becomes 10 07 00 00.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// One path as the binary stores it: unit count, UTF-16LE units, terminator.
void put_path(Bytes& out, std::u16string_view path) {
    // The count includes the terminator: tex/a.png has 9 units, so 10 is written and the path
    // takes 4 + 20 = 24 bytes.
    put32(out, static_cast<std::uint32_t>(path.size() + 1));
    for (char16_t u : path) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// An "SKFE" binary of `version` whose first table holds `paths` and whose
// other tables are empty.
Bytes skfe(std::uint32_t version, const std::vector<std::u16string>& paths) {
    Bytes out = {'S', 'K', 'F', 'E'};
    put32(out, version);
    // Each comparison adds 0 or 1, so the table count grows with the version: 1 for version 0, 1 +
    // 1 + 1 + 2 = 5 for version 9, and 6 from version 15 on. EveryVersionReadsItsNumberOfTables
    // lists the counts by hand and so does not depend on this formula.
    const std::uint32_t tables = 1 + (version >= 1) + (version >= 6) + 2 * (version >= 9) + (version >= 15);
    for (std::uint32_t t = 0; t < tables; ++t) {
        if (t == 0) {
            put32(out, static_cast<std::uint32_t>(paths.size()));
            for (const auto& p : paths) {
                put_path(out, p);
            }
        } else {
            put32(out, 0);
        }
    }
    return out;
}

struct Chunk {
    std::string tag;
    Bytes data;
};

Bytes efke(const std::vector<Chunk>& chunks) {
    // The head is the tag and four more bytes, and each chunk follows as tag, size and data. The
    // index used for the overlong chunk in CaseTable relies on this layout.
    Bytes out = {'E', 'F', 'K', 'E', 0, 0, 0, 0};
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put32(out, static_cast<std::uint32_t>(c.data.size()));
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    return out;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

const Json kFiles = Json::parse(R"({"fx.efk":{"type":"Effect"},"tex/a.png":{"type":"Texture"}})");

EffectArchive archive_of(const Json& files) {
    EffectArchive archive;
    for (const auto& [name, declaration] : files.items()) {
        // One byte is enough, because the binary tests turn on which names exist, not on what the
        // files contain.
        archive[name] = Bytes{1};
    }
    return archive;
}

std::string binary_failure(const Bytes& binary, const Json& files = kFiles) {
    auto result = parse_effekseer_binary(binary, files, archive_of(files));
    return result ? "(accepted)" : result.error().message;
}

TEST(EffekseerBinary, BareAndContainedBinariesWithDeclaredPaths) {
    EXPECT_EQ(binary_failure(skfe(1808, {u"tex/a.png"})), "(accepted)");
    // The stored path uses a backslash and still matches the name declared with a slash.
    EXPECT_EQ(binary_failure(skfe(0, {u"tex\\a.png"})), "(accepted)");
    EXPECT_EQ(binary_failure(efke({{"INFO", {1, 2, 3}}, {"BIN_", skfe(15, {u"tex/a.png"})}})), "(accepted)");
}

TEST(EffekseerBinary, EveryVersionReadsItsNumberOfTables) {
    // The path sits in the last table; a reader that reads one table too few
    // never sees it, one too many runs off the end.
    const std::vector<std::pair<std::uint32_t, int>> versions = {{0, 1},  {1, 2},  {5, 2},  {6, 3},   {8, 3},
                                                                 {9, 5},  {14, 5}, {15, 6}, {1808, 6}};
    for (auto [version, tables] : versions) {
        Bytes out = {'S', 'K', 'F', 'E'};
        put32(out, version);
        for (int t = 0; t < tables - 1; ++t) {
            put32(out, 0);
        }
        put32(out, 1);
        put_path(out, u"outside.png");
        EXPECT_EQ(binary_failure(out), effekseer_error("Effekseerの実行データがパッケージ外のリソースを参照しています。"))
            << version;
        // Removes the last table whole: its count (4), the path's unit count (4) and 12 units of 2
        // bytes, the 11 characters of outside.png plus the terminator. The file then ends where
        // that table should start, so reading it runs out of data.
        out.resize(out.size() - (4 + 4 + 2 * 12));
        EXPECT_EQ(binary_failure(out), effekseer_error("Effekseerのバイナリが破損しています。")) << version;
    }
}

TEST(EffekseerBinary, CaseTable) {
    const std::string invalid = effekseer_error("Effekseerの実行データが不正です。");
    const std::string missing = effekseer_error("Effekseerの実行データがありません。");
    const std::string chunk = effekseer_error("Effekseerのチャンクが破損しています。");
    const std::string cut = effekseer_error("Effekseerのバイナリが破損しています。");
    const std::string bad_path = effekseer_error("Effekseerの参照パスが不正です。");
    const std::string outside = effekseer_error("Effekseerの実行データがパッケージ外のリソースを参照しています。");

    EXPECT_EQ(binary_failure({'S', 'K', 'F'}), invalid);
    EXPECT_EQ(binary_failure({'X', 'K', 'F', 'E', 0, 0, 0, 0, 0, 0, 0, 0}), invalid);
    EXPECT_EQ(binary_failure({'S', 'K', 'F', 'E', 0, 0, 0}), cut);
    EXPECT_EQ(binary_failure({'S', 'K', 'F', 'E', 0, 0, 0, 0}), cut);  // no table count
    Bytes v1809 = skfe(1809, {});
    EXPECT_EQ(binary_failure(v1809), effekseer_error("Effekseerのバイナリバージョンに対応していません。"));

    EXPECT_EQ(binary_failure({'E', 'F', 'K', 'E', 0, 0, 0, 0}), missing);
    EXPECT_EQ(binary_failure(efke({{"INFO", {1}}})), missing);
    EXPECT_EQ(binary_failure(efke({{"BIN_", {'S', 'K', 'F'}}})), invalid);
    EXPECT_EQ(binary_failure(efke({{"BIN_", skfe(0, {})}, {"BIN_", skfe(0, {})}})),
              effekseer_error("Effekseerの実行データが重複しています。"));
    Bytes one_short = efke({{"BIN_", skfe(0, {})}});
    one_short.push_back(0);  // a last byte that no chunk covers
    EXPECT_EQ(binary_failure(one_short), chunk);
    Bytes tag_only = efke({{"BIN_", skfe(0, {})}});
    // A full tag is followed by one byte where the size needs four, so reading the size fails. The
    // single stray byte above does not even make a tag and gets the chunk message.
    tag_only.insert(tag_only.end(), {'I', 'N', 'F', 'O', 1});
    EXPECT_EQ(binary_failure(tag_only), cut);
    Bytes overlong = efke({{"BIN_", skfe(0, {})}});
    // Index 12 is the low byte of the chunk size, after the eight-byte head and the four-byte tag.
    // It goes from 12 to 13 while 12 bytes of data exist.
    overlong[12] += 1;  // chunk size one past the data
    EXPECT_EQ(binary_failure(overlong), chunk);

    // The limit counts references, not distinct files, so repeats of one path add up: 129 are
    // refused and 128 pass.
    std::vector<std::u16string> many(129, u"tex/a.png");
    EXPECT_EQ(binary_failure(skfe(0, many)), effekseer_error("Effekseerの参照数が上限を超えています。"));
    many.pop_back();
    EXPECT_EQ(binary_failure(skfe(0, many)), "(accepted)");

    // Takes the unit count separately from the units, so that the two can disagree, which put_path
    // cannot produce.
    auto raw_path = [](std::uint32_t units, std::vector<char16_t> data) {
        Bytes out = {'S', 'K', 'F', 'E', 0, 0, 0, 0};
        put32(out, 1);
        put32(out, units);
        for (char16_t u : data) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        return out;
    };
    // No units follow in these two binaries, yet the message is about a bad path and not about
    // missing data. The count is thus checked against its range of 1 to 1024 before the units are
    // read.
    EXPECT_EQ(binary_failure(raw_path(0, {})), bad_path);
    EXPECT_EQ(binary_failure(raw_path(1025, {})), bad_path);
    EXPECT_EQ(binary_failure(raw_path(3, {u'a', 0})), effekseer_error("Effekseerの参照パスが破損しています。"));
    EXPECT_EQ(binary_failure(raw_path(2, {u'a', u'b'})), bad_path);       // no terminator
    EXPECT_EQ(binary_failure(raw_path(3, {u'a', 0, 0})), bad_path);       // zero inside
    EXPECT_EQ(binary_failure(raw_path(2, {0xD800, 0})), bad_path);        // lone high surrogate
    EXPECT_EQ(binary_failure(raw_path(2, {0xDC00, 0})), bad_path);        // lone low surrogate
    std::vector<char16_t> longest(1023, u'a');
    longest.push_back(0);
    EXPECT_EQ(binary_failure(raw_path(1024, longest)), outside);  // read in full, then looked up

    // Nothing is resolved or folded before the lookup: a leading .. or slash, or a different
    // letter case, makes the path miss the declared name.
    EXPECT_EQ(binary_failure(skfe(0, {u"../tex/a.png"})), outside);
    EXPECT_EQ(binary_failure(skfe(0, {u"tex/A.png"})), outside);
    EXPECT_EQ(binary_failure(skfe(0, {u"/tex/a.png"})), outside);
}

TEST(EffekseerBinary, SurrogatePairsDecodeToUtf8Names) {
    const Json files = Json::parse(R"({"fx.efk":{"type":"Effect"},"😀.png":{"type":"Texture"}})");
    // The character takes two UTF-16 units in the binary but four bytes in the UTF-8 key, so the
    // lookup succeeds only if the pair is joined before encoding.
    EXPECT_EQ(binary_failure(skfe(0, {u"😀.png"}), files), "(accepted)");
}

// A package archive from a metafile text and entries.
Bytes package(const std::string& metafile, std::vector<ZipEntry> entries) {
    entries.insert(entries.begin(), file_entry("metafile.json", metafile));
    return zip_of(std::move(entries));
}

const std::string kMetafile = R"({"files":{"fx.efk":{"type":"Effect","dependencies":["tex/a.png"]},)"
                              R"("tex/a.png":{"type":"Texture"}}})";

std::vector<ZipEntry> good_entries() {
    // The binary stores the path with a backslash while the metafile uses a slash, so acceptance
    // of these entries depends on the conversion.
    return {file_entry("fx.efk", text_of(skfe(1808, {u"tex\\a.png"}))), file_entry("tex/a.png", fake_image("png", 4, 2))};
}

ZipEntry bare_effect() { return file_entry("fx.efk", text_of(skfe(0, {}))); }

std::string package_failure(const Bytes& bytes, std::uint64_t* total_out = nullptr) {
    // Budget and total start fresh on each call, so the rows of a table do not affect one another.
    std::uint64_t budget = kEffectExpansionBudget;
    std::uint64_t total = 0;
    auto result = validate_effekseer_package(bytes, budget, total, &fake_image_check);
    if (total_out != nullptr) {
        *total_out = total;
    }
    return result ? "(accepted)" : result.error().message;
}

TEST(EffekseerPackage, DeclaredEffectAndTexturePass) {
    std::uint64_t total = 0;
    EXPECT_EQ(package_failure(package(kMetafile, good_entries()), &total), "(accepted)");
    // The 4 by 2 image counts with four bytes a pixel, 32 in all.
    EXPECT_EQ(total, 4u * 2 * 4);
}

TEST(EffekseerPackage, CaseTable) {
    struct Case {
        std::string name;
        std::string metafile;
        std::vector<ZipEntry> entries;
        std::string expected;
    };
    auto with = [](std::vector<ZipEntry> extra) {
        auto e = good_entries();
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };
    const std::string effect = R"("fx.efk":{"type":"Effect"})";
    // Two rows are easily confused. With a file missing, the archive holds fewer files than were
    // declared and gets the undeclared-file message. When tex/b.png is declared but tex/a.png is
    // packed, the numbers agree and only a lookup by name finds the fault, so the message is that
    // a referenced file is absent. Rows that leave tex/a.png undeclared use bare_effect, whose
    // binary refers to no file and so adds no second fault.
    const std::vector<Case> cases = {
        {"extra file", kMetafile, with({file_entry("x.txt", "x")}), "Effekseerに未申告のファイルが含まれています。"},
        {"missing file", kMetafile, {good_entries()[0]}, "Effekseerに未申告のファイルが含まれています。"},
        {"metafile declared", R"({"files":{)" + effect + R"(,"metafile.json":{"type":"Curve"}}})",
         {good_entries()[0]}, "Effekseerに未申告のファイルが含まれています。"},
        {"declared name absent", R"({"files":{)" + effect + R"(,"tex/b.png":{"type":"Texture"}}})",
         {bare_effect(), good_entries()[1]},
         "Effekseerの参照ファイルがありません。"},
        {"not json", "{", good_entries(), "Effekseerのmetafile.jsonが不正です。"},
        {"not object", "[]", good_entries(), "Effekseerのメタデータが不正です。"},
        {"no files", "{}", good_entries(), "Effekseerのファイル一覧が不正です。"},
        {"empty files", R"({"files":{}})", good_entries(), "Effekseerのファイル一覧が不正です。"},
        {"files array", R"({"files":[]})", good_entries(), "Effekseerのファイル一覧が不正です。"},
        {"dependencies object", R"({"files":{"fx.efk":{"type":"Effect","dependencies":{}},)"
                                R"("tex/a.png":{"type":"Texture"}}})",
         good_entries(), "Effekseerの依存ファイル一覧が不正です。"},
        {"dependency outside", R"({"files":{"fx.efk":{"type":"Effect","dependencies":["../a.png"]},)"
                               R"("tex/a.png":{"type":"Texture"}}})",
         good_entries(), "Effekseerの依存ファイルはパッケージ内の相対パスにしてください。"},
        {"dependency undeclared", R"({"files":{"fx.efk":{"type":"Effect","dependencies":["x.png"]},)"
                                  R"("tex/a.png":{"type":"Texture"}}})",
         good_entries(), "Effekseerの依存ファイルはパッケージ内の相対パスにしてください。"},
        {"dependency not a string", R"({"files":{"fx.efk":{"type":"Effect","dependencies":[1]},)"
                                    R"("tex/a.png":{"type":"Texture"}}})",
         good_entries(), "Effekseerの依存ファイルはパッケージ内の相対パスにしてください。"},
        {"lower-case type", R"({"files":{)" + effect + R"(,"tex/a.png":{"type":"texture"}}})", good_entries(),
         "Effekseerのリソース種類に対応していません。"},
        {"no type", R"({"files":{)" + effect + R"(,"tex/a.png":"Texture"}})", good_entries(),
         "Effekseerのリソース種類に対応していません。"},
        {"empty sound", R"({"files":{)" + effect + R"(,"s.ogg":{"type":"Sound"}}})",
         {bare_effect(), file_entry("s.ogg", "")}, "Effekseerのリソースが空です。"},
        {"two effects", R"({"files":{)" + effect + R"(,"fx2.efk":{"type":"Effect"}}})",
         {bare_effect(), file_entry("fx2.efk", text_of(skfe(0, {})))},
         "Effekseerパッケージにはエフェクトを1件だけ同梱してください。"},
        {"no effect", R"({"files":{"m.efkmodel":{"type":"Model"}}})", {file_entry("m.efkmodel", "m")},
         "Effekseerパッケージにはエフェクトを1件だけ同梱してください。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(package_failure(package(c.metafile, c.entries)), effekseer_error(c.expected)) << c.name;
    }
}

TEST(EffekseerPackage, OpaqueResourceTypesNeedOnlyBytes) {
    std::string files = R"({"files":{"fx.efk":{"type":"Effect"})";
    std::vector<ZipEntry> entries = {file_entry("fx.efk", text_of(skfe(0, {})))};
    for (const char* type : {"Model", "Sound", "Curve", "Material", "CompiledModel", "CompiledCurve",
                             "CompiledMaterial"}) {
        // The extra member has to be tolerated: unlike parameter definitions, these declarations
        // may carry unknown keys. The two outer braces are closed when the package is built.
        files += std::string(",\"r/") + type + "\":{\"type\":\"" + type + "\",\"extra\":1}";
        entries.push_back(file_entry(std::string("r/") + type, "data"));
    }
    EXPECT_EQ(package_failure(package(files + "}}", entries)), "(accepted)");
}

TEST(EffekseerPackage, MetafileSizeAndPresence) {
    EXPECT_EQ(package_failure(zip_of(good_entries())), effekseer_error("Effekseerパッケージにmetafile.jsonがありません。"));
    // Trailing spaces keep the JSON valid while filling it to exactly kMaxMetafileBytes. One more
    // byte gives the same message as a metafile that is not there.
    std::string padded = kMetafile + std::string(kMaxMetafileBytes - kMetafile.size(), ' ');
    EXPECT_EQ(package_failure(package(padded, good_entries())), "(accepted)");
    EXPECT_EQ(package_failure(package(padded + " ", good_entries())),
              effekseer_error("Effekseerパッケージにmetafile.jsonがありません。"));
}

TEST(EffekseerPackage, ImageFailuresPassThroughUnprefixed) {
    auto entries = good_entries();
    entries[1] = file_entry("tex/a.png", "gif 1 1");
    // The message comes back as the image check wrote it, so this expectation does not go through
    // effekseer_error.
    EXPECT_EQ(package_failure(package(kMetafile, entries)), testing::kFakeNotAnImage);
}

TEST(EffekseerPackage, TexturesCountTowardTheSharedDecodedTotal) {
    auto entries = good_entries();
    entries[1] = file_entry("tex/a.png", fake_image("png", 8192, 4096));  // 128 MiB
    std::uint64_t budget = kEffectExpansionBudget;
    // Half of the 256 MiB limit is already used, and the texture adds 8192 * 4096 * 4 bytes, the
    // other 128 MiB. Reaching the limit exactly is allowed.
    std::uint64_t total = kMaxDecodedTextureBytes / 2;
    EXPECT_TRUE(validate_effekseer_package(package(kMetafile, entries), budget, total, &fake_image_check));
    EXPECT_EQ(total, kMaxDecodedTextureBytes);
    // One byte more at the start puts the sum one over. The total must then keep its old value, so
    // a refused texture is not counted.
    total = kMaxDecodedTextureBytes / 2 + 1;
    auto over = validate_effekseer_package(package(kMetafile, entries), budget, total, &fake_image_check);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, effekseer_error("テクスチャの展開合計は256MiBまでです。"));
    EXPECT_EQ(total, kMaxDecodedTextureBytes / 2 + 1);
}

TEST(EffekseerPackage, InnerArchiveSpendsTheCallersBudget) {
    // The metafile alone is longer than ten bytes, so the inner archive is refused by the archive
    // rules before its contents are looked at. A package read with a fresh budget would pass here.
    std::uint64_t budget = 10;
    std::uint64_t total = 0;
    auto result = validate_effekseer_package(package(kMetafile, good_entries()), budget, total, &fake_image_check);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, std::string(kEffectErrorPrefix) + std::string(kArchiveRuleText));
}

}  // namespace
}  // namespace corvalen::asset_validation::effect
