#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "corvalen/authoring/preferences.h"

namespace corvalen::authoring {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them.
class EnvOverride {
public:
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvOverride() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ConfigFilePath, FollowsTheEnvironmentInOrder) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* profile;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/conf", "/home/u", "/p", "/x/conf/corvalen/authoring.json"},
        {"rel", "/home/u", nullptr, "rel/corvalen/authoring.json"},
        {"", "/home/u", nullptr, "/home/u/.config/corvalen/authoring.json"},
        {nullptr, "", "/profile", "/profile/.config/corvalen/authoring.json"},
        {nullptr, nullptr, nullptr, "./.config/corvalen/authoring.json"},
    };
    for (const auto& c : cases) {
        EnvOverride env;
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        env.set("USERPROFILE", c.profile);
        EXPECT_EQ(config_file_path().native(), c.expected);
    }
}

class EditModeFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-prefs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        login_ = dir_ / "authoring.json";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_edit(const std::string& bytes, mode_t mode = 0600) {
        const auto path = edit_mode_file_path(login_);
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
    }

    fs::path dir_;
    fs::path login_;
};

TEST_F(EditModeFile, IsTheLoginFileNamePlusEditJson) {
    EXPECT_EQ(edit_mode_file_path("/c/corvalen/authoring.json").native(), "/c/corvalen/authoring.json.edit.json");
}

TEST_F(EditModeFile, MissingFileMeansOverwrite) {
    EXPECT_EQ(load_edit_mode(login_), DraftEditMode::Overwrite);
    // Nothing else is examined when the file is absent, not even the folder.
    EXPECT_EQ(load_edit_mode("/nonexistent-corvalen/authoring.json"), DraftEditMode::Overwrite);
}

TEST_F(EditModeFile, ReadsTheAcceptedForms) {
    struct Case {
        std::string bytes;
        DraftEditMode mode;
    };
    const Case cases[] = {
        {"\"copy\"\n", DraftEditMode::Copy},
        {"\"copy\"", DraftEditMode::Copy},
        {" \t\"overwrite\"\r\n", DraftEditMode::Overwrite},
        {"{\"copy\":null}", DraftEditMode::Copy},
    };
    for (const auto& c : cases) {
        write_edit(c.bytes);
        EXPECT_EQ(load_edit_mode(login_), c.mode) << c.bytes;
    }
}

TEST_F(EditModeFile, RefusesMalformedContent) {
    for (const std::string bytes : {"", "null", "\"Copy\"", "{\"copy\":1}", "\"copy\" x", "[\"copy\"]"}) {
        write_edit(bytes);
        EXPECT_EQ(load_edit_mode(login_), std::unexpected(make_error("invalid_request", "設定ファイルのJSONが不正です。")))
            << bytes;
    }
}

TEST_F(EditModeFile, SizeLimitFromBothSides) {
    std::string just_fits = "\"copy\"";
    just_fits.resize(kMaxConfigFileBytes, ' ');
    write_edit(just_fits);
    EXPECT_EQ(load_edit_mode(login_), DraftEditMode::Copy);
    write_edit(just_fits + " ");
    EXPECT_EQ(load_edit_mode(login_), std::unexpected(make_error("invalid_request", "設定のサイズが不正です。")));
}

TEST_F(EditModeFile, RefusesOpenPermissionsAndLinks) {
    write_edit("\"copy\"", 0644);
    EXPECT_EQ(load_edit_mode(login_),
              std::unexpected(make_error("invalid_request",
                                         "設定の権限が広すぎます。フォルダは700、ファイルは600にしてください。")));

    write_edit("\"copy\"", 0600);
    chmod(dir_.c_str(), 0750);
    EXPECT_EQ(load_edit_mode(login_).error().message,
              "設定の権限が広すぎます。フォルダは700、ファイルは600にしてください。");
    chmod(dir_.c_str(), 0700);

    const auto target = dir_ / "real.json";
    std::ofstream(target) << "\"copy\"";
    chmod(target.c_str(), 0600);
    fs::remove(edit_mode_file_path(login_));
    fs::create_symlink(target, edit_mode_file_path(login_));
    EXPECT_EQ(load_edit_mode(login_),
              std::unexpected(make_error("invalid_request", "設定の保存先が通常のファイル・ディレクトリではありません。")));
}

}  // namespace
}  // namespace corvalen::authoring
