/*
 * Tests the file layer of the MCP configuration on a temporary tree: what may be read, what may be
 * replaced, and which error each refusal gives. Writes take the text that was read earlier and
 * succeed only if the file still holds it, so many tests read or prepare a file first and then
 * write with a matching or a stale text. After refused writes the tests check that the old bytes
 * stand and that no folder, linked target or temporary file has been touched or left.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "corvalen/desktop/mcp_config.h"

namespace corvalen::desktop::mcp_config {
namespace {

namespace fs = std::filesystem;

class McpConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvalen-mcpfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = fs::canonical(pattern).native();
        home_ = dir_ + "/home";
        project_ = home_ + "/worlds/w";
        fs::create_directories(project_);
        // Only the home folder is set. The Codex home stays unset until a test gives it a value.
        folders_.home = home_;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static void write_raw(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string read_raw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The struct starts zeroed, so a path that can't be examined gives 0, which matches none of
    // the modes expected here.
    static unsigned mode_of(const std::string& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 0777;
    }
    // No temporary file is ever left behind.
    static void expect_no_temporary(const std::string& folder) {
        // A folder that was never made can't hold a leftover, so it passes.
        if (!fs::exists(folder)) return;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().native().starts_with(".tmp")) << entry.path();
        }
    }
    // project_level decides whether the project folder is handed over. With it the target must lie
    // inside that folder; without it the target counts as a user-level file.
    std::expected<std::optional<std::string>, std::string> read(const std::string& target, bool project_level,
                                                                McpClient client = McpClient::ClaudeCode) {
        return read_mcp_config_file(client, project_level ? std::optional(project_) : std::nullopt, target, folders_);
    }
    // expected is the text the caller believes is in the file, and nullopt means the file must not
    // exist yet.
    std::expected<void, std::string> write(const std::string& target, bool project_level,
                                           const std::optional<std::string>& expected, std::string_view text,
                                           McpClient client = McpClient::ClaudeCode) {
        return write_mcp_config_file(client, project_level ? std::optional(project_) : std::nullopt, target, expected,
                                     text, folders_);
    }

    std::string dir_;
    std::string home_;
    std::string project_;
    UserFolders folders_;
};

using ReadResult = std::expected<std::optional<std::string>, std::string>;
ReadResult text(std::string s) { return std::optional<std::string>(std::move(s)); }
// A missing file is a successful read without a text, which differs both from an error and from
// text("").
const ReadResult kAbsent{std::optional<std::string>()};

// An unexpected compares equal to any expected that holds the same error, so one constant serves
// for reads and for writes.
const std::unexpected<std::string> kWrongKind{std::string(kWrongKindMessage)};
const std::unexpected<std::string> kProjectChanged{std::string(kProjectChangedMessage)};
const std::unexpected<std::string> kTooLarge{std::string(kTooLargeMessage)};
const std::unexpected<std::string> kIo{std::string(kFileIoMessage)};
const std::unexpected<std::string> kChanged{std::string(kChangedMessage)};

TEST_F(McpConfigFiles, SizeLimitBothSides) {
    const std::string target = project_ + "/.mcp.json";
    // Exactly the limit is still accepted, for reading here and for writing below; one byte more
    // is refused in both directions.
    write_raw(target, std::string(kMaxConfigFileBytes, ' '));
    auto at_limit = read(target, true);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ((*at_limit)->size(), kMaxConfigFileBytes);
    EXPECT_TRUE(write(target, true, *at_limit, std::string(kMaxConfigFileBytes, '\n')));
    write_raw(target, std::string(kMaxConfigFileBytes + 1, ' '));
    EXPECT_EQ(read(target, true), kTooLarge);
    // A text over the limit is refused before any folder is made.
    const std::string fresh = project_ + "/.agents/mcp_config.json";
    EXPECT_EQ(write(fresh, true, std::nullopt, std::string(kMaxConfigFileBytes + 1, ' ')), kTooLarge);
    EXPECT_FALSE(fs::exists(project_ + "/.agents"));
}

// A link is refused at the file itself, at a folder above it and at the project's own settings
// folder.
TEST_F(McpConfigFiles, SymbolicLinksAreNeverFollowed) {
    const std::string real = dir_ + "/real.json";
    write_raw(real, "{}");
    const std::string link = project_ + "/.mcp.json";
    fs::create_symlink(real, link);
    EXPECT_EQ(read(link, true), kWrongKind);
    // The expected text equals what the linked file holds, so only the link can be the reason for
    // the refusal.
    EXPECT_EQ(write(link, true, "{}", "{\"a\":1}"), kWrongKind);
    EXPECT_EQ(read_raw(real), "{}");
    // A user-level file below a linked folder.
    fs::create_symlink(home_, dir_ + "/linked-home");
    EXPECT_EQ(read(dir_ + "/linked-home/.claude.json", false), kWrongKind);
    EXPECT_EQ(write(dir_ + "/linked-home/.claude.json", false, std::nullopt, "{}"), kWrongKind);
    EXPECT_FALSE(fs::exists(home_ + "/.claude.json"));
    // The parent folder itself a link (project level).
    fs::create_directories(dir_ + "/elsewhere");
    fs::create_symlink(dir_ + "/elsewhere", project_ + "/.codex");
    EXPECT_EQ(read(project_ + "/.codex/config.toml", true, McpClient::Codex), kWrongKind);
    EXPECT_EQ(write(project_ + "/.codex/config.toml", true, std::nullopt, "", McpClient::Codex), kWrongKind);
    // Nothing was written through the link into the folder it points to.
    EXPECT_TRUE(fs::is_empty(dir_ + "/elsewhere"));
}

TEST_F(McpConfigFiles, WrongKinds) {
    fs::create_directories(project_ + "/.mcp.json");
    EXPECT_EQ(read(project_ + "/.mcp.json", true), kWrongKind);
    write_raw(home_ + "/file", "x");
    // Here the direct parent is a regular file, which is noticed and reported as the wrong kind.
    EXPECT_EQ(read(home_ + "/file/.claude.json", false), kWrongKind);
    // Looking below a file fails in the system (ENOTDIR).
    EXPECT_EQ(read(home_ + "/file/deeper/.claude.json", false), kIo);
    // None of these is an absolute path that ends in a file name.
    for (const std::string target : {"", "relative/.claude.json", "/"}) {
        EXPECT_EQ(read(target, false), kWrongKind) << target;
        EXPECT_EQ(write(target, false, std::nullopt, "{}"), kWrongKind) << target;
    }
}

// The project path must already be in resolved form, apart from slashes at its end, and the target
// must lie below it.
TEST_F(McpConfigFiles, ProjectFolderMustBeCanonicalAndHoldTheTarget) {
    write_raw(project_ + "/.mcp.json", "{}");
    // Passes the project path as written, which the fixture's read() can't do.
    const auto with_project = [&](const std::string& project, const std::string& target) {
        return read_mcp_config_file(McpClient::ClaudeCode, project, target, folders_);
    };
    EXPECT_EQ(with_project(project_ + "/", project_ + "/.mcp.json"), text("{}"));
    EXPECT_EQ(with_project(project_ + "//", project_ + "//.mcp.json"), text("{}"));
    fs::create_symlink(project_, dir_ + "/link");
    // The link leads to the right folder and the file exists, but the path isn't the canonical
    // one. The next line does the same with a ".." step.
    EXPECT_EQ(with_project(dir_ + "/link", dir_ + "/link/.mcp.json"), kProjectChanged);
    EXPECT_EQ(with_project(home_ + "/worlds/../worlds/w", home_ + "/worlds/../worlds/w/.mcp.json"), kProjectChanged);
    EXPECT_EQ(with_project(project_, home_ + "/.claude.json"), kProjectChanged);
    // The folder itself isn't a target inside the folder.
    EXPECT_EQ(with_project(project_, project_), kProjectChanged);
    EXPECT_EQ(with_project(dir_ + "/gone", dir_ + "/gone/.mcp.json"), kProjectChanged);
}

TEST_F(McpConfigFiles, ProjectLevelCodexFileIsNeverTheCodexHome) {
    const std::unexpected<std::string> codex_home{std::string(kCodexHomeMessage)};
    // The project is the home folder: its .codex is the Codex home.
    EXPECT_EQ(read_mcp_config_file(McpClient::Codex, home_, home_ + "/.codex/config.toml", folders_), codex_home);
    // Other clients may use such a folder.
    EXPECT_TRUE(read_mcp_config_file(McpClient::ClaudeCode, home_, home_ + "/.codex/config.toml", folders_));
    const std::string target = project_ + "/.codex/config.toml";
    // The .codex folder doesn't exist yet and the setting has a slash at its end, so the match
    // here can't rely on a folder on disk.
    folders_.codex_home = project_ + "/.codex/";
    EXPECT_EQ(read(target, true, McpClient::Codex), codex_home);
    fs::create_directories(project_ + "/.codex");
    fs::create_symlink(project_ + "/.codex", dir_ + "/codex-link");
    // Now the names differ and only resolving the link shows that both are one folder.
    folders_.codex_home = dir_ + "/codex-link";
    EXPECT_EQ(read(target, true, McpClient::Codex), codex_home);
    EXPECT_EQ(write(target, true, std::nullopt, "", McpClient::Codex), codex_home);
    // With the Codex home elsewhere the same target is allowed, and the missing file is simply
    // absent.
    folders_.codex_home = dir_ + "/unrelated";
    EXPECT_EQ(read(target, true, McpClient::Codex), kAbsent);
}

TEST_F(McpConfigFiles, MissingFolders) {
    const std::string desktop = home_ + "/.config/Claude/claude_desktop_config.json";
    const std::unexpected<std::string> launch_first{std::string(kClaudeDesktopMessage)};
    // The folder of Claude Desktop is never made here: reading and writing both ask for a first
    // launch of the app.
    EXPECT_EQ(read_mcp_config_file(McpClient::ClaudeDesktop, std::nullopt, desktop, folders_), launch_first);
    EXPECT_EQ(write_mcp_config_file(McpClient::ClaudeDesktop, std::nullopt, desktop, std::nullopt, "{}", folders_),
              launch_first);
    EXPECT_FALSE(fs::exists(home_ + "/.config"));
    const std::string antigravity = home_ + "/.gemini/config/mcp_config.json";
    EXPECT_EQ(read(antigravity, false, McpClient::Antigravity), kAbsent);
    // For this client the missing folders above the file are made on the way.
    ASSERT_TRUE(write(antigravity, false, std::nullopt, "{}", McpClient::Antigravity));
    EXPECT_EQ(read_raw(antigravity), "{}");
    EXPECT_EQ(mode_of(antigravity), 0600u);
}

TEST_F(McpConfigFiles, ReplacesOnlyWhatWasRead) {
    const std::string target = project_ + "/.mcp.json";
    // Empty file: an empty text, not absent.
    write_raw(target, "");
    EXPECT_EQ(read(target, true), text(""));
    ASSERT_TRUE(write(target, true, "", "{}"));
    EXPECT_EQ(read_raw(target), "{}");
    // Changed, deleted, or created since the read.
    EXPECT_EQ(write(target, true, "{ }", "new"), kChanged);
    EXPECT_EQ(write(target, true, std::nullopt, "new"), kChanged);
    EXPECT_EQ(read_raw(target), "{}");
    fs::remove(target);
    // A file deleted since the read isn't made again.
    EXPECT_EQ(write(target, true, "{}", "new"), kChanged);
    EXPECT_FALSE(fs::exists(target));
    expect_no_temporary(project_);
}

// A replaced file keeps its own mode, 0644 or 0640 here, instead of the 0600 that a new file gets.
TEST_F(McpConfigFiles, KeepsPermissionBitsAndRefusesReadOnlyFiles) {
    const std::string target = project_ + "/.mcp.json";
    write_raw(target, "{}");
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(write(target, true, "{}", "{\"a\":1}"));
    EXPECT_EQ(mode_of(target), 0644u);
    fs::permissions(target, fs::perms(0640));
    ASSERT_TRUE(write(target, true, "{\"a\":1}", "{\"a\":2}"));
    EXPECT_EQ(mode_of(target), 0640u);
    fs::permissions(target, fs::perms(0444));
    // The folder is still writable and the text wouldn't even change, so the refusal comes from
    // the file's missing write bit.
    EXPECT_EQ(write(target, true, "{\"a\":2}", "{\"a\":2}"), kIo);
    EXPECT_EQ(read_raw(target), "{\"a\":2}");
    expect_no_temporary(project_);
}

TEST_F(McpConfigFiles, TextMustBeUtf8) {
    const std::string target = home_ + "/.claude.json";
    write_raw(target, "{\"a\":\"\xff\"}");
    EXPECT_EQ(read(target, false), kIo);
    // The expected text doesn't match either, yet the error is the one for unreadable text: the
    // old content has to be valid UTF-8 before it is compared.
    EXPECT_EQ(write(target, false, "{}", "{}"), kIo);
    EXPECT_EQ(read_raw(target), "{\"a\":\"\xff\"}");
    expect_no_temporary(home_);
}

TEST_F(McpConfigFiles, InspectDescribesWithoutFollowing) {
    // A path where nothing exists is a success without facts, not an error.
    EXPECT_EQ(inspect_mcp_config_path(dir_ + "/none"), (std::expected<std::optional<PathFacts>, std::string>(std::nullopt)));
    write_raw(dir_ + "/f", "abc");
    fs::permissions(dir_ + "/f", fs::perms(0640));
    auto facts = inspect_mcp_config_path(dir_ + "/f");
    // Two layers are checked: the call succeeded, and it found something.
    ASSERT_TRUE(facts && *facts);
    EXPECT_EQ((*facts)->kind, PathFacts::Kind::Regular);
    EXPECT_EQ((*facts)->size, 3u);
    EXPECT_EQ((*facts)->mode, 0640u);
    EXPECT_EQ(inspect_mcp_config_path(home_).value()->kind, PathFacts::Kind::Folder);
    fs::create_symlink(dir_ + "/f", dir_ + "/l");
    // The link leads to the regular file that was just described, but it is refused for being a
    // link.
    EXPECT_EQ(inspect_mcp_config_path(dir_ + "/l"), kWrongKind);
}

}  // namespace
}  // namespace corvalen::desktop::mcp_config
