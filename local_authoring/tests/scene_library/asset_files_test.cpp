// Asset copies between a project and the library, and the checks of library
// asset records.

#include <gtest/gtest.h>

#include "library_fixture.h"

namespace corvalen::local_authoring {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Every instance gets a temporary folder of its own with an empty assets folder on both sides.
// Members are built in declaration order, so dir has to stay ahead of project and library, whose
// paths are made from it.
struct CopyFixture {
    TempDir dir;
    std::filesystem::path project = dir / "project";
    std::filesystem::path library = dir / "library";
    CopyFixture() {
        std::filesystem::create_directories(project / "assets");
        std::filesystem::create_directories(library / "assets");
    }
    // Puts "assets/" in front of name, so callers pass bare file names. With the defaults there is
    // no recorded size or hash to compare and no fixed destination, and the copy is then named by
    // its content.
    std::expected<CopiedAsset, LocalApiError> copy(const std::string& name, const Json& record = Json::object(),
                                                   std::optional<std::string_view> destination = std::nullopt) {
        return copy_asset_file(posix_file_system(), project, "assets/" + name, library, destination, record);
    }
    // A directory iterator gives no fixed order, so callers compare at most a single name, or just
    // the count.
    std::vector<std::string> library_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(library / "assets")) names.push_back(e.path().filename());
        return names;
    }
};

// Writes the empty file first because resize_file needs one that exists; the added length reads as
// zero bytes, so large sizes need no buffer in memory.
void sized_file(const std::filesystem::path& path, std::uint64_t size) {
    write_text(path, "");
    std::filesystem::resize_file(path, size);
}

TEST(LibraryAssetFiles, CopiesByContentOnce) {
    CopyFixture f;
    write_text(f.project / "assets/a.bin", "same");
    write_text(f.project / "assets/b.bin", "same");
    auto first = f.copy("a.bin");
    ASSERT_TRUE(first.has_value()) << format_local_error(first.error());
    EXPECT_EQ(first->size, 4u);
    EXPECT_EQ(first->content_hash, sha256_hex("same"));
    // The record agrees with the four bytes of "same", so this copy passes the checks and ends at
    // the name the first one already took: the content's hash plus the source's extension.
    auto second = f.copy("b.bin", Json::object({{"size", 4}, {"content_hash", sha256_hex("same")}}));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(f.library_files(), std::vector<std::string>{sha256_hex("same") + ".bin"});
}

TEST(LibraryAssetFiles, RecordChecks) {
    struct Case {
        const char* name;
        Json record;
        std::optional<LocalApiError> error;
    };
    const LocalApiError changed = api_error("asset_changed", "素材ファイルが変更されています。素材を登録し直してください。");
    // The source is "bytes", five bytes long: size 5 passes and size 6 is refused. A field that is
    // absent is skipped, so the hash row fails on its hash alone.
    const Case cases[] = {
        {"no size or hash", Json::object(), std::nullopt},
        {"right size and hash", Json::object({{"size", 5}, {"content_hash", sha256_hex("bytes")}}), std::nullopt},
        {"other size", Json::object({{"size", 6}}), changed},
        {"other hash", Json::object({{"content_hash", sha256_hex("other")}}), changed},
        // Values of other types are not compared.
        {"size as text", Json::object({{"size", "6"}, {"content_hash", 3}}), std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh fixture per row keeps the copy of an accepted row out of the empty-folder check
        // of a refused one.
        CopyFixture f;
        write_text(f.project / "assets/a.bin", "bytes");
        auto copied = f.copy("a.bin", c.record);
        EXPECT_EQ(copied.has_value(), !c.error) << c.name;
        if (!copied && c.error) {
            EXPECT_EQ(copied.error(), *c.error) << c.name;
        }
        // A refused copy leaves the destination folder as it was.
        if (c.error) {
            EXPECT_TRUE(f.library_files().empty()) << c.name;
        }
    }
}

// The limit itself is allowed and one byte more is refused; an empty file is refused with the same
// error as one that is too big.
TEST(LibraryAssetFiles, SizeLimitBothSides) {
    CopyFixture f;
    sized_file(f.project / "assets/exact.bin", kMaxLibraryAssetBytes);
    sized_file(f.project / "assets/over.bin", kMaxLibraryAssetBytes + 1);
    write_text(f.project / "assets/empty.bin", "");
    auto exact = f.copy("exact.bin");
    ASSERT_TRUE(exact.has_value()) << format_local_error(exact.error());
    EXPECT_EQ(exact->size, kMaxLibraryAssetBytes);
    for (const char* name : {"over.bin", "empty.bin"}) {
        auto refused = f.copy(name);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), invalid_request_error("保存する素材の容量が不正です。")) << name;
    }
    // The refused ones wrote nothing, not even a temporary file.
    EXPECT_EQ(f.library_files().size(), 1u);
}

TEST(LibraryAssetFiles, AnExistingDestinationIsNeverChanged) {
    CopyFixture f;
    write_text(f.project / "assets/a.bin", "new content");
    write_text(f.library / "assets/taken.bin", "old content");
    // Both contents are 11 bytes long, so equal sizes are not enough for the existing file to
    // count as the same asset.
    auto refused = f.copy("a.bin", Json::object(), "assets/taken.bin");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), api_error("asset_changed", "保存先の素材が変更されています。"));
    EXPECT_EQ(read_text(f.library / "assets/taken.bin"), "old content");
    EXPECT_TRUE(testing::temp_files(f.library / "assets").empty());
}

TEST(LibraryAssetFiles, SourcesThatAreNoRegularFilesAreRefused) {
    CopyFixture f;
    std::filesystem::create_directories(f.project / "assets/folder.bin");
    write_text(f.dir / "outside", "x");
    // The target is a regular file of one byte, an acceptable size, so the refusal shows that the
    // link itself is judged and not followed.
    std::filesystem::create_symlink(f.dir / "outside", f.project / "assets/link.bin");
    for (const char* name : {"folder.bin", "link.bin"}) {
        auto refused = f.copy(name);
        ASSERT_FALSE(refused.has_value()) << name;
        EXPECT_EQ(refused.error(), invalid_request_error("保存する素材の容量が不正です。")) << name;
    }
    auto missing = f.copy("missing.bin");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "io_error");
}

TEST(LibraryAssetFiles, LibraryAssetPaths) {
    TempDir dir;
    write_text(dir / "assets/ok.bin", "x");
    write_text(dir / "assets/empty.bin", "");
    std::filesystem::create_directories(dir / "assets/sub.bin");
    // No catalogue has been written to this folder, and opening it for reading still has to
    // succeed.
    auto library = open_scene_library(dir.path(), LibraryAccess::Read);
    ASSERT_TRUE(library.has_value());
    const LocalApiError bad_form = api_error("unsafe_path", "ライブラリ素材のパスが不正です。");
    const LocalApiError unusable = invalid_request_error("ライブラリ素材が見つからないか容量が不正です。");
    struct Case {
        Json path;
        std::optional<LocalApiError> error;  // nullopt: accepted; code io_error checked by code
    };
    // A path that is no text answers not found. For text the form comes before the disk:
    // "scenes/ok.bin" and "assets/a/b" do not exist either, yet they get the form error and not
    // io_error.
    const Case cases[] = {
        {"assets/ok.bin", std::nullopt},
        {7, not_found_error()},
        {"assets/", bad_form},
        {"scenes/ok.bin", bad_form},
        {"assets/with space.bin", bad_form},
        {"assets/a/b", bad_form},
        // Passes the character check; the path resolver refuses it.
        {"assets/..", api_error("unsafe_path", "プロジェクト外のパスは使用できません。")},
        {"assets/empty.bin", unusable},
        {"assets/sub.bin", unusable},
        {"assets/missing.bin", api_error("io_error", "ファイルかフォルダが見つかりません。")},
    };
    for (const auto& c : cases) {
        auto path = library_asset_path(*library, Json::object({{"path", c.path}}));
        EXPECT_EQ(path.has_value(), !c.error) << c.path.dump();
        if (!path && c.error) {
            EXPECT_EQ(path.error(), *c.error) << c.path.dump();
        }
    }
}

TEST(LibraryAssetFiles, AssetsWithoutMimeTypeAreOctetStreams) {
    TempDir dir;
    testing::LibraryProject p = testing::make_library_project(dir);
    // Removes the type from the session and, by the commit, from the stored project, so the saved
    // entry has none to pass on.
    p.session.state.assets.at("asset_texture").erase("mime_type");
    ASSERT_TRUE(commit_project_state(p.session.root, p.session.state).has_value());
    const std::string id = testing::text_of(p.save("op-1"), "id");
    auto content = read_asset_content(p.session, "scene-library:" + id + ":asset_texture");
    ASSERT_TRUE(content.has_value()) << format_local_error(content.error());
    EXPECT_EQ(content->mime_type, "application/octet-stream");
}

}  // namespace
}  // namespace corvalen::local_authoring
