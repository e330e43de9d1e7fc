/*
 * Checks the endpoint, session cookie, CSRF token and ids that the rest of the program relies on.
 * validate_config ties the checks together: it reduces the endpoint to its origin first, because
 * the accepted cookie name depends on the scheme, and returns a copy of the config holding that
 * origin.
 */
#include <algorithm>

#include "corvalen/authoring/preferences.h"
#include "corvalen/authoring/url.h"

namespace corvalen::authoring {
namespace {

constexpr std::string_view kBadUrl = "接続先URLが不正です。";
constexpr std::string_view kNotOrigin = "接続先は認証情報やパスを含まないURLにしてください。";
constexpr std::string_view kNeedHttps = "HTTPSの接続先を指定してください。LANの開発用HTTPには --allow-insecure が必要です。";

// Explicit ASCII ranges keep the result independent of the locale, and bytes of non-ASCII text
// fail.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Only these exact host texts are the loopback host: neither other 127/8
// addresses nor names that merely end in "localhost".
bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

}  // namespace

// Empty text passes, so callers that need a value test for emptiness themselves.
bool is_token_text(std::string_view text) { return std::all_of(text.begin(), text.end(), is_token_char); }

bool is_valid_remote_id(std::string_view text) {
    // The dot is an allowed character, so the two path-like names have to be excluded by hand;
    // "a..b" still passes.
    if (text.empty() || text.size() > kMaxRemoteIdBytes || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c) || c == '.'; });
}

std::expected<std::string, Error> validate_endpoint(std::string_view endpoint, bool allow_insecure) {
    auto url = parse_url(endpoint);
    if (!url) return std::unexpected(make_error("invalid_request", kBadUrl));
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
        return std::unexpected(make_error("invalid_request", kNotOrigin));
    }
    // A lone slash counts as no path.
    if (!url->path.empty() && url->path != "/") return std::unexpected(make_error("invalid_request", kNotOrigin));
    if (!url->host) return std::unexpected(make_error("invalid_request", kNotOrigin));
    // allow_insecure widens plain HTTP beyond the loopback host; it does not admit any other
    // scheme.
    const bool accepted = url->scheme == "https" || (url->scheme == "http" && (allow_insecure || is_loopback_host(*url->host)));
    if (!accepted) return std::unexpected(make_error("invalid_request", kNeedHttps));
    return url->origin();
}

// The returned view points into cookie and is valid only as long as that text. The split is at the
// first equals sign, so "tessil_session=a=b" has the value "a=b", which fails the token test.
std::optional<std::string_view> parse_session_cookie(std::string_view cookie, std::string_view endpoint) {
    const auto eq = cookie.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto name = cookie.substr(0, eq);
    const bool http_endpoint = endpoint.starts_with("http://");
    if (name != "tessil_session" && !(name == "tessil_session_http" && http_endpoint)) return std::nullopt;
    const auto value = cookie.substr(eq + 1);
    if (value.empty() || !is_token_text(value)) return std::nullopt;
    return value;
}

std::expected<Config, Error> validate_config(const Config& config) {
    auto endpoint = validate_endpoint(config.endpoint, config.allowInsecure);
    if (!endpoint) return std::unexpected(endpoint.error());
    const Error bad_auth = make_error("invalid_request", "認証設定が不正です。ログインし直してください。");
    // The normalised endpoint is passed, not config.endpoint, because the cookie check compares
    // the start of the text literally.
    if (!parse_session_cookie(config.cookie, *endpoint)) return std::unexpected(bad_auth);
    if (config.csrfToken.empty() || !is_token_text(config.csrfToken)) return std::unexpected(bad_auth);
    for (const auto& w : config.worlds) {
        if (!is_valid_remote_id(w)) {
            return std::unexpected(make_error("invalid_request", "編集を許可するワールドの設定が不正です。"));
        }
    }
    Config out = config;
    out.endpoint = std::move(*endpoint);
    return out;
}

}  // namespace corvalen::authoring
