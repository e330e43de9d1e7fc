/*
 * Checks how command-line arguments turn into a run mode or a refusal text. This takes two steps:
 * scan_options reads the arguments from left to right and stops at the first bad one, then
 * resolve_mode judges whether the options found go together. The table runs both steps through one
 * helper. The remaining tests cover values that are not UTF-8, the shape of the help text and the
 * one-line text made from each kind of error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvalen/desktop/cli.h"

namespace corvalen::desktop {
namespace {

// Covers both unknown arguments and repeated ones; the user is not told which it was.
const std::string kBadOption = "起動オプションを確認してください。--help で使い方を表示します。";
const std::string kInfoWithOthers = "ヘルプ・バージョン表示と他のオプションは同時に指定できません。";
const std::string kCaptureWithOthers = "画像確認と他の起動モードは同時に指定できません。";
// Also the answer when --registered or --workspace is given without --mcp.
const std::string kMcpScope = "--mcp と、--registered・--project・--workspace のいずれか一つを指定してください。";
const std::string kProjectMissing = "--project に制作フォルダを指定してください。";
const std::string kWorkspaceMissing = "--workspace に制作フォルダの親を指定してください。";
const std::string kCaptureMissing = "画像確認の入力がありません。";

struct ModeCase {
    std::vector<std::string> args;
    std::variant<RunMode, std::string> expected;  // a mode, or the refusal text
};

// Runs both steps and returns the first refusal. A scan error therefore hides any complaint about
// the combination, which is never looked at.
std::variant<RunMode, std::string> choose(const std::vector<std::string>& args) {
    auto options = scan_options(args);
    if (!options) return options.error().message;
    auto mode = resolve_mode(*options);
    if (!mode) return mode.error().message;
    return *mode;
}

// The brackets keep empty arguments visible in a failure message: --project with an empty value
// prints as [--project][].
std::string show(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "[" + a + "]";
    return s;
}

TEST(CommandLine, ModesAndRefusals) {
    // An option with a value takes the next argument whatever it looks like, so in "--project
    // --mcp" the folder is named "--mcp" and the mode stays Gui. An empty value counts as given
    // too. With "--mcp --workspace" the missing value is reported, not the scope, since the scan
    // fails first. A capture job combined with another mode gets the capture text even where the
    // scope text would also fit.
    const ModeCase cases[] = {
        {{}, RunMode::Gui},
        {{"--project", "/tmp/w"}, RunMode::Gui},
        {{"--project", "--mcp"}, RunMode::Gui},
        {{"--project", ""}, RunMode::Gui},
        {{"-h"}, RunMode::Help},
        {{"--help"}, RunMode::Help},
        {{"-V"}, RunMode::Version},
        {{"--version"}, RunMode::Version},
        {{"--mcp", "--registered"}, RunMode::McpRegistered},
        {{"--registered", "--mcp"}, RunMode::McpRegistered},
        {{"--mcp", "--project", "/p"}, RunMode::McpProject},
        {{"--workspace", "/w", "--mcp"}, RunMode::McpWorkspace},
        {{"--capture-job", "/j/job.json"}, RunMode::Capture},

        // Repeats, including a second help or version request.
        {{"-h", "-h"}, kBadOption},
        {{"-h", "-V"}, kBadOption},
        {{"--help", "--version"}, kBadOption},
        {{"--mcp", "--mcp"}, kBadOption},
        {{"--registered", "--registered"}, kBadOption},
        {{"--project", "a", "--project", "b"}, kBadOption},
        {{"--workspace", "a", "--workspace", "b"}, kBadOption},
        {{"--capture-job", "a", "--capture-job", "b"}, kBadOption},
        // Not in the table.
        {{"--Project", "x"}, kBadOption},
        {{"-help"}, kBadOption},
        {{"--help=1"}, kBadOption},
        {{"-hV"}, kBadOption},
        {{""}, kBadOption},
        {{"-"}, kBadOption},
        {{"--"}, kBadOption},
        {{"/some/folder"}, kBadOption},
        {{"\xFF"}, kBadOption},
        // The scan stops at the first failure.
        {{"--bogus", "--project"}, kBadOption},
        {{"-h", "--bogus"}, kBadOption},
        // Missing values.
        {{"--project"}, kProjectMissing},
        {{"--mcp", "--workspace"}, kWorkspaceMissing},
        {{"--capture-job"}, kCaptureMissing},
        // Combinations.
        {{"-h", "--mcp"}, kInfoWithOthers},
        {{"--project", "p", "-V"}, kInfoWithOthers},
        {{"--capture-job", "j", "--mcp"}, kCaptureWithOthers},
        {{"--capture-job", "j", "--project", "p"}, kCaptureWithOthers},
        {{"--capture-job", "j", "--registered"}, kCaptureWithOthers},
        {{"--mcp"}, kMcpScope},
        {{"--mcp", "--registered", "--project", "p"}, kMcpScope},
        {{"--mcp", "--project", "p", "--workspace", "w"}, kMcpScope},
        {{"--registered"}, kMcpScope},
        {{"--workspace", "w"}, kMcpScope},
        {{"--project", "p", "--registered"}, kMcpScope},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose(c.args), c.expected) << show(c.args);
    }
}

TEST(CommandLine, ValuesAreKeptByteForByte) {
    // 0xFF and 0xFE cannot occur in UTF-8, yet a folder name may contain them, so the value must
    // not be converted or replaced on the way.
    const std::vector<std::string> args{"--mcp", "--project", "/tmp/\xFF\xFE dir"};
    auto options = scan_options(args);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->project, std::optional<std::string>("/tmp/\xFF\xFE dir"));
    EXPECT_EQ(resolve_mode(*options), RunMode::McpProject);
}

TEST(CommandLine, HelpTextHasElevenLines) {
    std::size_t lines = 0;
    // The text ends with a newline, so the number of newlines equals the number of lines.
    for (char c : kHelpText) lines += c == '\n';
    EXPECT_EQ(lines, 11u);
    EXPECT_TRUE(kHelpText.starts_with("コルバレン ワールド制作\n\n制作画面を開く:\n"));
    EXPECT_TRUE(kHelpText.ends_with("\n\nMCPでは標準入力・出力をAIアプリとの通信だけに使用します。画像確認にはOSの描画環境が必要です。\n"));
}

TEST(FailureText, EachErrorKind) {
    // Command-line and activity errors show their message alone, while the other two kinds put the
    // code in front. An HTTP status such as 401 leaves the text unchanged.
    EXPECT_EQ(failure_text(CliError{kMcpScope}), kMcpScope);
    EXPECT_EQ(failure_text(ActivityError{"update_installing", "更新中です。"}), "更新中です。");
    EXPECT_EQ(failure_text(local_authoring::api_error("data_directory", "制作ツールの保存先が見つかりません。")),
              "data_directory: 制作ツールの保存先が見つかりません。");
    EXPECT_EQ(failure_text(authoring::make_error("unauthorized", "ログインしてください。", 401)),
              "unauthorized: ログインしてください。");
    EXPECT_EQ(failure_text(authoring::make_error("unauthorized", "ログインしてください。")),
              "unauthorized: ログインしてください。");
}

}  // namespace
}  // namespace corvalen::desktop
