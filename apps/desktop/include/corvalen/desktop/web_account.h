#pragma once
// The desktop's one web-account record: the account window's state, the
// path of the login file and the service origin of this build, behind a
// lock that is only ever tried, never waited for. The account window
// command holds it for a whole action; the web sync worker only while it
// reads the stored login and builds its client.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvalen/authoring/client.h"
#include "corvalen/authoring/login.h"
#include "corvalen/authoring/preferences.h"
#include "corvalen/desktop/activity.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop {

struct AccountClosed {};
struct AccountLoginShown {
    std::optional<authoring::Config> held;  // the stored login that could not be used
};
struct AccountShown {
    authoring::Config held;
};
struct ScopeEditor {
    authoring::Config stored_login;
    std::vector<authoring::EditableWorld> editable_worlds;
    authoring::McpScope loaded_scope;
    Json user_summary;
};
using AccountWindowState = std::variant<AccountClosed, AccountLoginShown, AccountShown, ScopeEditor>;

struct WebAccountFields {
    AccountWindowState window_state = AccountClosed{};
    std::filesystem::path config_path;
    std::string service_origin;
};

struct WebAccountShared {
    std::mutex mutex;
    WebAccountFields fields;
};

// Copies share the record.
struct WebAccount {
    std::shared_ptr<WebAccountShared> shared;
};

WebAccount make_web_account(std::filesystem::path config_path, std::string service_origin);

// The record of the running GUI: the login file of the user's configuration
// folder and the built-in service origin. A test build also takes the
// origin from CORVALEN_TEST_SERVICE_ORIGIN (a loopback origin only), so a
// test can point the window at a fake service.
WebAccount startup_web_account();

inline constexpr std::string_view kWebBusy = "Web連携の処理中です。";
inline constexpr std::string_view kWebTaskFailed = "Web連携の処理に失敗しました。";
inline constexpr std::string_view kMainWindowOnly = "プロジェクト画面から操作してください。";

// None when no login is stored; only a login for this build's service.
std::expected<std::optional<authoring::Config>, authoring::Error> load_account_config(const WebAccountFields& fields);
std::expected<void, authoring::Error> check_stored_login_unchanged(const WebAccountFields& fields,
                                                                   const std::optional<authoring::Config>& held);
// Tries the lock; none when no login is stored.
std::expected<std::optional<authoring::WebClient>, authoring::Error> build_account_client(const WebAccount& account);

// ---- the account window command ------------------------------------------------

// The action, read from the argument `action`; the text of the refusal.
struct AccountOpen {};
struct AccountSettings {};
struct AccountSetEditMode {
    authoring::DraftEditMode mode;
};
struct AccountLogin {
    std::string email;
    std::string password;  // zeroed by the flow once admitted
};
struct AccountEdit {};
struct AccountSave {
    bool owned = false;  // "owned", else "selected"
    std::vector<std::string> worlds;
    bool allow_create = false;
};
struct AccountCancel {};
struct AccountLogout {};
using AccountAction = std::variant<AccountOpen, AccountSettings, AccountSetEditMode, AccountLogin, AccountEdit,
                                   AccountSave, AccountCancel, AccountLogout>;

std::expected<AccountAction, std::string> read_account_action(const Json& value);

// The page to show: compact JSON text, "kind" first, then its members in
// their fixed order.
std::expected<std::string, authoring::Error> account_window_flow(WebAccountFields& fields, AccountAction& action);

// Tries the lock, runs the flow, maps the error to its one text. An
// internal fault releases the lock, closes the window state and answers
// "Web連携の処理に失敗しました。".
std::expected<std::string, std::string> run_account_action(const WebAccount& account, AccountAction& action);

// The body of `desktop_web_account`: the window check, the action, the
// activity guard, the action.
std::expected<std::string, std::string> web_account_command(std::string_view window_label, Json& action,
                                                            const ActivityRegistry& activity,
                                                            const WebAccount& account);

// True when the service confirmed the logout.
bool web_logout(const authoring::Config& login);

}  // namespace corvalen::desktop
