// Clone of a web archive into a new folder and pull into an open project.

#include <gtest/gtest.h>

#include "archive/archive_fixtures.h"
#include "corvalen/local_authoring/world_archive.h"

namespace corvalen::local_authoring {
namespace {

using testing::kPixelPng;
using testing::png_record;
using testing::TempDir;
using testing::world_document_using;
using testing::world_package;
using testing::write_text;

// SetUp makes web.zip, the archive each test clones or pulls, from a source folder with two assets
// that the document uses. The targets are separate folders beside it.
class WebArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "src/assets");
        // Both files hold the same bytes, so a and b differ only in id and path. Merging assets by
        // content would break the count of 2 expected after a pull.
        write_text(dir / "src/assets/a.png", kPixelPng);
        write_text(dir / "src/assets/b.png", kPixelPng);
        const Json records = Json::array({png_record("a", "assets/a.png"), png_record("b", "assets/b.png")});
        auto exported = export_world_zip(dir / "src", dir / "web.zip", world_package(world_document_using({"a", "b"})),
                                         records);
        ASSERT_TRUE(exported.has_value()) << exported.error().message;
    }
    TempDir dir;
};

TEST_F(WebArchiveTest, CloneRecordsOneMirroredVersionAndNoDraft) {
    // The name is passed with spaces around it and must be stored without them.
    auto first = clone_world_zip_into_folder(dir / "web.zip", dir / "one", "web-v1", " 公開版 ");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // These names are references into first, which therefore has to outlive their use.
    auto& [session, version_id] = *first;
    EXPECT_TRUE(version_id.starts_with("version_"));
    // The prefix version_ has 8 characters and is followed by 64 more.
    EXPECT_EQ(version_id.size(), 8u + 64u);
    EXPECT_TRUE(session.state.drafts.empty());
    // With no draft and mirror_versions set, the stored version is what the project shows as its
    // world.
    EXPECT_EQ(session.state.active_draft_id, "");
    EXPECT_TRUE(session.state.mirror_versions);
    ASSERT_EQ(session.state.versions.size(), 1u);
    EXPECT_EQ(session.state.versions.at(version_id)["name"], "公開版");
    EXPECT_EQ(to_compact_json(session.state.versions.at(version_id)["document"]),
              to_compact_json(world_document_using({"a", "b"})));
    EXPECT_EQ(session.root, std::filesystem::canonical(dir / "one"));

    auto second = clone_world_zip_into_folder(dir / "web.zip", dir / "two", "web-v1", "公開版");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    // The same archive and web version id give the same version id in another folder, so the id
    // may depend neither on chance nor on the target path.
    EXPECT_EQ(second->second, version_id);

    // A web version id of blanks counts as missing.
    EXPECT_EQ(clone_world_zip_into_folder(dir / "web.zip", dir / "three", " ", "x").error(),
              (LocalApiError{"invalid_request", "Web版のバージョンIDがありません。"}));
    EXPECT_EQ(clone_world_zip_into_folder(dir / "web.zip", dir / "three", "v", "").error(),
              (LocalApiError{"invalid_request", "nameは1〜120文字で指定してください。"}));
    // Both refusals must come before the target folder is made, or a failed clone would leave an
    // empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "three"));
}

TEST_F(WebArchiveTest, PullAddsAssetsAndVersionOncePerWebVersion) {
    auto created = create_project_session(dir / "p", "Local");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    ProjectSession session = std::move(*created);
    std::filesystem::create_directories(session.root / "assets");

    auto first = pull_zip_into_project(session, dir / "web.zip", "web-v1", "初版");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(session.state.assets.size(), 2u);
    EXPECT_TRUE(session.state.assets.contains("a"));
    ASSERT_TRUE(session.state.versions.contains(*first));
    EXPECT_TRUE(session.state.mirror_versions);

    // Pulling the same web version again must change nothing: it returns the id from the first
    // pull and adds neither assets nor a version.
    auto again = pull_zip_into_project(session, dir / "web.zip", "web-v1", "初版");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(session.state.assets.size(), 2u);
    EXPECT_EQ(session.state.versions.size(), 1u);

    // Another web version of the same world: the archive ids are taken, so
    // its assets come in under fresh ids and the version refers to those.
    auto other = pull_zip_into_project(session, dir / "web.zip", "web-v2", "第二版");
    ASSERT_TRUE(other.has_value()) << other.error().message;
    EXPECT_EQ(session.state.assets.size(), 4u);
    const std::string text = to_compact_json(session.state.versions.at(*other)["document"]);
    // The opening quote in the search text ties the match to the start of a JSON string, where the
    // prefix of a fresh id stands.
    EXPECT_NE(text.find("\"asset_"), std::string::npos);
    // The pulls' working folders must be gone from the project root once they have returned.
    for (const auto& entry : std::filesystem::directory_iterator(session.root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".corvalen-pull-"));
    }

    // The pull needs the project lock itself. While this one is held, even by the same process, it
    // must report a conflict instead of waiting, so this check comes after the pulls that are to
    // succeed.
    auto lock = acquire_project_lock(session.root);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(pull_zip_into_project(session, dir / "web.zip", "web-v3", "三").error().code, "conflict");
}

TEST_F(WebArchiveTest, PullRefusesMoreThan2000Assets) {
    auto created = create_project_session(dir / "p", "Local");
    ASSERT_TRUE(created.has_value());
    ProjectSession session = std::move(*created);
    std::filesystem::create_directories(session.root / "assets");
    // 1999 records plus the 2 in the archive make 2001, one over the limit. Only records are
    // counted here; no files are written for them.
    for (int i = 0; i < 1999; ++i) {
        const std::string id = "old" + std::to_string(i);
        session.state.assets[id] = png_record(id, "assets/" + id + ".bin");
    }
    {
        // Committing gives the disk the same 1999 records as the session in memory. The inner
        // block releases the lock again, since the pull below would otherwise end in a conflict
        // and never reach the count.
        auto lock = acquire_project_lock(session.root);
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(commit_project_state(session.root, session.state).has_value());
    }
    EXPECT_EQ(pull_zip_into_project(session, dir / "web.zip", "web-v1", "初版").error(),
              (LocalApiError{"invalid_request", "取り込み後の素材数が2,000件を超えます。"}));
    // A refused pull must not leave its version in the session either.
    EXPECT_EQ(session.state.versions.size(), 0u);
}

}  // namespace
}  // namespace corvalen::local_authoring
