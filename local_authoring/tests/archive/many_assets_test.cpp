// Export and import of a world with many assets, whose digests are worked
// out on several threads: the archive must be exactly the one a single
// pass writes, and a refusal the first one in the assets' order.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

using testing::build_raw_zip;
using testing::raw_entry;
using testing::read_json;
using testing::read_text;
using testing::run_command;
using testing::quoted;
using testing::TempDir;
using testing::write_text;
using testing::world_package;

constexpr int kAssets = 48;

std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

// Ids sort as the assets are numbered: the archive lists assets by id.
std::string asset_id(int i) { return std::string(i < 10 ? "buffer0" : "buffer") + std::to_string(i); }

std::string entry_name(int i) {
    std::string number = std::to_string(i);
    return "assets/" + std::string(4 - number.size(), '0') + number + ".bin";
}

class ManyAssetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root() / "assets");
        Json ids = Json::array();
        for (int i = 0; i < kAssets; ++i) {
            // The first assets are the largest, so the digests of later
            // ones are ready first.
            std::mt19937 random(static_cast<unsigned>(i));
            std::string bytes(static_cast<std::size_t>((kAssets - i) * 4096 + i), '\0');
            for (char& c : bytes) c = static_cast<char>(random());
            const std::string id = asset_id(i);
            const std::string path = "assets/" + id + ".bin";
            write_text(root() / path, bytes);
            contents.push_back(bytes);
            records.push_back(Json{{"id", id}, {"name", "Buffer " + std::to_string(i)}, {"kind", "gltf_dependency"},
                                   {"mime_type", "application/gltf-buffer"}, {"path", path}, {"status", "ready"}});
            ids.push_back(id);
        }
        Json document = default_world_document("empty");
        document["objects"].begin()->operator[]("asset_ids") = ids;
        package = world_package(document);
    }
    std::filesystem::path root() const { return dir / "project"; }
    std::filesystem::path out() const { return dir.path(); }

    TempDir dir;
    std::vector<std::string> contents;
    Json records = Json::array();
    Json package;
};

TEST_F(ManyAssetsTest, ExportWritesTheArchiveOfOnePassInTheAssetsOrder) {
    auto exported = export_world_zip(root(), out() / "w.zip", package, records);
    ASSERT_TRUE(exported.has_value()) << exported.error().message;
    TempDir unpacked;
    ASSERT_EQ(run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(unpacked.path())), 0);
    const Json manifest = read_json(unpacked / "manifest.json");
    ASSERT_EQ(manifest["assets"].size(), static_cast<std::size_t>(kAssets));
    for (int i = 0; i < kAssets; ++i) {
        const Json& asset = manifest["assets"][static_cast<std::size_t>(i)];
        EXPECT_EQ(asset["id"], asset_id(i));
        EXPECT_EQ(asset["path"], entry_name(i));
        EXPECT_EQ(asset["content_hash"], sha256_of(contents[static_cast<std::size_t>(i)])) << i;
    }
    // Byte for byte the archive of the JSON entries and then every asset
    // in order, each with its own CRC-32.
    const std::uint32_t mode = std::uint32_t{0100600} << 16;
    std::vector<testing::RawEntry> entries{raw_entry("world.json", read_text(unpacked / "world.json"), mode),
                                           raw_entry("manifest.json", read_text(unpacked / "manifest.json"), mode)};
    for (int i = 0; i < kAssets; ++i) entries.push_back(raw_entry(entry_name(i), contents[static_cast<std::size_t>(i)], mode));
    const std::string archive = read_text(out() / "w.zip");
    EXPECT_TRUE(archive == build_raw_zip(entries)) << "the archive differs from the one of a single pass";
    // And so the same every time.
    ASSERT_TRUE(export_world_zip(root(), out() / "again.zip", package, records).has_value());
    EXPECT_TRUE(read_text(out() / "again.zip") == archive);

    auto imported = import_world_zip(out() / "w.zip", out() / "target");
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    ASSERT_EQ(imported->assets.size(), static_cast<std::size_t>(kAssets));
    for (int i = 0; i < kAssets; ++i) {
        EXPECT_EQ(imported->assets[static_cast<std::size_t>(i)]["content_hash"], sha256_of(contents[static_cast<std::size_t>(i)]));
        EXPECT_TRUE(read_text(out() / "target" / entry_name(i)) == contents[static_cast<std::size_t>(i)]) << i;
    }
}

// Refusals found before an asset's digest is asked for (a missing file)
// and after it (a digest that differs from the record) meet in one export,
// on neighbouring assets so that both are in flight at once: whichever
// asset comes first is named.
TEST_F(ManyAssetsTest, ExportNamesTheFirstRefusedAssetInOrder) {
    struct Case {
        int wrong_hash;
        int missing;
        std::string message;
    };
    const std::vector<Case> cases = {
        {3, 4, "素材「Buffer 3」のサイズまたはSHA-256が登録情報と一致しません。"},
        {4, 3, "素材「Buffer 3」のファイルを開けません。保存場所とアクセス権を確認してください。"},
        {46, 47, "素材「Buffer 46」のサイズまたはSHA-256が登録情報と一致しません。"},
    };
    for (const Case& c : cases) {
        Json changed = records;
        changed[static_cast<std::size_t>(c.wrong_hash)]["content_hash"] = sha256_of("other");
        changed[static_cast<std::size_t>(c.missing)]["path"] = "assets/gone.bin";
        auto result = export_world_zip(root(), out() / "w.zip", package, changed);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_FALSE(std::filesystem::exists(out() / "w.zip"));
        EXPECT_TRUE(testing::temp_files(out()).empty());
    }
}

// The same on import: an entry whose bytes do not match its digest, and a
// manifest entry refused before its copy begins.
TEST_F(ManyAssetsTest, ImportNamesTheFirstRefusedAssetInOrder) {
    ASSERT_TRUE(export_world_zip(root(), out() / "w.zip", package, records).has_value());
    TempDir work;
    ASSERT_EQ(run_command("unzip -qq " + quoted(out() / "w.zip") + " -d " + quoted(work / "x")), 0);
    const auto repack = [&](int wrong_hash, int bad_path) {
        Json manifest = read_json(work / "x/manifest.json");
        manifest["assets"][static_cast<std::size_t>(wrong_hash)]["content_hash"] = sha256_of("other");
        manifest["assets"][static_cast<std::size_t>(bad_path)]["path"] = "../escape.bin";
        TempDir edited;
        std::filesystem::copy(work / "x", edited / "x", std::filesystem::copy_options::recursive);
        write_text(edited / "x/manifest.json", to_compact_json(manifest));
        const auto zip = out() / ("re" + std::to_string(wrong_hash) + ".zip");
        run_command("cd " + quoted(edited / "x") + " && zip -q -X -0 " + quoted(zip) + " world.json manifest.json assets/*");
        return import_world_zip(zip, out() / "target");
    };
    auto hash_first = repack(5, 6);
    ASSERT_FALSE(hash_first.has_value());
    EXPECT_EQ(hash_first.error().message, "素材のSHA-256が一致しません。");
    auto path_first = repack(6, 5);
    ASSERT_FALSE(path_first.has_value());
    EXPECT_EQ(path_first.error().message, "素材パスが不正です。");
    EXPECT_FALSE(std::filesystem::exists(out() / "target"));
    EXPECT_TRUE(testing::temp_files(out()).empty());
}

}  // namespace
}  // namespace corvalen::local_authoring
