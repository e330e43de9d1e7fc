/*
 * Runs the registered project source against a real temporary folder and checks both its answers
 * and what it leaves on disk. The fixture builds the source over an application folder that does
 * not exist yet, so a test that needs a registry file or a link there makes the folder itself
 * before its first call. Each test then creates or lists worlds through that one source.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "corvalen/desktop/world_list.h"
#include "corvalen/local_authoring/mcp_project_store.h"

namespace corvalen::desktop {
namespace {

namespace fs = std::filesystem;
using local_authoring::api_error;

class RegisteredSource : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-regsrc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The resolved path holds no symbolic link, so paths built from it compare equal to
        // resolved ones.
        dir_ = fs::canonical(pattern);
        app_ = dir_ / "data/app";
        source_ = make_registered_project_source(app_, local_authoring::folder_project_store());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::size_t worlds_count() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(app_ / "worlds")) ++n;
        return n;
    }

    fs::path dir_;
    fs::path app_;
    std::shared_ptr<local_authoring::RegisteredProjectSource> source_;
};

TEST_F(RegisteredSource, CreateMakesRegistersAndOpens) {
    auto first = source_->create_registered("村");
    ASSERT_TRUE(first) << first.error().message;
    auto second = source_->create_registered("村");
    ASSERT_TRUE(second);
    EXPECT_NE((*first)->root(), (*second)->root());
    EXPECT_EQ((*first)->root().parent_path(), app_ / "worlds");
    EXPECT_TRUE((*first)->root().filename().native().starts_with("村-"));
    // Counted in bytes: three for the character, one for the hyphen and six for the suffix that
    // keeps equal names apart.
    EXPECT_EQ((*first)->root().filename().native().size(), std::string("村-").size() + 6);
    auto listed = source_->list_registered();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The newest world comes first in the list.
    EXPECT_EQ((*listed)[0].path, (*second)->root().native());
    EXPECT_EQ((*listed)[1].id, *(*first)->world_id());
}

TEST_F(RegisteredSource, WorldsFolderMustBeARealFolder) {
    fs::create_directories(app_);
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", app_ / "worlds");
    EXPECT_EQ(source_->create_registered("x"),
              std::unexpected(api_error("unsafe_path", "新規ワールドの保存先を確認してください。")));
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

TEST_F(RegisteredSource, ListFailureIsRegistryErrorAndCreateLeavesNoFolder) {
    fs::create_directories(app_);
    std::ofstream(app_ / "recent-projects.json") << "not json";
    EXPECT_EQ(source_->list_registered(),
              std::unexpected(api_error("registry_error", "制作ツールのワールド一覧を読み書きできません。")));
    EXPECT_EQ(source_->create_registered("y").error().code, "registry_error");
    // The iterator throws on a missing folder, so this also needs worlds itself to exist.
    EXPECT_EQ(worlds_count(), 0u);
    // The registry is still unreadable, so the name's length is judged before that can fail.
    EXPECT_EQ(source_->create_registered(std::string(121, 'n')).error().code, "invalid_request");
    EXPECT_EQ(worlds_count(), 0u);
}

}  // namespace
}  // namespace corvalen::desktop
