#pragma once
// Registering this program's MCP server with AI client applications: the
// `desktop_mcp_config` command's body, which previews, installs or replaces
// the entry "corvalen-local" in a client's configuration file, and the file
// access underneath it.
//
// The configuration files belong to other applications. They are read and
// replaced without following any symbolic link, replaced atomically through
// a temporary file beside them, and only after a re-read that still equals
// the text the preview was computed from. Failures are fixed Japanese texts
// that the front end shows as they are.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/mcp_config_format.h"
#include "corvalen/local_authoring/file_system.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop::mcp_config {

enum class McpClient { Codex, ClaudeCode, ClaudeDesktop, Antigravity, Other };
enum class McpConfigAction { Preview, Install, Replace };
// `project`: the open world's individual setting; `registered`: the common one.
enum class McpConfigScope { Project, Registered };
enum class McpConfigState { Ready, Configured, Replace, Manual, Blocked };

// --- the user's folders ------------------------------------------------------

// An environment variable's value, none when it is unset. An empty value is
// a value.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment; "HOME" falls back to the password database
// when it is unset or empty.
EnvironmentLookup process_environment();

// The folders the configuration files are found in, read once per call.
struct UserFolders {
    std::optional<std::string> home;               // $HOME when not empty
    std::optional<std::string> codex_home;         // $CODEX_HOME, even when empty
    std::optional<std::string> claude_config_dir;  // $CLAUDE_CONFIG_DIR, even when empty
    std::optional<std::string> config_home;        // $XDG_CONFIG_HOME when absolute, else home/.config
};
UserFolders read_user_folders(const EnvironmentLookup& environment);

// --- configuration files -------------------------------------------------------

// Largest configuration file read or written, exactly this many bytes
// included: far above any real client configuration, and it bounds what a
// stray huge file can cost.
inline constexpr std::size_t kMaxConfigFileBytes = 4'194'304;

inline constexpr std::string_view kWrongKindMessage = "設定先が通常のファイルまたはフォルダではありません。";
inline constexpr std::string_view kProjectChangedMessage = "対象のプロジェクトが変わりました。もう一度開いてください。";
inline constexpr std::string_view kCodexHomeMessage = "Codexの共通設定と同じ保存先です。専用の制作フォルダを使ってください。";
inline constexpr std::string_view kClaudeDesktopMessage = "Claude Desktopを一度起動してから設定してください。";
inline constexpr std::string_view kTooLargeMessage = "設定ファイルが大きいため、手動で設定してください。";
inline constexpr std::string_view kFileIoMessage = "設定ファイルを読み書きできません。保存先とアクセス権限を確認してください。";
inline constexpr std::string_view kChangedMessage = "設定が変更されました。もう一度読み込んでください。";

// One path looked at without following a final symbolic link.
struct PathFacts {
    enum class Kind { Folder, Regular, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    unsigned mode = 0;  // permission bits

    bool operator==(const PathFacts&) const = default;
};

// None when nothing is there; a symbolic link is kWrongKindMessage.
std::expected<std::optional<PathFacts>, std::string> inspect_mcp_config_path(const std::string& path);

// Whether a configuration path may be touched. `project_folder` is given
// exactly when the target is a project-level file inside it.
std::expected<void, std::string> check_mcp_config_target(McpClient client,
                                                         const std::optional<std::string>& project_folder,
                                                         const std::string& target, const UserFolders& folders);

// The file's whole text; none when the file does not exist.
std::expected<std::optional<std::string>, std::string> read_mcp_config_file(
    McpClient client, const std::optional<std::string>& project_folder, const std::string& target,
    const UserFolders& folders);

// Replaces (or creates) the file with `new_text`, only when it still holds
// `expected` (none: still absent). A replaced file keeps its permission
// bits; a new one is private to the user (600). Written through `fs`.
std::expected<void, std::string> write_mcp_config_file(
    McpClient client, const std::optional<std::string>& project_folder, const std::string& target,
    const std::optional<std::string>& expected, std::string_view new_text, const UserFolders& folders,
    local_authoring::FileSystem& fs = local_authoring::posix_file_system());

// --- the command -------------------------------------------------------------

// The command's argument `request`, as an object or as the array of its
// six values in this order.
struct McpConfigRequest {
    McpClient client = McpClient::Other;
    McpConfigAction action = McpConfigAction::Preview;
    McpConfigScope scope = McpConfigScope::Registered;
    std::optional<std::string> project_id;
    std::optional<std::string> project_path;
    std::optional<std::string> revision;
};

// Unknown keys, missing required keys and unknown names are refused with
// the reader's error text.
std::expected<McpConfigRequest, std::string> read_mcp_config_request(const Json& request);

struct McpConfigStatus {
    McpConfigState state = McpConfigState::Blocked;
    std::string config;                   // the entry as a whole configuration text
    std::optional<std::string> path;      // the file the state is about
    std::optional<std::string> message;   // one of the fixed texts
    std::optional<std::string> revision;  // only in a preview asking for install or replace

    bool operator==(const McpConfigStatus&) const = default;
};

// {"state", "config", "path", "message", "revision"} in this order, absent
// members left out. A path that is not valid UTF-8 can't be written.
std::expected<std::string, std::string> write_mcp_config_status(const McpConfigStatus& status);

// The open project as the command needs it: its root folder as the desktop
// state holds it, and its `project_overview` (only `id` is read).
struct OpenProject {
    std::string root;
    Json overview;
};

// The desktop state, locked. `hold` keeps the lock until the last copy is
// dropped; the command keeps it from the project identification until every
// file has been written.
struct LockedDesktopState {
    std::optional<OpenProject> project;
    std::shared_ptr<void> hold;
};

// Locks the desktop state (lock_desktop_state) or gives its failure text.
using LockDesktopState = std::function<std::expected<LockedDesktopState, std::string>()>;

// The client's user-level configuration file; none without the folder it
// lies in, and always none for `other`.
std::optional<std::string> locate_user_mcp_config(McpClient client, const UserFolders& folders);

// Chooses the target, checks it, computes state and revision and, for
// install and replace, writes.
std::expected<McpConfigStatus, std::string> configure_mcp_client(const McpConfigRequest& request,
                                                                 const std::optional<std::string>& project_folder,
                                                                 const std::string& program_path,
                                                                 const std::optional<std::string>& user_file,
                                                                 const UserFolders& folders);

// The command's body, run on a blocking worker thread after the window
// check and with the command guard held: locks the desktop state,
// identifies the project and configures the client.
std::expected<McpConfigStatus, std::string> run_desktop_mcp_config(const McpConfigRequest& request,
                                                                   const std::string& program_path,
                                                                   const LockDesktopState& lock_state,
                                                                   const EnvironmentLookup& environment);

inline constexpr std::string_view kMainWindowOnlyMessage = "プロジェクト画面から操作してください。";

// The whole command as the IPC table calls it on its blocking worker
// thread: reads `request`, answers only the window labelled "main", holds
// the command guard until it returns, takes the program path (`APPIMAGE`
// from the environment only when it names the running program, see
// running_program_path) and runs the body. The status comes back as its
// JSON text, members in field order.
std::expected<std::string, std::string> desktop_mcp_config(std::string_view window_label, const Json& request,
                                                           const ActivityRegistry& registry,
                                                           const LockDesktopState& lock_state,
                                                           const EnvironmentLookup& environment);

}  // namespace corvalen::desktop::mcp_config
