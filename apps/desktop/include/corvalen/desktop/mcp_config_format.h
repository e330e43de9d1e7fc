#pragma once
// The MCP server entry "corvalen-local" that AI clients start this program
// with, and its texts: the entry as a complete configuration document, and
// its merge into and removal from a client's existing JSON ("mcpServers")
// or TOML (`mcp_servers`) configuration.
//
// These functions work on texts only and never touch a file. An edit is a
// splice of the smallest span of the user's text; every other byte stays as
// it was. After each edit the new text is read again and must hold the old
// document plus (or minus) exactly the entry; otherwise the edit is refused
// as unreadable and no text is returned. Failures are fixed Japanese texts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::desktop::mcp_config {

// The key of the entry under "mcpServers" / in `mcp_servers`.
inline constexpr std::string_view kEntryName = "corvalen-local";

inline constexpr std::string_view kPathMessage = "アプリと制作フォルダのパスを確認してください。";
inline constexpr std::string_view kUnreadableMessage = "既存の設定を読み取れません。設定ファイルの形式を確認してください。";
inline constexpr std::string_view kSameNameMessage = "同じ名前の別の設定があります。手動で設定してください。";

// The server entry: how the client starts this program. Nothing else (no
// environment, no working folder) is ever written.
struct Entry {
    std::string command;            // absolute path of this program
    std::vector<std::string> args;  // "--mcp" with "--registered", or "--project" and a folder

    bool operator==(const Entry&) const = default;
};

// What a merge found.
struct EntryMerge {
    enum class Kind { Added, Replaced, Unchanged };
    Kind kind = Kind::Unchanged;
    std::optional<std::string> text;  // the new text; none for Unchanged

    bool operator==(const EntryMerge&) const = default;
};

// The entry from this program's path and the project folder: "--mcp",
// "--registered" without a folder, "--mcp", "--project", folder with one.
// A path that is not configuration path text gives kPathMessage.
std::expected<Entry, std::string> build_local_server_entry(std::string_view program_path,
                                                           const std::optional<std::string>& project_folder);

// Whether a path may be written into a configuration: valid UTF-8, starts
// with "/", no character below U+0020 and none from U+007F to U+009F.
bool is_config_path_text(std::string_view path);

// ["--mcp", "--registered"] or ["--mcp", "--project", "/..."], byte for byte.
bool matches_local_mcp_args(const std::vector<std::string>& args);

// {"mcpServers": {"corvalen-local": {"args": [...], "command": "..."}}},
// indented by two spaces, no final line break.
std::string json_entry_config(const Entry& entry);

// "[mcp_servers.corvalen-local]", "command = ...", "args = [...]", each
// line ended by a line feed.
std::string toml_entry_config(const Entry& entry);

// Merges the entry into a JSON configuration text.
std::expected<EntryMerge, std::string> write_mcp_client_config(const Entry& entry, std::string_view text);
// Merges the entry into a TOML configuration text (an empty text is an
// empty document).
std::expected<EntryMerge, std::string> write_mcp_client_toml(const Entry& entry, std::string_view text);

enum class ConfigFormat { Json, Toml };

// The text without exactly this entry; none when the text holds no entry
// of that name. An entry of that name that is not exactly this one gives
// kSameNameMessage.
std::expected<std::optional<std::string>, std::string> remove_local_mcp_entry(const Entry& entry,
                                                                              std::string_view text,
                                                                              ConfigFormat format);

}  // namespace corvalen::desktop::mcp_config
