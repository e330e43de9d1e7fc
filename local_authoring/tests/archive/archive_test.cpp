// Export and import of world ZIPs, checked against Info-ZIP and Python's
// zipfile in both directions.

#include <gtest/gtest.h>
#include <unistd.h>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/documents.h"
#include "corvalen/local_authoring/world_archive.h"
#include "corvalen/protocol/zip_records.h"

namespace corvalen::local_authoring {
namespace {

using testing::json_text;
using testing::kPixelPng;
using testing::png_record;
using testing::quoted;
using testing::read_json;
using testing::read_text;
using testing::run_command;
using testing::TempDir;
using testing::world_document_using;
using testing::world_package;
using testing::write_text;

// Lists files and folders at every depth, hidden ones included, relative to dir. Sorting is needed
// because directory iteration has no defined order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        out.push_back(std::filesystem::relative(e.path(), dir).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Entry names as Python's zipfile lists them, one per line.
std::string python_names(const std::filesystem::path& zip) {
    // The listing goes to a folder of its own, so it does not show up when a test lists the folder
    // holding the ZIP.
    TempDir out;
    const auto listing = out / "names.txt";
    // Each line holds the name, the octal Unix mode, the year and the compression type, 0 meaning
    // stored. testzip reads the entries and checks their CRCs; a bad one trips the assert, the
    // exit status is then non-zero and the caller gets "<failed>". The script uses single quotes
    // inside because the shell command wraps it in double quotes.
    const std::string script = "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                               "open(sys.argv[2],'w').write('\\n'.join(i.filename+' '+oct(i.external_attr>>16)+' '+"
                               "str(i.date_time[0])+' '+str(i.compress_type) for i in z.infolist()))";
    if (run_command("python3 -c \"" + script + "\" " + quoted(zip) + " " + quoted(listing)) != 0) return "<failed>";
    return read_text(listing);
}

// Gives each test a project folder with four copies of the pixel PNG and their records. The
// project sits inside the folder that receives the ZIPs, so leftovers of an export or import show
// up beside it.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root() / "assets");
        write_text(root() / "assets/a.png", kPixelPng);
        write_text(root() / "assets/b.png", kPixelPng);
        write_text(root() / "assets/c.png", kPixelPng);
        write_text(root() / "assets/unused.png", kPixelPng);
        // b stands before a, so records[1] is the record of a, which later tests edit by that
        // index. The order also lets a test tell sorted output from output in record order.
        records = Json::array({png_record("b", "assets/b.png"), png_record("a", "assets/a.png"),
                               png_record("c", "assets/c.png"), png_record("unused", "assets/unused.png")});
    }
    std::filesystem::path root() const { return dir / "project"; }
    std::filesystem::path out() const { return dir.path(); }

    TempDir dir;
    Json records;
};

TEST_F(ArchiveTest, ExportWritesAZipThatOutsideToolsAccept) {
    // The objects use b, a and c, while asset_refs names a and an asset that no object uses. The
    // unused one must be missing from both the ZIP and the exported asset_refs.
    Json document = world_document_using({"b", "a", "c"});
    document["asset_refs"] = json_text(R"({"a":{},"unused":{}})");
    auto result = export_world_zip(root(), out() / "w.zip", world_package(document), records);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["asset_count"], 3);
    // Three pixels of 70 bytes each, 210 in total.
    EXPECT_EQ((*result)["asset_bytes"], 3 * kPixelPng.size());
    EXPECT_EQ((*result)["archive_bytes"], std::filesystem::file_size(out() / "w.zip"));
    EXPECT_EQ((*result)["path"], (out() / "w.zip").string());
    EXPECT_EQ(run_command("unzip -tqq " + quoted(out() / "w.zip")), 0);
    // Entries are stored, dated 1980 and carry mode 0600 whatever the source files have. The
    // assets get running numbers in place of their file names.
    EXPECT_EQ(python_names(out() / "w.zip"),
              "world.json 0o100600 1980 0\nmanifest.json 0o100600 1980 0\nassets/0000.png 0o100600 1980 0\n"
              "assets/0001.png 0o100600 1980 0\nassets/0002.png 0o100600 1980 0");
    // Only the ZIP is left: no snapshot folder, no temporary file.
    EXPECT_EQ(names_in(out() / "."), (std::vector<std::string>{"project", "project/assets", "project/assets/a.png",
                                                               "project/assets/b.png", "project/assets/c.png",
                                                               "project/assets/unused.png", "w.zip"}));

    TempDir unpacked;
    ASSERT_EQ(run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(unpacked.path())), 0);
    const Json manifest = read_json(unpacked / "manifest.json");
    EXPECT_EQ(manifest["format"], "tessil-world");
    EXPECT_EQ(manifest["asset_bytes"], 3 * kPixelPng.size());
    ASSERT_EQ(manifest["assets"].size(), 3u);
    // The manifest lists a, b, c although the document and the records both put b first, so a
    // becomes 0000.png and b 0001.png.
    EXPECT_EQ(manifest["assets"][0]["id"], "a");
    EXPECT_EQ(manifest["assets"][1]["id"], "b");
    EXPECT_EQ(manifest["assets"][2]["path"], "assets/0002.png");
    const Json world = read_json(unpacked / "world.json");
    // The reference to the unused asset is gone, while that of a stays.
    EXPECT_EQ(to_compact_json(world["document"]["asset_refs"]), R"({"a":{}})");
    EXPECT_EQ(read_text(unpacked / "assets/0001.png"), kPixelPng);
}

// The refusals build on each other: assets/a.png is in turn intact, missing, a symlink and a file
// with wrong content, so the order of the steps matters. The checks at the end cover the whole
// sequence.
TEST_F(ArchiveTest, ExportRefusalsLeaveNothingBehind) {
    const Json package = world_package(world_document_using({"a"}));
    // An empty file is enough to occupy the name, and reading it back at the end shows that the
    // refused export did not write to it.
    write_text(out() / "taken.zip", "");
    EXPECT_EQ(export_world_zip(root(), out() / "taken.zip", package, records).error(),
              (LocalApiError{"already_exists", "出力先ファイルは既に存在します。"}));
    // std::filesystem::exists follows links and reports false for this one. The refusal shows that
    // the link itself counts as an occupied name.
    std::filesystem::create_symlink(out() / "nowhere", out() / "dangling.zip");
    EXPECT_EQ(export_world_zip(root(), out() / "dangling.zip", package, records).error().code, "already_exists");
    std::filesystem::create_directory(out() / "real");
    // The folder behind the link is an ordinary one, so it is the link in the output path that is
    // refused.
    std::filesystem::create_directory_symlink(out() / "real", out() / "linked");
    EXPECT_EQ(export_world_zip(root(), out() / "linked/w.zip", package, records).error(),
              (LocalApiError{"invalid_archive", "通常のフォルダを指定してください。"}));

    Json sized = records;
    // The file has 70 bytes, so a registered size of 100 contradicts it. Changes go into copies,
    // which leaves records intact for the later steps.
    sized[1]["size"] = 100;
    EXPECT_EQ(export_world_zip(root(), out() / "w.zip", package, sized).error(),
              (LocalApiError{"invalid_archive", "素材「Pixel a」のサイズまたはSHA-256が登録情報と一致しません。"}));
    Json excluded = records;
    excluded[1]["included"] = false;
    EXPECT_EQ(export_world_zip(root(), out() / "w.zip", package, excluded).error(),
              (LocalApiError{"missing_asset", "素材「Pixel a」がZIPに同梱されていません。"}));
    std::filesystem::remove(root() / "assets/a.png");
    EXPECT_EQ(export_world_zip(root(), out() / "w.zip", package, records).error(),
              (LocalApiError{"missing_asset",
                             "素材「Pixel a」のファイルを開けません。保存場所とアクセス権を確認してください。"}));
    // The link leads to a valid PNG inside the same folder, yet the asset is refused as not being
    // a regular file.
    std::filesystem::create_symlink(root() / "assets/b.png", root() / "assets/a.png");
    EXPECT_EQ(export_world_zip(root(), out() / "w.zip", package, records).error(),
              (LocalApiError{"invalid_archive", "素材「Pixel a」を読み込めません。素材は容量上限内の通常ファイルにしてください。"}));
    std::filesystem::remove(root() / "assets/a.png");
    write_text(root() / "assets/a.png", "not a png");
    // rfind with position 0 matches at the start alone, so this compares the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(export_world_zip(root(), out() / "w.zip", package, records).error().message.rfind("素材「Pixel a」を使用できません。", 0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(out() / "w.zip"));
    EXPECT_TRUE(testing::temp_files(out()).empty());
    EXPECT_EQ(read_text(out() / "taken.zip"), "");
}

// In the file the entries lie back to back in the order of the central
// directory, the JSON entries first, so a reader streaming from the start
// meets world.json first.
TEST_F(ArchiveTest, ExportLaysOutEntriesInTheirOrder) {
    auto result = export_world_zip(root(), out() / "w.zip", world_package(world_document_using({"b", "a", "c"})), records);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::string text = read_text(out() / "w.zip");
    // The view points into text and is valid as long as that string lives unchanged.
    const zip::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::vector<std::string> names;
    std::size_t at = 0;
    // Walks the local headers from the first byte without consulting the central directory. Stray
    // bytes between two entries would end the loop early and leave names short.
    while (at + zip::kLocalHeaderBytes <= bytes.size() && zip::read_u32(bytes, at) == zip::kLocalHeaderSignature) {
        const zip::LocalHeader local = zip::read_local_header(bytes.subspan(at).first<zip::kLocalHeaderBytes>());
        names.push_back(text.substr(at + zip::kLocalHeaderBytes, local.name_length));
        // Works because the local header carries the real compressed size. A pixel asset without
        // an extra field takes 30 + 15 + 70 = 115 bytes: header, name and data.
        at += zip::kLocalHeaderBytes + local.name_length + local.extra_length + local.compressed_size;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"world.json", "manifest.json", "assets/0000.png", "assets/0001.png",
                                               "assets/0002.png"}));
    // Reading the signature needs four bytes, so the bound is asserted first. The directory must
    // begin right where the last entry ends.
    ASSERT_LE(at + 4, bytes.size());
    EXPECT_EQ(zip::read_u32(bytes, at), zip::kCentralHeaderSignature);
}

// The last asset fails its check after the first ones were already written
// into the working file of the asset entries.
TEST_F(ArchiveTest, ARefusalAfterAssetsWereWrittenLeavesNothingBehind) {
    // c is numbered last, so a and b have already passed when its content is refused.
    write_text(root() / "assets/c.png", "not a png");
    auto result = export_world_zip(root(), out() / "w.zip", world_package(world_document_using({"b", "a", "c"})), records);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message.rfind("素材「Pixel c」を使用できません。", 0), 0u) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(out() / "w.zip"));
    EXPECT_TRUE(testing::temp_files(out()).empty());
}

TEST_F(ArchiveTest, WorldWithoutAssetsNeedsNoAssetsFolder) {
    // Without the folder, an export that tried to open it regardless would fail here.
    std::filesystem::remove_all(root() / "assets");
    Json document = world_document_using({});
    document["asset_refs"] = Json::object();
    auto result = export_world_zip(root(), out() / "w.zip", world_package(document), Json::array());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(python_names(out() / "w.zip"), "world.json 0o100600 1980 0\nmanifest.json 0o100600 1980 0");
    // The lambda limits the life of the unpack folder: it is removed as soon as the text has been
    // read.
    const auto world_text = [&] {
        TempDir unpacked;
        run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(unpacked.path()));
        return read_text(unpacked / "world.json");
    }();
    // The empty reference section travels as it is.
    EXPECT_NE(world_text.find("\"asset_refs\""), std::string::npos);
    EXPECT_EQ(world_text.find("source_version_id"), std::string::npos);
}

TEST_F(ArchiveTest, RoundTripUnpacksUnderNewNames) {
    ASSERT_TRUE(export_world_zip(root(), out() / "w.zip", world_package(world_document_using({"b", "a"})), records));
    // The target does not exist yet, so the import has to create it.
    auto imported = import_world_zip(out() / "w.zip", out() / "target");
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_EQ(names_in(out() / "target"), (std::vector<std::string>{"assets", "assets/0000.png", "assets/0001.png",
                                                                    "manifest.json", "world.json"}));
    ASSERT_EQ(imported->assets.size(), 2u);
    // png_record sets no metadata, so the width was added on the way, with 1 matching the 1x1
    // pixel.
    EXPECT_EQ(imported->assets[0]["metadata"]["width"], 1);
    // The values handed back must equal what was written to disk, so a caller can use them without
    // reading the files again.
    EXPECT_EQ(to_compact_json(read_json(out() / "target/manifest.json")["assets"]), to_compact_json(imported->assets));
    EXPECT_EQ(to_compact_json(read_json(out() / "target/world.json")), to_compact_json(imported->package));
    EXPECT_TRUE(testing::temp_files(out()).empty());

    // An empty target folder is filled; one holding a hidden file is refused.
    std::filesystem::create_directory(out() / "empty");
    EXPECT_TRUE(import_world_zip(out() / "w.zip", out() / "empty").has_value());
    std::filesystem::create_directory(out() / "hidden");
    // A dot file counts as content, so a folder that looks empty in a plain listing is still
    // refused.
    write_text(out() / "hidden/.x", "");
    EXPECT_EQ(import_world_zip(out() / "w.zip", out() / "hidden").error(),
              (LocalApiError{"already_exists", "取り込み先には新しいフォルダか空のフォルダを指定してください。"}));
    // The ZIP behind the link was imported just before, so the link alone causes the refusal.
    std::filesystem::create_symlink(out() / "w.zip", out() / "link.zip");
    EXPECT_EQ(import_world_zip(out() / "link.zip", out() / "t2").error(),
              (LocalApiError{"invalid_archive", "素材は容量上限内の通常ファイルにしてください。"}));
}

// The unpacked names are durable only once their folders are synced: the
// import syncs assets/, the target and, for a new target, its parent, in
// that order; any of those failing leaves no target behind.
TEST_F(ArchiveTest, ImportSyncsTheFoldersItFillsAndAFailedSyncLeavesNoTarget) {
    // The first import runs without a fault and records its steps. The later ones repeat it with a
    // single sync failing, which relies on the same archive producing the same sequence of steps.
    ASSERT_TRUE(export_world_zip(root(), out() / "w.zip", world_package(world_document_using({"a"})), records));
    testing::FaultyFileSystem counting;
    ASSERT_TRUE(import_world_zip(out() / "w.zip", out() / "counted", counting).has_value());
    // Every step of the import goes through its file system: the working
    // files' before the install, then the links that place the files and
    // the three folder syncs, and the working files' removal last.
    const auto& log = counting.log;
    // Searches from the back. The base() of the reverse iterator is the element right after the
    // last link, so the loop below collects the unbroken run of syncs that follows it.
    const auto last_link = std::find(log.rbegin(), log.rend(), testing::Step::Link);
    ASSERT_NE(last_link, log.rend());
    std::vector<int> folder_syncs;
    for (auto it = last_link.base(); it != log.end() && *it == testing::Step::Sync; ++it) {
        // The position in the log is kept because it serves as fail_at for the next runs.
        folder_syncs.push_back(static_cast<int>(it - log.begin()));
    }
    ASSERT_EQ(folder_syncs.size(), 3u);
    for (const int step : folder_syncs) {
        testing::FaultyFileSystem faulty;
        faulty.fail_at = step;
        faulty.error = std::error_code(EIO, std::generic_category());
        // A fresh name for each round keeps the target new; the sync of the parent folder belongs
        // to new targets, so reusing a folder could shift the steps.
        const auto target = out() / ("t" + std::to_string(step));
        auto imported = import_world_zip(out() / "w.zip", target, faulty);
        ASSERT_FALSE(imported.has_value()) << step;
        EXPECT_EQ(imported.error(), io_error_to_api_error(faulty.error)) << step;
        // The links were already in place when the sync failed, so the import has to take the
        // filled folder away again.
        EXPECT_FALSE(std::filesystem::exists(target)) << step;
    }
    EXPECT_TRUE(testing::temp_files(out()).empty());
}

// Unpacks our export, lets `change` edit it, and packs it again with
// Info-ZIP's zip (deflate), then imports it.
class RepackTest : public ArchiveTest {
protected:
    // Exports on the first call and reuses w.zip afterwards, so several changes in one test start
    // from the same archive. Each call unpacks into a new folder and clears the target, which
    // keeps one change from reaching the next. A failed export is returned as the result.
    std::expected<ImportedArchive, LocalApiError> repack(const std::function<void(const std::filesystem::path&)>& change,
                                                         const std::string& zip_flags = "-q -X -r") {
        const Json document = world_document_using({"b", "a"});
        if (!std::filesystem::exists(out() / "w.zip")) {
            auto exported = export_world_zip(root(), out() / "w.zip", world_package(document), records);
            if (!exported) return std::unexpected(exported.error());
        }
        TempDir work;
        run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(work / "x"));
        change(work / "x");
        const auto repacked = work / "re.zip";
        // The cd makes the entry names relative to the unpacked folder. The JSON files come first,
        // then the assets as ls sorts them; its error output is dropped for a tree without assets.
        // The -X flag leaves out extra file attributes.
        run_command("cd " + quoted(work / "x") + " && zip " + zip_flags + " " + quoted(repacked) +
                    " world.json manifest.json $(ls assets/* 2>/dev/null)");
        std::filesystem::remove_all(out() / "target");
        return import_world_zip(repacked, out() / "target");
    }
    // Parses the manifest, applies the change and writes it back, so the file stays valid JSON and
    // just the edited value differs.
    static void edit_manifest(const std::filesystem::path& x, const std::function<void(Json&)>& change) {
        Json manifest = read_json(x / "manifest.json");
        change(manifest);
        write_text(x / "manifest.json", to_compact_json(manifest));
    }
};

TEST_F(RepackTest, InfoZipDeflateAndStoredArchivesImport) {
    auto deflated = repack([](const auto&) {});
    ASSERT_TRUE(deflated.has_value()) << deflated.error().message;
    // The flag -0 stores the entries without compression, so the second import takes the other
    // method. Equal asset records show that the compression method leaves no trace in the result.
    auto stored = repack([](const auto&) {}, "-q -X -0");
    ASSERT_TRUE(stored.has_value()) << stored.error().message;
    EXPECT_EQ(to_compact_json(stored->assets), to_compact_json(deflated->assets));
}

// Covers a second foreign writer with both methods.
TEST_F(RepackTest, PythonZipfileArchivesImport) {
    ASSERT_TRUE(export_world_zip(root(), out() / "w.zip", world_package(world_document_using({"b", "a"})), records));
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        TempDir work;
        run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(work / "x"));
        // The chdir gives entry names relative to the unpacked folder, and the JSON files are
        // written ahead of the sorted assets.
        const std::string script =
            std::string("import os,sys,zipfile; z=zipfile.ZipFile(sys.argv[2],'w',zipfile.") + method +
            "); os.chdir(sys.argv[1]); [z.write(n) for n in ['world.json','manifest.json']+"
            "['assets/'+f for f in sorted(os.listdir('assets'))]]; z.close()";
        ASSERT_EQ(run_command("python3 -c \"" + script + "\" " + quoted(work / "x") + " " + quoted(work / "p.zip")), 0);
        std::filesystem::remove_all(out() / "target");
        auto imported = import_world_zip(work / "p.zip", out() / "target");
        // The streamed message is evaluated when the check fails and not otherwise, so error() is
        // not called on a successful import.
        EXPECT_TRUE(imported.has_value()) << method << ": " << imported.error().message;
    }
}

// Each case applies one change to a fresh copy of a valid export and expects an exact error. index
// 0 of the manifest is asset a and index 1 is b, which explains the names in the messages.
TEST_F(RepackTest, ImportRefusesManifestFaults) {
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path&)> change;
        LocalApiError error;
    };
    const std::vector<Case> cases = {
        {"format_version 1.0",
         [](const auto& x) { edit_manifest(x, [](Json& m) { m["format_version"] = 1.0; }); },
         {"invalid_archive", "tessil-world版1のmanifest.jsonが必要です。"}},
        {"undeclared file", [](const auto& x) { write_text(x / "assets/extra.png", kPixelPng); },
         {"invalid_archive", "未登録ファイルまたは素材合計の不一致があります。"}},
        {"wrong asset_bytes", [](const auto& x) { edit_manifest(x, [](Json& m) { m["asset_bytes"] = 1; }); },
         {"invalid_archive", "未登録ファイルまたは素材合計の不一致があります。"}},
        {"duplicate path",
         [](const auto& x) { edit_manifest(x, [](Json& m) { m["assets"][1]["path"] = m["assets"][0]["path"]; }); },
         {"invalid_archive", "素材パスが重複しています。"}},
        {"upper-case hash",
         [](const auto& x) {
             edit_manifest(x, [](Json& m) {
                 std::string h = m["assets"][0]["content_hash"];
                 // toupper is undefined for negative char values, hence the cast. Digits have no
                 // upper case, so the case depends on the hash holding at least one letter.
                 for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 m["assets"][0]["content_hash"] = h;
             });
         },
         {"invalid_archive", "SHA-256は小文字16進64桁にしてください。"}},
        {"hash differs",
         [](const auto& x) { edit_manifest(x, [](Json& m) { m["assets"][0]["content_hash"] = std::string(64, '0'); }); },
         {"invalid_archive", "素材のSHA-256が一致しません。"}},
        {"size differs", [](const auto& x) { edit_manifest(x, [](Json& m) { m["assets"][0]["size"] = 69; }); },
         {"invalid_archive", "素材のZIP内メタデータが不正です。"}},
        {"export forbidden",
         [](const auto& x) { edit_manifest(x, [](Json& m) { m["assets"][0]["export_allowed"] = false; }); },
         {"export_forbidden", "素材「Pixel a」は再配布できません。"}},
        {"unused asset",
         [](const auto& x) {
             // asset_bytes stays at 140 for two pixels although three files now total 210. The
             // expected error therefore also shows that an unused asset is reported ahead of a
             // wrong total.
             edit_manifest(x, [](Json& m) {
                 Json extra = m["assets"][0];
                 extra["id"] = "spare";
                 extra["path"] = "assets/spare.png";
                 m["assets"].push_back(extra);
             });
             // The file has to exist under the declared path, otherwise the case would test a
             // missing file. Its copied size and hash stay correct because the content is the
             // same.
             std::filesystem::copy_file(x / "assets/0000.png", x / "assets/spare.png");
         },
         {"invalid_archive", "未使用の素材は同梱できません。"}},
        {"not included", [](const auto& x) { edit_manifest(x, [](Json& m) { m["assets"][1]["included"] = false; }); },
         {"missing_asset", "素材「Pixel b」がZIPに同梱されていません。"}},
        {"broken world.json", [](const auto& x) { write_text(x / "world.json", "{"); },
         {"invalid_json", "JSONがオブジェクトの途中で終わっています（1行2列）。"}},
    };
    for (const auto& c : cases) {
        auto result = repack(c.change);
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error(), c.error) << c.label << " " << result.error().message;
        // A refused import must not leave a target, even where it got as far as reading the
        // assets.
        EXPECT_FALSE(std::filesystem::exists(out() / "target")) << c.label;
        EXPECT_TRUE(testing::temp_files(out()).empty()) << c.label;
    }
}

TEST_F(RepackTest, AssetDeclaredUnderAnotherNameIsRenumbered) {
    auto imported = repack([](const auto& x) {
        // File and manifest are renamed together, so the archive stays consistent and the import
        // must accept it. The name pic_b.png does not survive: the second asset is again written
        // as 0001.png.
        std::filesystem::rename(x / "assets/0001.png", x / "assets/pic_b.png");
        edit_manifest(x, [](Json& m) { m["assets"][1]["path"] = "assets/pic_b.png"; });
    });
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_EQ(imported->assets[1]["path"], "assets/0001.png");
    EXPECT_TRUE(std::filesystem::exists(out() / "target/assets/0001.png"));
}

// Follows a world from one project through a ZIP into a new project and out again, then tries
// destinations and an archive that must be refused.
TEST_F(ArchiveTest, ImportAsNewProjectKeepsDocumentAndAssets) {
    const Json document = world_document_using({"b", "a"});
    ASSERT_TRUE(export_world_zip(root(), out() / "w.zip", world_package(document, "Round"), records));
    auto project = import_zip_as_new_project(out() / "w.zip", out() / "new");
    ASSERT_TRUE(project.has_value()) << project.error().message;
    // canonical resolves links in the temporary path, so the comparison holds where that folder is
    // reached through one.
    EXPECT_EQ(project->root, std::filesystem::canonical(out() / "new"));
    const auto& state = project->state;
    // The active id has to name a draft that exists, since at() on the next lines would throw
    // otherwise.
    ASSERT_EQ(state.drafts.count(state.active_draft_id), 1u);
    Json expected_document = document;
    EXPECT_EQ(to_compact_json(state.drafts.at(state.active_draft_id)["document"]), to_compact_json(expected_document));
    EXPECT_EQ(state.assets.size(), 2u);
    EXPECT_TRUE(state.assets.contains("a"));
    EXPECT_EQ(state.assets.at("a")["status"], "ready");
    // The names are relative to the output folder, so the prefix finds a working folder left
    // beside the new project.
    for (const auto& name : names_in(out() / ".")) EXPECT_FALSE(name.starts_with(".corvalen-import-")) << name;

    // The new project exports again to an equivalent archive.
    ProjectSession opened = std::move(*project);
    // Neither a version nor a draft is named. The two assets counted below match the imported
    // world, which is the active draft.
    auto again = export_selection_to_zip_path(opened, out() / "again.zip", std::nullopt, std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ((*again)["asset_count"], 2);
    EXPECT_EQ(run_command("unzip -tqq " + quoted(out() / "again.zip")), 0);

    std::filesystem::create_directory(out() / "busy");
    write_text(out() / "busy/.hidden", "");
    EXPECT_EQ(import_zip_as_new_project(out() / "w.zip", out() / "busy").error(),
              (LocalApiError{"directory_not_empty", "取り込み先は新しいフォルダか空のフォルダを指定してください。"}));
    std::filesystem::create_directory(out() / "empty");
    // The folder behind the link is empty and is accepted directly a few lines below, so the link
    // is what gets refused here.
    std::filesystem::create_directory_symlink(out() / "empty", out() / "linked");
    EXPECT_EQ(import_zip_as_new_project(out() / "w.zip", out() / "linked").error(),
              (LocalApiError{"unsafe_path", "通常のフォルダを指定してください。"}));
    EXPECT_TRUE(import_zip_as_new_project(out() / "w.zip", out() / "empty").has_value());
    // The 55 bytes exceed the 22 of an end record, so the file is not simply too short to hold
    // one.
    write_text(out() / "bad.zip", "not a zip at all, but long enough to hold an end record");
    EXPECT_EQ(import_zip_as_new_project(out() / "bad.zip", out() / "fresh").error().message, "ZIP終端が不正です。");
    EXPECT_FALSE(std::filesystem::exists(out() / "fresh"));
    for (const auto& name : names_in(out() / ".")) EXPECT_FALSE(name.starts_with(".corvalen-import-")) << name;
}

TEST_F(ArchiveTest, SelectionExportChoosesVersionOrDraft) {
    auto created = create_project_session(out() / "p", "Selected");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    ProjectSession project = std::move(*created);
    Json version_document = world_document_using({});
    // Changes the name of one object so that the version's document differs from a plain template.
    // The comparison after the export can then tell that this version was written.
    version_document["objects"].begin()->operator[]("name") = "from version";
    project.state.versions["version_1"] =
        Json{{"id", "version_1"}, {"name", "初版"}, {"document", version_document}, {"created_at", 1}};
    // Has no name on purpose of the later export, which must succeed without one.
    project.state.versions["version_2"] = Json{{"id", "version_2"}, {"document", version_document}, {"created_at", 2}};
    {
        // The inner scope releases the lock before the exports begin. An export attempted while
        // the lock is held ends in a conflict, as the last step of this test shows.
        auto lock = acquire_project_lock(project.root);
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(commit_project_state(project.root, project.state).has_value());
    }
    // version_1 exists, so the refusal comes from naming a version and a draft at once.
    EXPECT_EQ(export_selection_to_zip_path(project, out() / "x.zip", "version_1", "d").error(),
              (LocalApiError{"invalid_request", "書き出す下書きかバージョンを一つ選択してください。"}));
    // An unknown version and an unknown draft give the same error.
    EXPECT_EQ(export_selection_to_zip_path(project, out() / "x.zip", "nope", std::nullopt).error(), not_found_error());
    EXPECT_EQ(export_selection_to_zip_path(project, out() / "x.zip", std::nullopt, "nope").error(), not_found_error());

    auto version = export_selection_to_zip_path(project, out() / "v.zip", "version_1", std::nullopt);
    ASSERT_TRUE(version.has_value()) << version.error().message;
    TempDir unpacked;
    ASSERT_EQ(run_command("unzip -qq " + quoted(out() / "v.zip") + " -d " + quoted(unpacked.path())), 0);
    const Json world = read_json(unpacked / "world.json");
    // The version's name travels in the package, while its id stays behind in the project.
    EXPECT_EQ(world["source_version_name"], "初版");
    EXPECT_FALSE(world.contains("source_version_id"));
    EXPECT_EQ(to_compact_json(world["document"]), to_compact_json(version_document));

    // A version without a name carries none.
    auto unnamed = export_selection_to_zip_path(project, out() / "u.zip", "version_2", std::nullopt);
    ASSERT_TRUE(unnamed.has_value()) << unnamed.error().message;

    auto draft = export_selection_to_zip_path(project, out() / "d.zip", std::nullopt, project.state.active_draft_id);
    ASSERT_TRUE(draft.has_value()) << draft.error().message;

    // The lock lives until the end of the test, so the export meets it and reports a conflict
    // instead of waiting.
    auto held = acquire_project_lock(project.root);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(export_selection_to_zip_path(project, out() / "l.zip", std::nullopt, std::nullopt).error().code,
              "conflict");
}

}  // namespace
}  // namespace corvalen::local_authoring

namespace corvalen::local_authoring {
namespace {

// The document's references are checked against the kinds of the records
// that travel with it: a panorama must be an image.
TEST_F(ArchiveTest, ExportRefusesAReferenceOfTheWrongKind) {
    Json document = world_document_using({"b"});
    // Changes just the declared kind; the MIME type and the file remain a PNG. The refusal
    // therefore rests on the record's kind and not on the content. The fixture is built anew for
    // each test, so the edit does not carry over.
    for (auto& record : records) {
        if (record["id"] == "b") record["kind"] = "audio";
    }
    // b is also used by an object, so its record belongs to the export in either case and the
    // reference is refused for its kind, not for a missing asset.
    document["scene_presets"]["scene.start"]["environment"]["panorama_asset_id"] = "b";
    auto result = export_world_zip(root(), out() / "w.zip", world_package(document), records);
    ASSERT_FALSE(result.has_value());
    // Code and message are joined so that one comparison covers both.
    EXPECT_EQ(result.error().code + " " + result.error().message, "invalid_request パノラマ背景には画像素材を選択してください");
    EXPECT_FALSE(std::filesystem::exists(out() / "w.zip"));
}

}  // namespace
}  // namespace corvalen::local_authoring
