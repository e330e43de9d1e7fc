/*
 * Drives the MCP configuration command against a throwaway home folder and checks the returned
 * state, message, path and revision together with the bytes left on disk. The fixture holds a fake
 * environment, an open project and a fake state lock, and its run helpers hand them to
 * run_desktop_mcp_config. The usual path is a preview first, then an install or replace that
 * carries the revision the preview returned. Two plain tests cover reading the request and writing
 * the status. The last test goes through desktop_mcp_config, which adds the window check, the
 * startup guard and the lookup of the program's own path.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "corvalen/desktop/mcp_config.h"
#include "desktop/mcp_config_python.h"

namespace corvalen::desktop::mcp_config {
namespace {

namespace fs = std::filesystem;
using testing::python_read;
using testing::PythonFormat;

constexpr std::string_view kProgram = "/opt/corvalen/corvalen-desktop";
constexpr std::string_view kWorldId = "w-1";

// These texts are compared in full, so a changed wording fails the tests. This one comes with a
// Replace preview when the common setting is about to take out the open world's individual entry.
const std::string kRemovalPending =
    "共通設定を使うため、選択中のワールドのコルバレンの個別設定を解除します。他のフォルダの個別設定は残ります。";
// Comes with both the preview and the finished replace when a user-level common entry is turned
// into an entry for this world only.
const std::string kConversion =
    "共通設定をこのワールドのみに変更します。他のフォルダの個別設定は残ります。設定後はAIアプリを再起動してください。";
// Takes the place of the pending text once the individual entry has been removed.
const std::string kRemoved = "AIアプリを再起動してください。他のフォルダでは個別設定が優先される場合があります。";
// Shown when the project-level file can't be read, and also when it holds an entry that the common
// setting must not remove by itself.
const std::string kIndividualUnreadable =
    "選択中のワールドの個別設定を確認できません。個別設定を確認してから再試行してください。";
// Shown without a path, because no folder is known from which a path could be built.
const std::string kNoConfigFolder = "設定フォルダを確認できません。";

// Tests change env_, open_, project_ and lock_failure_ directly. The lookup and the state callback
// are built anew for each run, so such a change takes effect with the next call.
class McpConfigCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/corvalen-mcpcmd-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The path is resolved once here, so that a linked /tmp can't make the project folder
        // differ from its canonical form. A project path that goes through a link is refused.
        dir_ = fs::canonical(pattern).native();
        home_ = dir_ + "/home";
        // The folder name isn't ASCII, so path comparisons and generated entries that use it also
        // cover UTF-8 text.
        project_ = home_ + "/worlds/ワールド";
        fs::create_directories(project_);
        env_["HOME"] = home_;
        env_["XDG_CONFIG_HOME"] = home_ + "/.config";
        // The id and the root match what request() sends, so a plain run passes the project check
        // and a test has to break the match on purpose.
        open_ = OpenProject{project_, Json{{"id", kWorldId}, {"name", "ワールド"}}};
    }
    // remove_all deletes links as links, so the targets of links made by a test aren't touched
    // through them.
    void TearDown() override { fs::remove_all(dir_); }

    // The lambda owns a copy of env_. A name that isn't in the map gives nullopt, while a name set
    // to an empty string gives that empty string; the two lead to different results in
    // FoldersFromTheEnvironment.
    EnvironmentLookup environment() const {
        return [env = env_](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
    }
    // The callback keeps a pointer to the fixture, so it must not outlive the test.
    LockDesktopState state() {
        return [this]() -> std::expected<LockedDesktopState, std::string> {
            // Counted before the failure branch, so locks_ holds attempts and not successes. A
            // count of 0 proves that a check refused the request before the state was asked for.
            ++locks_;
            if (lock_failure_) return std::unexpected(*lock_failure_);
            // A shared pointer to a plain int fills the second member; no mutex stands behind it.
            return LockedDesktopState{open_, std::make_shared<int>(0)};
        };
    }

    // Fills in the id and path of the open project. Tests that need a wrong or partial
    // identification change the returned object before they run it.
    McpConfigRequest request(McpClient client, McpConfigAction action, McpConfigScope scope,
                             std::optional<std::string> revision = std::nullopt) const {
        McpConfigRequest r{client, action, scope, std::string(kWorldId), project_, std::move(revision)};
        return r;
    }
    // The program path is passed in here, so the expected entries don't depend on where the test
    // binary lies.
    std::expected<McpConfigStatus, std::string> run(const McpConfigRequest& r) {
        return run_desktop_mcp_config(r, std::string(kProgram), state(), environment());
    }
    std::expected<McpConfigStatus, std::string> run(McpClient client, McpConfigAction action, McpConfigScope scope,
                                                    std::optional<std::string> revision = std::nullopt) {
        return run(request(client, action, scope, std::move(revision)));
    }

    // Makes the parent folders and replaces an existing file. The stream is a temporary that
    // closes at the end of its statement, so the bytes can be read back as soon as this returns.
    static void write_raw(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that can't be opened comes back as empty text, so this can't tell a missing file from
    // an empty one. Tests that care use fs::exists.
    static std::string read_raw(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The common entry names no folder, so one user-level entry can serve whichever world is
    // registered.
    Entry registered_entry() const { return Entry{std::string(kProgram), {"--mcp", "--registered"}}; }
    // The individual entry carries the folder in its arguments. It reads project_ at the time of
    // the call, so a test that reassigns project_ gets the new folder.
    Entry project_entry() const { return Entry{std::string(kProgram), {"--mcp", "--project", project_}}; }

    std::string dir_;
    std::string home_;
    std::string project_;
    std::map<std::string, std::string> env_;
    std::optional<OpenProject> open_;
    std::optional<std::string> lock_failure_;
    // Number of times the command asked for the desktop state during this test.
    int locks_ = 0;
};

// Used for failure output only. The switch has no default, which lets the compiler warn when an
// enumerator is added but not named here.
std::string_view client_name(McpClient client) {
    switch (client) {
        case McpClient::Codex: return "codex";
        case McpClient::ClaudeCode: return "claude_code";
        case McpClient::ClaudeDesktop: return "claude_desktop";
        case McpClient::Antigravity: return "antigravity";
        case McpClient::Other: return "other";
    }
    return "";
}

// Walks each pair of client and scope through the full cycle: Ready, then Configured by the
// install, then Configured again on a new preview.
TEST_F(McpConfigCommand, PreviewInstallPreviewForEveryClientAndScope) {
    // The folder of Claude Desktop has to exist beforehand. For the other clients missing folders
    // are made on install, but for this one they are an error that asks for a first launch.
    fs::create_directories(home_ + "/.config/Claude");
    struct Case {
        McpClient client;
        McpConfigScope scope;
        std::string file;
    };
    // The two Claude Desktop rows name the same file: for that client the scope changes the
    // entry's arguments, not the place.
    const Case cases[] = {
        {McpClient::Codex, McpConfigScope::Project, project_ + "/.codex/config.toml"},
        {McpClient::Codex, McpConfigScope::Registered, home_ + "/.codex/config.toml"},
        {McpClient::ClaudeCode, McpConfigScope::Project, project_ + "/.mcp.json"},
        {McpClient::ClaudeCode, McpConfigScope::Registered, home_ + "/.claude.json"},
        {McpClient::Antigravity, McpConfigScope::Project, project_ + "/.agents/mcp_config.json"},
        {McpClient::Antigravity, McpConfigScope::Registered, home_ + "/.gemini/config/mcp_config.json"},
        {McpClient::ClaudeDesktop, McpConfigScope::Project, home_ + "/.config/Claude/claude_desktop_config.json"},
        {McpClient::ClaudeDesktop, McpConfigScope::Registered, home_ + "/.config/Claude/claude_desktop_config.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(client_name(c.client)) + (c.scope == McpConfigScope::Project ? " project" : " registered"));
        const Entry entry = c.scope == McpConfigScope::Project ? project_entry() : registered_entry();
        // Codex keeps its settings as TOML, the other clients in this table as JSON.
        const std::string config = c.client == McpClient::Codex ? toml_entry_config(entry) : json_entry_config(entry);
        auto preview = run(c.client, McpConfigAction::Preview, c.scope);
        ASSERT_TRUE(preview) << preview.error();
        EXPECT_EQ(preview->state, McpConfigState::Ready);
        EXPECT_EQ(preview->config, config);
        EXPECT_EQ(preview->path, c.file);
        EXPECT_EQ(preview->message, std::nullopt);
        ASSERT_TRUE(preview->revision);
        // The revision is opaque to the caller, so only its form is checked: 43 characters from
        // the URL-safe base64 alphabet, without padding, since '=' isn't in the allowed set.
        EXPECT_EQ(preview->revision->size(), 43u);
        EXPECT_EQ(preview->revision->find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);

        // The install hands back the revision of the preview. Without it, or with another one, the
        // command answers that the settings have changed.
        auto install = run(c.client, McpConfigAction::Install, c.scope, preview->revision);
        ASSERT_TRUE(install) << install.error();
        EXPECT_EQ(*install, (McpConfigStatus{McpConfigState::Configured, config, c.file, std::nullopt, std::nullopt}));
        // The file didn't exist before, so the entry text shown in the preview becomes the whole
        // file.
        EXPECT_EQ(read_raw(c.file), config);
        struct stat st {};
        ASSERT_EQ(::stat(c.file.c_str(), &st), 0);
        // A newly made file is readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The text is also parsed, so that output which equals the formatter's text but isn't
        // valid TOML or JSON still fails.
        auto document = python_read(read_raw(c.file), c.client == McpClient::Codex ? PythonFormat::Toml : PythonFormat::Json);
        ASSERT_TRUE(document);
        const std::string servers = c.client == McpClient::Codex ? "mcp_servers" : "mcpServers";
        EXPECT_EQ((*document)[servers]["corvalen-local"], (Json{{"command", entry.command}, {"args", entry.args}}));

        // With the wanted entry in place there is nothing left to confirm, so the status carries
        // no revision.
        auto again = run(c.client, McpConfigAction::Preview, c.scope);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, (McpConfigStatus{McpConfigState::Configured, config, c.file, std::nullopt, std::nullopt}));
        // Each case starts without the others' entries (the common setting
        // would otherwise remove the individual one, which has its own test).
        fs::remove(c.file);
    }
}

// A request names its project by id and path together, and both have to fit the open project.
TEST_F(McpConfigCommand, ProjectIdentification) {
    const std::string changed(kProjectChangedMessage);
    for (const auto scope : {McpConfigScope::Project, McpConfigScope::Registered}) {
        for (const auto action : {McpConfigAction::Preview, McpConfigAction::Install}) {
            // Half an identification is refused for both scopes. That includes the common setting,
            // which does accept a request with neither half, as the next test shows.
            auto only_id = request(McpClient::ClaudeCode, action, scope);
            only_id.project_path.reset();
            EXPECT_EQ(run(only_id), std::unexpected(changed));
            auto only_path = request(McpClient::ClaudeCode, action, scope);
            only_path.project_id.reset();
            EXPECT_EQ(run(only_path), std::unexpected(changed));
            auto other_id = request(McpClient::ClaudeCode, action, scope);
            other_id.project_id = "w-2";
            EXPECT_EQ(run(other_id), std::unexpected(changed));
        }
    }
    // Leaving out both halves is an error for the project scope, which needs a folder to write to.
    auto neither = request(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project);
    neither.project_id.reset();
    neither.project_path.reset();
    EXPECT_EQ(run(neither), std::unexpected(changed));
    // The same folder written differently is the open project; its own text is used.
    for (const std::string& path : {project_ + "/", home_ + "//worlds/./ワールド"}) {
        auto r = request(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project);
        r.project_path = path;
        auto status = run(r);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->path, project_ + "/.mcp.json");
        EXPECT_EQ(status->config, json_entry_config(project_entry()));
    }
    // The id is right but the path leads to another folder, so a matching id isn't enough.
    auto other_path = request(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project);
    other_path.project_path = home_ + "/worlds/other";
    EXPECT_EQ(run(other_path), std::unexpected(changed));
    // No open project, or an overview without a text id.
    open_->overview = Json{{"id", nullptr}};
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project), std::unexpected(changed));
    open_.reset();
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project), std::unexpected(changed));
}

TEST_F(McpConfigCommand, CommonSettingWithoutProjectReadsNoProjectFile) {
    // A project-level file that can't be read would block the common setting.
    fs::create_symlink(dir_ + "/elsewhere", project_ + "/.mcp.json");
    // With no project named, the dangling link is never looked at and the user-level file alone
    // decides, which gives Ready.
    auto r = request(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    r.project_id.reset();
    r.project_path.reset();
    auto status = run(r);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->state, McpConfigState::Ready);
    EXPECT_EQ(status->path, home_ + "/.claude.json");
    // The same preview with the project named also examines the individual file and meets the
    // link. It is Blocked and has no revision, so there is nothing an install could hand back.
    auto with_project = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(with_project);
    EXPECT_EQ(with_project->state, McpConfigState::Blocked);
    EXPECT_EQ(with_project->message, kIndividualUnreadable);
    EXPECT_EQ(with_project->revision, std::nullopt);
}

// For this client both scopes lead to one user file. The dangling links put in place of the other
// clients' files would spoil the result if one of them were read.
TEST_F(McpConfigCommand, ClaudeDesktopReadsOnlyItsUserFile) {
    fs::create_directories(home_ + "/.config/Claude");
    // Files no other client could read stand everywhere else.
    for (const std::string name : {"/.mcp.json", "/.codex", "/.agents"}) fs::create_symlink(dir_ + "/x", project_ + name);
    fs::create_symlink(dir_ + "/x", home_ + "/.claude.json");
    for (const auto scope : {McpConfigScope::Project, McpConfigScope::Registered}) {
        auto status = run(McpClient::ClaudeDesktop, McpConfigAction::Preview, scope);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ(status->state, McpConfigState::Ready);
        EXPECT_EQ(status->path, home_ + "/.config/Claude/claude_desktop_config.json");
    }
}

// A client of unknown kind gets the JSON entry to copy by hand. There is no path and no revision,
// and a revision sent along with the preview is no error.
TEST_F(McpConfigCommand, OtherClientIsManual) {
    auto preview = run(McpClient::Other, McpConfigAction::Preview, McpConfigScope::Registered, "ignored");
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, (McpConfigStatus{McpConfigState::Manual, json_entry_config(registered_entry()), std::nullopt,
                                         std::nullopt, std::nullopt}));
    // Optional fields without a value are left out of the output instead of being written as null.
    // The entry is itself JSON text, so it appears as an escaped string inside the status.
    EXPECT_EQ(write_mcp_config_status(*preview).value(),
              "{\"state\":\"manual\",\"config\":" + to_compact_json(Json(json_entry_config(registered_entry()))) + "}");
    EXPECT_EQ(run(McpClient::Other, McpConfigAction::Install, McpConfigScope::Project),
              std::unexpected(std::string("手動で設定してください。")));
}

// Claude Code expands ${NAME} in its configuration, so a folder literally called ${HOME} would
// turn into another path there. Nothing expands the text in this test; the folder really has that
// name.
TEST_F(McpConfigCommand, FolderThatExpandsForClaudeCode) {
    const std::string folder = home_ + "/worlds/${HOME}";
    fs::create_directories(folder);
    // project_ feeds the request and open_->root the state. Both must change together, or the run
    // would stop at the project check.
    project_ = folder;
    open_->root = folder;
    auto blocked = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project);
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->state, McpConfigState::Blocked);
    EXPECT_EQ(blocked->message, "パスに環境変数として展開される文字列があります。フォルダ名を変更してください。");
    EXPECT_EQ(blocked->path, folder + "/.mcp.json");
    // The revision sent here is made up, yet the error is the reason for the block and not the
    // message about changed settings. The block is reported first.
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Project, "x"),
              std::unexpected(*blocked->message));
    // The check depends on the client: the same folder is accepted for Codex.
    auto codex = run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Project);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->state, McpConfigState::Ready);
}

// A write goes through only when the action, the revision and the file are still those of the
// preview. Each step breaks one of these.
TEST_F(McpConfigCommand, InstallMustRepeatThePreview) {
    const std::string changed(kChangedMessage);
    const std::string file = home_ + "/.claude.json";
    write_raw(file, "{\"theme\":\"dark\"}");
    auto preview = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->state, McpConfigState::Ready);
    // An install without any revision is refused, even though the preview was Ready.
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Registered), std::unexpected(changed));
    // The revision is right, but the preview offered an install and not a replace.
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Replace, McpConfigScope::Registered, preview->revision),
              std::unexpected(changed));
    // The file changed between preview and install: refused, left as it is.
    write_raw(file, "{\"theme\":\"light\"}");
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Registered, preview->revision),
              std::unexpected(changed));
    EXPECT_EQ(read_raw(file), "{\"theme\":\"light\"}");
    // A replace asked for, an install sent.
    write_raw(file, "{\"mcpServers\":{\"corvalen-local\":{\"command\":\"/opt/corvalen/corvalen-desktop\",\"args\":[\"--mcp\",\"--project\",\"/w\"]}}}");
    // The entry in the file has the project form for /w, while the common setting wants the
    // registered form, so the preview offers Replace.
    auto replace = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(replace);
    ASSERT_EQ(replace->state, McpConfigState::Replace);
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Registered, replace->revision),
              std::unexpected(changed));
    auto replaced = run(McpClient::ClaudeCode, McpConfigAction::Replace, McpConfigScope::Registered, replace->revision);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->state, McpConfigState::Configured);
    // Only the arguments differ from before: the project flag and its folder have given way to the
    // registered flag.
    EXPECT_EQ(read_raw(file),
              "{\"mcpServers\":{\"corvalen-local\":{\"command\":\"/opt/corvalen/corvalen-desktop\",\"args\":[\"--mcp\",\"--registered\"]}}}");
    // Configured: nothing is written, whatever the revision.
    const auto before = fs::last_write_time(file);
    auto again = run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Registered, "stale");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state, McpConfigState::Configured);
    EXPECT_EQ(fs::last_write_time(file), before);
}

// Going over to the common setting touches two files: the user-level file gains the common entry
// and the project-level file loses its own. Otherwise the individual entry could still take
// precedence in this folder.
TEST_F(McpConfigCommand, CommonSettingRemovesThisWorldsIndividualEntry) {
    const std::string individual = project_ + "/.mcp.json";
    const std::string user = home_ + "/.claude.json";
    // The neighbour entry x and the hand-made line breaks are there to show what survives when the
    // entry beside them is removed.
    const std::string individual_text = "{\n  \"mcpServers\": {\n    \"x\": {\"command\": \"/x\"},\n    \"corvalen-local\": " +
                                        to_compact_json(Json{{"command", kProgram}, {"args", project_entry().args}}) +
                                        "\n  }\n}\n";
    write_raw(individual, individual_text);
    auto preview = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(preview) << preview.error();
    // The user-level file doesn't exist yet, but the state is Replace and not Ready, because an
    // existing individual entry would be lost.
    EXPECT_EQ(preview->state, McpConfigState::Replace);
    EXPECT_EQ(preview->path, user);
    EXPECT_EQ(preview->message, kRemovalPending);
    ASSERT_TRUE(preview->revision);
    auto replaced = run(McpClient::ClaudeCode, McpConfigAction::Replace, McpConfigScope::Registered, preview->revision);
    ASSERT_TRUE(replaced) << replaced.error();
    // The message changes from the announcement of the removal to the restart notice, and the
    // revision is gone.
    EXPECT_EQ(*replaced, (McpConfigStatus{McpConfigState::Configured, json_entry_config(registered_entry()), user,
                                          kRemoved, std::nullopt}));
    EXPECT_EQ(read_raw(user), json_entry_config(registered_entry()));
    // The text outside the mcpServers object keeps its line breaks. Inside it the remaining member
    // is joined up without spaces around it, while its own value keeps the space after the colon.
    EXPECT_EQ(read_raw(individual), "{\n  \"mcpServers\": {\"x\":{\"command\": \"/x\"}}\n}\n");
    ASSERT_TRUE(python_read(read_raw(individual), PythonFormat::Json));

    // The user-level file already holds the common entry: only the
    // project-level file is written.
    write_raw(individual, individual_text);
    // Taken after the first replace. The second one finds the common entry already there, so this
    // time must stay the same.
    const auto user_time = fs::last_write_time(user);
    auto second = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state, McpConfigState::Replace);
    ASSERT_TRUE(run(McpClient::ClaudeCode, McpConfigAction::Replace, McpConfigScope::Registered, second->revision));
    EXPECT_EQ(fs::last_write_time(user), user_time);
    EXPECT_EQ(read_raw(individual), "{\n  \"mcpServers\": {\"x\":{\"command\": \"/x\"}}\n}\n");
}

// The common setting offers to remove only an individual entry that names this very folder. An
// entry for /other/world, or a registered entry in the project-level file, blocks it instead.
TEST_F(McpConfigCommand, CommonSettingBlockedByAnotherIndividualEntry) {
    const std::string individual = project_ + "/.codex/config.toml";
    for (const auto& entry : {Entry{std::string(kProgram), {"--mcp", "--project", "/other/world"}}, registered_entry()}) {
        write_raw(individual, toml_entry_config(entry));
        auto status = run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Registered);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, McpConfigState::Blocked);
        EXPECT_EQ(status->message, kIndividualUnreadable);
        // The status still names the user-level file that would have been written, not the
        // project-level file that stands in the way.
        EXPECT_EQ(status->path, home_ + "/.codex/config.toml");
        EXPECT_EQ(status->revision, std::nullopt);
    }
}

// The reverse direction. When the user-level file already has the common entry, the project scope
// rewrites that entry in place.
TEST_F(McpConfigCommand, IndividualSettingConvertsTheCommonEntry) {
    const std::string user = home_ + "/.codex/config.toml";
    // The model line before the entry and the [other] table after it must come through the rewrite
    // unchanged.
    const std::string user_text = "model = \"o3\"\n\n" + toml_entry_config(registered_entry()) + "\n[other]\nx = 1\n";
    write_raw(user, user_text);
    auto preview = run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Project);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->state, McpConfigState::Replace);
    // The scope asked for is Project, yet the path is that of the user-level file, since that is
    // where the change happens.
    EXPECT_EQ(preview->path, user);
    EXPECT_EQ(preview->message, kConversion);
    EXPECT_EQ(preview->config, toml_entry_config(project_entry()));
    auto replaced = run(McpClient::Codex, McpConfigAction::Replace, McpConfigScope::Project, preview->revision);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->state, McpConfigState::Configured);
    EXPECT_EQ(replaced->message, kConversion);
    EXPECT_EQ(read_raw(user), "model = \"o3\"\n\n[mcp_servers.corvalen-local]\ncommand = \"/opt/corvalen/corvalen-desktop\"\n"
                              "args = [\"--mcp\", \"--project\", \"" + project_ + "\"]\n\n[other]\nx = 1\n");
    EXPECT_TRUE(python_read(read_raw(user), PythonFormat::Toml));
    // The project-level file isn't made as well, and neither is its folder.
    EXPECT_FALSE(fs::exists(project_ + "/.codex"));
}

TEST_F(McpConfigCommand, FoldersFromTheEnvironment) {
    // Erased names are unset, which differs from the empty value tried further down.
    env_.erase("HOME");
    env_.erase("XDG_CONFIG_HOME");
    for (const auto client : {McpClient::Antigravity, McpClient::Codex, McpClient::ClaudeCode, McpClient::ClaudeDesktop}) {
        auto status = run(client, McpConfigAction::Preview, McpConfigScope::Registered);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, McpConfigState::Blocked) << client_name(client);
        EXPECT_EQ(status->message, kNoConfigFolder);
        EXPECT_EQ(status->path, std::nullopt);
    }
    // A project-level file lies below the open project, so this client needs no home folder for
    // it.
    auto project_level = run(McpClient::Antigravity, McpConfigAction::Preview, McpConfigScope::Project);
    ASSERT_TRUE(project_level);
    EXPECT_EQ(project_level->state, McpConfigState::Ready);
    EXPECT_EQ(project_level->path, project_ + "/.agents/mcp_config.json");
    // The variables name the folders; set but empty, they give a relative path.
    env_["CODEX_HOME"] = dir_ + "/codex";
    // The slash at the end must not be doubled in the path expected below.
    env_["CLAUDE_CONFIG_DIR"] = dir_ + "/claude/";
    EXPECT_EQ(run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Registered)->path, dir_ + "/codex/config.toml");
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Registered)->path,
              dir_ + "/claude/.claude.json");
    // An empty CODEX_HOME counts as set. Joined with the file name it gives just config.toml,
    // which is refused as a target because it isn't absolute.
    env_["CODEX_HOME"] = "";
    auto empty = run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Registered);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->state, McpConfigState::Blocked);
    EXPECT_EQ(empty->path, "config.toml");
    EXPECT_EQ(empty->message, std::string(kWrongKindMessage));
    // A relative XDG_CONFIG_HOME is ignored.
    env_["HOME"] = home_;
    env_["XDG_CONFIG_HOME"] = "relative";
    // Asks the locator directly, without a run. With HOME set again, the folder falls back to
    // .config below it.
    EXPECT_EQ(locate_user_mcp_config(McpClient::ClaudeDesktop, read_user_folders(environment())),
              home_ + "/.config/Claude/claude_desktop_config.json");
}

TEST_F(McpConfigCommand, LockFailureAndBadProgramPath) {
    lock_failure_ = "制作データの処理に失敗しました。アプリを開き直してください。";
    // The callback's error text reaches the caller unchanged.
    EXPECT_EQ(run(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Registered), std::unexpected(*lock_failure_));
    lock_failure_.reset();
    // Calls the command without run(), which always passes an absolute program path. A relative
    // one is refused.
    EXPECT_EQ(run_desktop_mcp_config(request(McpClient::Codex, McpConfigAction::Preview, McpConfigScope::Registered),
                                     "relative/corvalen", state(), environment()),
              std::unexpected(std::string(kPathMessage)));
}

// The same trouble comes out in two ways: a preview returns a Blocked status that still names the
// file, while an install returns an error.
TEST_F(McpConfigCommand, UnreadableTargetBlocksThePreviewAndFailsTheInstall) {
    const std::string file = project_ + "/.mcp.json";
    // The comma before the closing brace makes this invalid JSON.
    write_raw(file, "{\"mcpServers\": [], }");
    auto status = run(McpClient::ClaudeCode, McpConfigAction::Preview, McpConfigScope::Project);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, McpConfigState::Blocked);
    EXPECT_EQ(status->message, std::string(kUnreadableMessage));
    EXPECT_EQ(status->path, file);
    EXPECT_EQ(run(McpClient::ClaudeCode, McpConfigAction::Install, McpConfigScope::Project, "x"),
              std::unexpected(std::string(kUnreadableMessage)));
}

// A request may be an object with named fields or an array in the fixed order client, action,
// scope, projectId, projectPath, revision. In both, null stands for an optional value that isn't
// given.
TEST(McpConfigRequestReader, ObjectAndArrayForms) {
    auto object = read_mcp_config_request(Json{{"client", "codex"}, {"action", "install"}, {"scope", "project"},
                                               {"projectId", "w"}, {"projectPath", "/p"}, {"revision", nullptr}});
    ASSERT_TRUE(object) << object.error();
    EXPECT_EQ(object->client, McpClient::Codex);
    EXPECT_EQ(object->action, McpConfigAction::Install);
    EXPECT_EQ(object->scope, McpConfigScope::Project);
    EXPECT_EQ(object->project_id, "w");
    EXPECT_EQ(object->project_path, "/p");
    EXPECT_EQ(object->revision, std::nullopt);
    // Six positions: the two nulls are the project id and path, so "r" in the last place is the
    // revision.
    auto array = read_mcp_config_request(Json::array({"claude_desktop", "preview", "registered", nullptr, nullptr, "r"}));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->client, McpClient::ClaudeDesktop);
    EXPECT_EQ(array->revision, "r");
    // The wording of each refusal is checked in full, including the order in which the allowed
    // names are listed.
    const std::pair<Json, std::string> refusals[] = {
        {Json{{"client", "codex"}, {"action", "preview"}}, "missing field `scope`"},
        {Json{{"client", "vim"}, {"action", "preview"}, {"scope", "project"}},
         "unknown variant `vim`, expected one of `codex`, `claude_code`, `claude_desktop`, `antigravity`, `other`"},
        {Json{{"client", "codex"}, {"action", "preview"}, {"scope", "project"}, {"extra", 1}},
         "unknown field `extra`, expected one of `client`, `action`, `scope`, `projectId`, `projectPath`, `revision`"},
    };
    for (const auto& [value, message] : refusals) {
        // The dumped request tells which row failed.
        EXPECT_EQ(read_mcp_config_request(value), std::unexpected(message)) << value.dump();
    }
}

// The é has to appear as its own UTF-8 bytes, not as an escape sequence.
TEST(McpConfigStatusWriter, FieldOrderAndUtf8) {
    const McpConfigStatus status{McpConfigState::Replace, "c", "/p/é", "m", "r"};
    EXPECT_EQ(write_mcp_config_status(status).value(),
              "{\"state\":\"replace\",\"config\":\"c\",\"path\":\"/p/é\",\"message\":\"m\",\"revision\":\"r\"}");
    // The byte 0xff never occurs in UTF-8, so the writer reports an error instead of returning
    // text that isn't valid JSON.
    EXPECT_FALSE(write_mcp_config_status(McpConfigStatus{McpConfigState::Ready, "c", "/p/\xff", std::nullopt, "r"}));
}

}  // namespace
}  // namespace corvalen::desktop::mcp_config

namespace corvalen::desktop::mcp_config {
namespace {

// Checks the order of the outer steps: the request is read, then the window and the startup guard
// are checked, and only after that is the desktop state locked.
TEST_F(McpConfigCommand, WholeCommandChecksWindowGuardAndWritesTheStatus) {
    using namespace std::chrono_literals;
    auto registry = register_startup_activity(dir_ + "/app", 0ms);
    ASSERT_TRUE(registry);
    const Json preview = Json{{"client", "claude_code"}, {"action", "preview"}, {"scope", "project"},
                              {"projectId", kWorldId}, {"projectPath", project_}};
    EXPECT_EQ(desktop_mcp_config("main", Json{{"client", "codex"}}, *registry, state(), environment()),
              std::unexpected(std::string("missing field `action`")));
    // The request is the one that succeeds below; only the window name is wrong.
    EXPECT_EQ(desktop_mcp_config("capture", preview, *registry, state(), environment()),
              std::unexpected(std::string(kMainWindowOnlyMessage)));
    EXPECT_EQ(locks_, 0);
    {
        // The installer's lock lives in its own block, so it is released before the run that has
        // to succeed.
        auto install = lock_for_install(*registry);
        ASSERT_TRUE(install);
        EXPECT_EQ(desktop_mcp_config("main", preview, *registry, state(), environment()),
                  std::unexpected(std::string("アプリのインストール・更新中です。完了してから起動してください。")));
        // The count is still 0, so the refusal during an installation also came before the state
        // was asked for.
        EXPECT_EQ(locks_, 0);
    }
    // APPIMAGE naming some other file is not taken as the program.
    write_raw(dir_ + "/Fake.AppImage", "x");
    env_["APPIMAGE"] = dir_ + "/Fake.AppImage";
    auto text = desktop_mcp_config("main", preview, *registry, state(), environment());
    ASSERT_TRUE(text) << text.error();
    auto status = parse_json_value(*text);
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["state"], "ready");
    // No program path is passed to this call, so the command has to find it itself. Here that is
    // the running test binary.
    const std::string executable = fs::read_symlink("/proc/self/exe").native();
    EXPECT_EQ((*status)["config"],
              json_entry_config(Entry{executable, {"--mcp", "--project", project_}}));
    // Checked on the raw text, because looking fields up by name doesn't show their order.
    EXPECT_TRUE(text->starts_with("{\"state\":\"ready\",\"config\":"));
}

}  // namespace
}  // namespace corvalen::desktop::mcp_config
