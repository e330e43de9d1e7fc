#pragma once
// The user's configuration folder: where the login file lies, and the draft
// edit mode file beside it that the MCP server reads at launch.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/protocol/json.h"

#include "corvalen/authoring/error.h"

namespace corvalen::authoring {

// How an MCP connection edits drafts by default: in place, or on a copy made
// when the work begins.
enum class DraftEditMode { Overwrite, Copy };

// "overwrite" or "copy".
std::string_view draft_edit_mode_text(DraftEditMode mode);

// Every file of the configuration folder is at most this large: the files
// hold credentials or sit beside them, and nothing legal comes near it.
inline constexpr std::size_t kMaxConfigFileBytes = 65'536;

// The login file: $XDG_CONFIG_HOME, else $HOME/.config, else
// $USERPROFILE/.config, else ./.config; then "corvalen/authoring.json".
// A relative result stays relative. Never fails.
std::filesystem::path config_file_path();

// The edit mode file of a login file: its full name plus ".edit.json".
std::filesystem::path edit_mode_file_path(const std::filesystem::path& login_file);

// The file of the MCP edit scopes of a login file: its full name plus ".mcp.json".
std::filesystem::path mcp_scope_file_path(const std::filesystem::path& login_file);

// The mode in an edit mode file; none when nothing exists at the path. The
// folder and the file must be owned by this user, carry no permission bit
// for group or others and not be symbolic links; the opened file must be the
// one that was checked, and it holds at most kMaxConfigFileBytes bytes.
std::expected<std::optional<DraftEditMode>, Error> read_edit_mode_file(const std::filesystem::path& path);

// The edit mode stored beside the login file; overwrite when there is none.
std::expected<DraftEditMode, Error> load_edit_mode(const std::filesystem::path& login_file);

// Writes the mode as a JSON string and a line feed, replacing the file.
std::expected<void, Error> write_edit_mode_file(DraftEditMode mode, const std::filesystem::path& path);

// Stores the mode beside the login file.
std::expected<void, Error> save_edit_mode(const std::filesystem::path& login_file, DraftEditMode mode);

// ---- Endpoint, session cookie and identifier rules ----

// Web identifiers (world, version, job and operation ids) are at most this
// long; they go into request paths and configuration files.
inline constexpr std::size_t kMaxRemoteIdBytes = 200;

// The canonical origin of a service endpoint ("https://host[:port]"), or
// invalid_request. Plain http is accepted for the loopback hosts
// "localhost", "127.0.0.1" and "[::1]" only, unless `allow_insecure`.
std::expected<std::string, Error> validate_endpoint(std::string_view endpoint, bool allow_insecure);

// The value of a stored session cookie "tessil_session=VALUE" (or
// "tessil_session_http=VALUE" for an http endpoint); none when unusable.
std::optional<std::string_view> parse_session_cookie(std::string_view cookie, std::string_view endpoint);

// 1 to 200 ASCII letters, digits, ".", "_" or "-", and not "." or "..".
bool is_valid_remote_id(std::string_view text);

// ASCII letters, digits, "-" and "_" only (the empty text passes).
bool is_token_text(std::string_view text);

// ---- The login file ----

// The login record. Its fields are written in this order.
struct Config {
    std::string endpoint;
    std::string cookie;     // NAME=VALUE, sent as the Cookie header
    std::string csrfToken;  // sent as X-CSRF-Token on changing requests
    // Default MCP edit selection of accounts without their own entry.
    std::vector<std::string> worlds;
    bool allowCreate = false;
    // Plain http for a non-loopback endpoint (development on a LAN).
    bool allowInsecure = false;

    bool operator==(const Config&) const = default;
};

// The normalised copy (canonical endpoint) or the first rule it breaks.
std::expected<Config, Error> validate_config(const Config& config);

// The compact JSON form of the login file, without the final line feed.
std::string config_json(const Config& config);

// Reads the JSON form: one object, the six keys exactly once at most,
// others skipped. Repeated keys and wrong types (null included) are refused.
std::optional<Config> read_config_json(std::string_view text);

// The stored login, validated and normalised. A missing file is
// configuration_io: callers look first and treat absence as logged out.
std::expected<Config, Error> load_login_config(const std::filesystem::path& path);

// Validates the login and replaces the file (600, folder created 700).
std::expected<void, Error> save_login_config(const Config& config, const std::filesystem::path& path);

// Removes the login file; the sibling files stay.
std::expected<void, Error> delete_login_config(const std::filesystem::path& path);

// ---- MCP edit scope ----

struct ScopeUnset {
    bool operator==(const ScopeUnset&) const = default;
};
struct ScopeOwned {
    bool operator==(const ScopeOwned&) const = default;
};
struct ScopeSelected {
    std::vector<std::string> worlds;
    bool allow_create = false;
    bool operator==(const ScopeSelected&) const = default;
};
using McpScope = std::variant<ScopeUnset, ScopeOwned, ScopeSelected>;

// Owner key (64 hex digits) to that account's scope.
using McpScopeMap = std::map<std::string, McpScope>;

// The form in which a world check receives an account's scope.
struct ScopeFilter {
    enum class Form { Unset, Worlds, Owner };
    Form form = Form::Unset;
    std::set<std::string> worlds;  // Worlds
    bool allow_create = false;     // Worlds
    std::string user_id;           // Owner
};

// A checked selection: not empty unless creation is allowed, well-formed
// ids, none repeated; the order is kept.
std::expected<McpScope, Error> make_selected_scope(std::vector<std::string> worlds, bool allow_create);

// Whether the filter admits one item of the service's world list.
bool scope_allows_world(const ScopeFilter& filter, const Json& item);

// Whether any item of the world list has the id and is admitted.
bool world_in_scope(const Json& items, std::string_view world_id, const ScopeFilter& filter);

// SHA-256 of ["endpoint","user id"] in lower-case hex; a guest or a user
// without an id is refused.
std::expected<std::string, Error> compute_owner_key(std::string_view endpoint, const Json& user);

std::expected<McpScope, Error> lookup_account_scope(McpScopeMap map, const Config& config, const Json& user);
std::expected<McpScope, Error> load_mcp_scope(const std::filesystem::path& login_file, const Config& config,
                                              const Json& user);
std::expected<void, Error> save_mcp_scope(const std::filesystem::path& login_file, const Config& config,
                                          const Json& user, McpScope scope);

// The scope file itself: none when nothing exists at the path.
std::expected<std::optional<McpScopeMap>, Error> read_mcp_scope_file(const std::filesystem::path& path);
std::expected<void, Error> write_mcp_scope_file(const McpScopeMap& map, const std::filesystem::path& path);

}  // namespace corvalen::authoring
