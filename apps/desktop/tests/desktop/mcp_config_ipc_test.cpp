// The `desktop_mcp_config` row as the window calls it: arguments, window,
// the open project taken from the managed state, and an answer whose
// members keep their order.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "desktop_fixture.h"

namespace corvalen::desktop::testing {
namespace {

// Calls the command handler directly, with HOME pointing into the test's temporary folder, so that
// an install for all projects writes its file there.
class McpConfigIpc : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        // HOME may be unset, and a string can't be built from a null pointer. The value is copied
        // before setenv, which may invalidate the pointer that getenv returned.
        if (const char* home = std::getenv("HOME")) saved_home_ = home;
        home_ = tmp.path() / "home";
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("CLAUDE_CONFIG_DIR");
        ::unsetenv("APPIMAGE");
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would otherwise still see
        // the temporary home.
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        DesktopFixture::TearDown();
    }

    shell::IpcAnswer run(Json request, std::string window = "main") {
        shell::IpcCall c;
        c.command = "desktop_mcp_config";
        c.args = {{"request", std::move(request)}};
        c.window_label = std::move(window);
        return desktop_mcp_config(context, c);
    }
    // Returns the error text for comparison. An error that isn't a string comes back as compact
    // JSON, so a mismatch shows what was sent instead.
    static std::string rejected(const shell::IpcAnswer& a) {
        EXPECT_FALSE(a.ok);
        return a.value.is_string() ? a.value.get<std::string>() : to_compact_json(a.value);
    }
    // A successful answer carries its JSON as ready text, not in the value, and is parsed here for
    // access by key.
    static Json resolved(const shell::IpcAnswer& a) {
        EXPECT_TRUE(a.ok) << to_compact_json(a.value);
        EXPECT_TRUE(a.text.has_value());
        return a.text ? Json::parse(*a.text) : Json();
    }

    std::filesystem::path home_;
    std::optional<std::string> saved_home_;
};

// A file that can't be opened gives an empty string, which the JSON parser then refuses.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(McpConfigIpc, BadRequestsAreTheArgumentsTexts) {
    const std::string prefix = "invalid args `request` for command `desktop_mcp_config`: ";
    EXPECT_EQ(rejected(run(1)), prefix + "invalid type: integer `1`, expected struct McpConfigRequest");
    EXPECT_EQ(rejected(run({{"client", "codex"}, {"action", "preview"}})), prefix + "missing field `scope`");
    // The helper always sends a request, so the call without one is built by hand.
    shell::IpcCall none;
    none.command = "desktop_mcp_config";
    none.window_label = "main";
    EXPECT_EQ(rejected(desktop_mcp_config(context, none)),
              "invalid args `request` for command `desktop_mcp_config`: command desktop_mcp_config missing required "
              "key request");
    // The arguments are read before the window is looked at.
    EXPECT_EQ(rejected(run(1, "capture")), prefix + "invalid type: integer `1`, expected struct McpConfigRequest");
    // This request is valid, so the refusal can only come from the window's label.
    EXPECT_EQ(rejected(run({{"client", "claude_code"}, {"action", "preview"}, {"scope", "registered"}}, "capture")),
              "プロジェクト画面から操作してください。");
}

TEST_F(McpConfigIpc, PreviewThenInstallTheCommonEntry) {
    const Json preview = resolved(run({{"client", "claude_code"}, {"action", "preview"}, {"scope", "registered"}}));
    EXPECT_EQ(preview["state"], "ready");
    EXPECT_EQ(preview["path"], (home_ / ".claude.json").string());
    // The install below hands this revision back, so it has to be there.
    ASSERT_TRUE(preview.contains("revision"));

    // The array form, and an install on the preview's revision.
    const Json installed = resolved(run(Json::array({"claude_code", "install", "registered", nullptr, nullptr,
                                                     preview["revision"]})));
    EXPECT_EQ(installed["state"], "configured");
    // Read from disk, so the answer's "configured" is checked against what was really written.
    const Json file = Json::parse(slurp(home_ / ".claude.json"));
    const Json& args = file["mcpServers"]["corvalen-local"]["args"];
    EXPECT_EQ(to_compact_json(args), R"(["--mcp","--registered"])");

    // Looks at the raw text, because access by key wouldn't show that "state" comes before
    // "config".
    const auto again = run({{"client", "claude_code"}, {"action", "preview"}, {"scope", "registered"}});
    ASSERT_TRUE(again.text);
    EXPECT_TRUE(again.text->starts_with(R"({"state":"configured","config":")")) << *again.text;
}

TEST_F(McpConfigIpc, ProjectScopeUsesTheOpenProject) {
    const Json request = {{"client", "claude_code"}, {"action", "preview"}, {"scope", "project"}};
    // Without a project id and before a project is created, the project scope gets the same
    // refusal as a project that has changed.
    EXPECT_EQ(rejected(run(request)), "対象のプロジェクトが変わりました。もう一度開いてください。");

    const Json project = new_project();
    Json with_project = request;
    with_project["projectId"] = project["id"];
    with_project["projectPath"] = project["path"];
    const Json preview = resolved(run(with_project));
    EXPECT_EQ(preview["state"], "ready");
    EXPECT_EQ(preview["path"], project["path"].get<std::string>() + "/.mcp.json");

    // Only the id is changed. The path still matches the open project, and that alone isn't
    // enough.
    with_project["projectId"] = "w_other";
    EXPECT_EQ(rejected(run(with_project)), "対象のプロジェクトが変わりました。もう一度開いてください。");
}

TEST_F(McpConfigIpc, WaitsForAnInstallingUpdate) {
    // The lock is held by this variable through the call below. The request itself is valid, and
    // even a preview, which asks for no install, is turned away meanwhile.
    auto install = lock_for_install(state.activity);
    ASSERT_TRUE(install);
    EXPECT_EQ(rejected(run({{"client", "codex"}, {"action", "preview"}, {"scope", "registered"}})),
              "アプリのインストール・更新中です。完了してから起動してください。");
}

}  // namespace
}  // namespace corvalen::desktop::testing
