/*
 * Builds the shared account state and is the gate to the login stored on disk. load_account_config
 * tells a missing login from an unreadable one and refuses a login for another server; the other
 * functions rely on that result. check_stored_login_unchanged compares it with what a window
 * remembered, and build_account_client turns it into a client under the same lock that the
 * window's actions use.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "corvalen/authoring/sync_link.h"
#include "corvalen/authoring/url.h"
#include "corvalen/desktop/web_account.h"

namespace corvalen::desktop {

using authoring::Config;
using authoring::Error;
using authoring::make_error;

// Copies of the returned account share one state through the pointer, including the mutex and the
// window state.
WebAccount make_web_account(std::filesystem::path config_path, std::string service_origin) {
    auto shared = std::make_shared<WebAccountShared>();
    shared->fields.config_path = std::move(config_path);
    shared->fields.service_origin = std::move(service_origin);
    return WebAccount{std::move(shared)};
}

WebAccount startup_web_account() {
    std::string origin = authoring::builtin_service_origin();
#ifdef CORVALEN_TEST_SEAMS
    // Only a loopback origin: a test build never talks to another host.
    if (const char* test_origin = std::getenv("CORVALEN_TEST_SERVICE_ORIGIN"); test_origin != nullptr) {
        auto endpoint = authoring::validate_endpoint(test_origin, false);
        const auto url = endpoint ? authoring::parse_url(*endpoint) : std::nullopt;
        // The host must match one of the three names exactly. An origin that fails a check is
        // ignored without an error, and the built-in one stays in use.
        if (url && url->host && (*url->host == "127.0.0.1" || *url->host == "localhost" || *url->host == "[::1]")) {
            origin = *endpoint;
        }
    }
#endif
    return make_web_account(authoring::config_file_path(), std::move(origin));
}

// Three results are possible: an error, an empty optional when no login is stored, or the config.
// It takes no lock, so the caller has to hold the account mutex.
std::expected<std::optional<Config>, Error> load_account_config(const WebAccountFields& fields) {
    const std::string path = fields.config_path.string();
    // A relative path would depend on the current directory, so only an absolute one is accepted.
    if (path.empty() || path.front() != '/') {
        return std::unexpected(make_error("invalid_request", "認証設定の保存先を確認できませんでした。"));
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file means not logged in. Any other failure, such as denied access, is an
        // error, or the user would be asked to log in over a login that exists.
        if (errno == ENOENT) return std::optional<Config>{};
        return std::unexpected(authoring::wrap_io_error());
    }
    auto config = authoring::load_login_config(fields.config_path);
    if (!config) return std::unexpected(config.error());
    // A login stored under the former origin still counts while the app uses the built-in one, but
    // not when another origin is set. The config is returned with its endpoint as stored.
    const bool same = config->endpoint == fields.service_origin ||
                      (config->endpoint == authoring::former_service_origin() &&
                       fields.service_origin == authoring::builtin_service_origin());
    if (!same) {
        return std::unexpected(make_error(
            "invalid_request", "CLIで別のサーバーに接続しています。CLIでログアウトしてからやり直してください。"));
    }
    return std::optional<Config>(std::move(*config));
}

std::expected<void, Error> check_stored_login_unchanged(const WebAccountFields& fields,
                                                        const std::optional<Config>& held) {
    auto loaded = load_account_config(fields);
    if (!loaded) return std::unexpected(loaded.error());
    // Compares optionals, so two empty ones are equal. A login that appeared or vanished since the
    // window opened counts as a change, like one with different contents.
    if (*loaded == held) return {};
    return std::unexpected(make_error("invalid_request", "別の画面でログイン設定が変わりました。閉じてから開き直してください。"));
}

// An empty optional means that nobody is logged in, which is not an error. The lock is held only
// until the client is built, not while the caller uses it.
std::expected<std::optional<authoring::WebClient>, Error> build_account_client(const WebAccount& account) {
    std::unique_lock lock(account.shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(make_error("invalid_request", kWebBusy));
    auto config = load_account_config(account.shared->fields);
    if (!config) return std::unexpected(config.error());
    if (!*config) return std::optional<authoring::WebClient>{};
    auto client = authoring::build_web_client(**config);
    if (!client) return std::unexpected(client.error());
    return std::optional<authoring::WebClient>(std::move(*client));
}

}  // namespace corvalen::desktop
