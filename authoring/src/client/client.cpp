/*
 * Carries an authoring client's HTTP traffic over libcurl, from checking the configuration to
 * turning an answer into JSON or an error. A client is built first: the endpoint, cookie, token
 * and extra TLS roots are checked, and the roots are kept in a shared object which requests then
 * hold. An API call passes through path checks and request assembly to a blocking transfer, where
 * callbacks judge the head before accepting a body, and the result is mapped to a value or a fixed
 * message. File downloads take a parallel route with their own callbacks, https only, handing
 * chunks to the caller as they arrive. Process-wide settings sit behind one mutex, and libcurl's
 * global set-up runs before a handle is made.
 */
#include "corvalen/authoring/client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "corvalen/authoring/url.h"

#ifndef CORVALEN_SERVICE_ORIGIN
// The guard lets the build supply its own origin; this value is only the fallback. It seeds the
// settings object, which the testing setter can overwrite at run time.
#define CORVALEN_SERVICE_ORIGIN "https://tessil.example"
#endif
#ifndef CORVALEN_FORMER_SERVICE_ORIGIN
#define CORVALEN_FORMER_SERVICE_ORIGIN "https://tessil-authoring.example"
#endif

namespace corvalen::authoring {

// Read-only once build_web_client has filled it. WebClient and the ApiRequests made from it share
// ownership, so the certificates stay alive while a transfer holds a raw pointer to this object.
struct HttpClient {
    // Extra roots from CORVALEN_CA_CERTS, added to every TLS context beside
    // the default ones.
    std::vector<std::shared_ptr<X509>> extra_roots;
    // The bundle standing for the default roots (tests only).
    std::optional<std::filesystem::path> default_bundle;
};

namespace {

constexpr std::string_view kGetMessage = "接続できませんでした。接続先・証明書・起動状態を確認してください。";
constexpr std::string_view kUnconfirmedMessage =
    "応答を確認できませんでした。操作が保存済みの可能性があるため、結果を取得してから再試行してください。";
constexpr std::string_view kBadPath = "APIのパスが不正です。";
constexpr std::string_view kBadAuth = "認証設定が不正です。ログインし直してください。";

// Values shared by the whole process. The getters return copies taken under the mutex, so a caller
// never holds a reference that a setter could change beneath it.
struct Settings {
    std::mutex mutex;
    std::string builtin = CORVALEN_SERVICE_ORIGIN;
    std::string former = CORVALEN_FORMER_SERVICE_ORIGIN;
    std::optional<std::filesystem::path> default_bundle;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
Settings& settings() {
    static Settings s;
    return s;
}

// Whether libcurl is ready; its global set-up runs once per process.
bool init_curl_once() {
    // The result is kept in a static, so a failed set-up is remembered and not tried again for the
    // rest of the process.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A client can be built when libcurl gives a handle.
bool http_ready() {
    if (!init_curl_once()) return false;
    CURL* probe = curl_easy_init();
    if (probe == nullptr) return false;
    curl_easy_cleanup(probe);
    return true;
}

// The extra roots must go into a TLS context's store as they will on
// every connection.
bool roots_fit_a_tls_context(const std::vector<std::shared_ptr<X509>>& roots) {
    // A throwaway context serves as a rehearsal: a certificate that OpenSSL refuses is reported
    // while the client is being built. The real callback, add_extra_roots, ignores the result of
    // adding.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return false;
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    for (const auto& cert : roots) {
        if (X509_STORE_add_cert(store, cert.get()) != 1) {
            // OpenSSL's error queue belongs to the thread. An entry left here could be mistaken
            // for the cause of a later, unrelated TLS failure.
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

// Picks the message by what a lost answer may mean. After a GET nothing is said about saved work;
// after another method, HEAD included, the user is told that the operation may already have been
// stored. The comparison is case-sensitive, so "get" counts as another method.
Error method_error(std::string_view method) {
    return make_error("network_error", method == "GET" ? kGetMessage : kUnconfirmedMessage);
}

// The extra certificates named by CORVALEN_CA_CERTS: a regular file (links
// followed) of at most kMaxCaCertificateBytes holding at least one PEM
// certificate. Any failure is the same error.
std::expected<std::vector<std::shared_ptr<X509>>, Error> read_extra_roots(const char* path) {
    struct stat st{};
    // The type is checked before opening because opening a FIFO for reading would block until a
    // writer appears.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(ca_certificate_error());
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(ca_certificate_error());
    std::string bytes;
    // The size is taken again from the open descriptor, so it describes the file that will be read
    // even if the path was replaced after the first stat.
    bool ok = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxCaCertificateBytes;
    char chunk[16384];
    // The limit is tested again while reading because a file can grow after fstat. The loop may
    // overshoot by at most one 16384-byte chunk, and the check after it turns that excess into an
    // error.
    while (ok && bytes.size() <= kMaxCaCertificateBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal has delivered nothing and is simply repeated; other
        // negative results mark the file as unreadable.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok || bytes.size() > kMaxCaCertificateBytes) return std::unexpected(ca_certificate_error());

    std::vector<std::shared_ptr<X509>> roots;
    // The BIO reads straight from bytes without copying, so bytes must stay unchanged until
    // parsing ends. The size fits an int because it has already been held to the limit.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
    if (!bio) return std::unexpected(ca_certificate_error());
    // One file may hold several certificates, and each call takes the next PEM block. The returned
    // pointer is owned by the caller, so it goes straight into a shared_ptr that frees it with
    // X509_free.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        roots.emplace_back(cert, X509_free);
    }
    // The loop ends through a failed read, and even plain end of data leaves an entry in OpenSSL's
    // error queue.
    ERR_clear_error();
    if (roots.empty()) return std::unexpected(ca_certificate_error());
    return roots;
}

// libcurl calls this for a new TLS context before the handshake. The user pointer is the
// HttpClient given in set_trusted_roots. The store takes its own reference to a certificate, so
// the shared_ptr and the context can be released in either order.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
    const auto* http = static_cast<const HttpClient*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const auto& cert : http->extra_roots) {
        // A root that is already in the store is not a failure.
        X509_STORE_add_cert(store, cert.get());
    }
    ERR_clear_error();
    return CURLE_OK;
}

// Accepts the characters HTTP allows in a token. Spaces, CR, LF and NUL fall outside, so a method
// made only of these cannot split the request line.
bool is_tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_control(std::string_view text) {
    // U+0000-U+001F and DEL as bytes; U+0080-U+009F as their UTF-8 form.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // In UTF-8 the code points U+0080 to U+009F are the byte C2 followed by 80 to 9F. So C2 85
        // is refused, while C2 A9, a printable sign, passes. Looking at the second byte alone
        // would reject ordinary text, since those values are also continuation bytes of other
        // characters.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// Changes only A to Z and leaves other bytes alone, independent of the locale. That suits header
// names and percent escapes and does no harm to UTF-8 text.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Judges the raw text before a URL parser can normalise it, so "/api/../x" is refused rather than
// quietly resolved. The prefix, "#", "\" and control character rules cover the query too; the
// escape and dot-segment rules cover only what precedes "?".
bool path_rules_pass(std::string_view whole) {
    const auto path_part = whole.substr(0, whole.find('?'));
    if (whole.size() < 5 || !whole.starts_with("/api/")) return false;
    if (whole.find('#') != std::string_view::npos || whole.find('\\') != std::string_view::npos) return false;
    if (has_control(whole)) return false;
    const auto lowered = ascii_lower(path_part);
    // These are "/", "\", "." and "%" in escaped form, matched after lowering so that "%2F" and
    // "%2f" are alike. Refusing "%25" also stops double escapes: "%252e" would turn into "%2e"
    // after one decoding. In a query such as "/api/a?x=%2e" the escape is allowed.
    for (const char* escape : {"%2f", "%5c", "%2e", "%25"}) {
        if (lowered.find(escape) != std::string::npos) return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto slash = path_part.find('/', start);
        // Walks the segments between slashes. "/api/a/.." gives "", "api", "a" and "..", and fails
        // on the last one; a name such as "a..b" passes because only whole segments are compared.
        const auto segment = path_part.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

bool is_loopback(const Url& url) {
    return url.host && (*url.host == "localhost" || *url.host == "127.0.0.1" || *url.host == "[::1]");
}

// The options every request of this client shares: one address, the
// allowed schemes, no redirect followed, no signals, bodies as sent, and
// the time limits.
void set_common_options(CURL* h, const std::string& url, const char* protocols,
                        std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // With redirects off, a 3xx head arrives at the header callbacks as the final answer, and the
    // request's cookie and token are not carried to another address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Bodies are delivered without decompression, so the byte counts in the callbacks refer to the
    // same form that Content-Length announces.
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // Zero means no overall limit to libcurl; fetch_file relies on that when it uses a stall limit
    // instead.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, in addition to the chain check
    // switched on above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
}

// The client's trusted roots: the bundle standing for the defaults (tests)
// and the extra roots added to each new TLS context.
void set_trusted_roots(CURL* h, const HttpClient* http) {
    if (http == nullptr) return;
    if (http->default_bundle) {
        curl_easy_setopt(h, CURLOPT_CAINFO, http->default_bundle->c_str());
        // Without this, libcurl's default certificate directory could still supply roots beside
        // the given bundle.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (!http->extra_roots.empty()) {
        // Each new TLS context gets the extra roots beside the default
        // ones; a shared cached store must not be touched.
        curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots);
        // The cast is needed only because libcurl takes a non-const pointer; add_extra_roots turns
        // it back into a const one. The object must outlive the transfer, which the request's
        // shared_ptr ensures.
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<HttpClient*>(http));
    }
}

// The status of an answer's first line "HTTP/x yyy ...", 0 when it has none.
std::uint16_t status_of(std::string_view status_line) {
    const auto space = status_line.find(' ');
    unsigned status = 0;
    // Three characters must follow the space. For "HTTP/2 204" the space is at 6 and the length is
    // 10, which is just enough, so the digits at 7 to 9 give 204. A shorter line leaves 0, which
    // the header callbacks treat like an interim status.
    if (space != std::string_view::npos && status_line.size() >= space + 4) {
        std::from_chars(status_line.data() + space + 1, status_line.data() + space + 4, status);
    }
    return static_cast<std::uint16_t>(status);
}

// Returns a view into the caller's text, valid only as long as the header line itself; on_header
// copies it before storing.
std::string_view trim_header_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return value;
}

// State of one send_http_request call, passed to the callbacks as their user pointer. The
// callbacks record here why they stopped, since libcurl itself reports only a generic write error.
struct Transfer {
    HttpResponse response;
    std::uint64_t max_body_bytes = kMaxResponseBodyBytes;
    BodySink* sink = nullptr;
    // Set at the blank line that ends a non-interim head. Until then a failure counts as no answer
    // at all; after it, the response is returned with a body_state.
    bool head_complete = false;
    bool in_final_head = false;
    // Marks a stop made on purpose, also when on_body makes it, so that send_http_request does not
    // overwrite the recorded reason with ReadFailed.
    bool stop_after_head = false;
};

// libcurl passes one complete header line per call, the blank closing line included. Returning n
// continues the transfer; returning 0 for a non-empty line aborts it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new head: an interim answer (1xx) before it is forgotten.
        t->response.headers.clear();
        t->response.status = status_of(line);
        return n;
    }
    if (line.empty()) {
        // The blank line after an interim answer is not the end. With "100 Continue" followed by
        // "200 OK", the first blank line is passed over, the next status line clears the headers,
        // and only the second blank line is judged.
        if (t->response.status < 200) return n;
        t->head_complete = true;
        auto& r = t->response;
        if (r.status >= 300 && r.status <= 399) {
            // A redirect is handed back as it is; its body is never needed.
            r.body_state = HttpResponse::Body::NotRead;
            t->stop_after_head = true;
            return 0;
        }
        // A sink receives the body of a 200 only. For a 404, or even a 206, the head comes back
        // with NotRead and the sink is never started.
        if (t->sink != nullptr && r.status != 200) {
            r.body_state = HttpResponse::Body::NotRead;
            t->stop_after_head = true;
            return 0;
        }
        for (const auto& [name, value] : r.headers) {
            if (ascii_lower(name) != "content-length") continue;
            std::uint64_t length = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            // A number too big for 64 bits is certainly above the limit, so it is refused like a
            // parsed value that exceeds it. A length equal to the limit is accepted.
            if (ec == std::errc::result_out_of_range ||
                (ec == std::errc() && end == value.data() + value.size() && length > t->max_body_bytes)) {
                // Refused before a byte of the body is read.
                r.body_state = HttpResponse::Body::AnnouncedTooLarge;
                t->stop_after_head = true;
                return 0;
            }
            if (ec == std::errc() && end == value.data() + value.size()) r.announced_length = length;
            if (ec == std::errc() && t->sink == nullptr) r.body.reserve(static_cast<std::size_t>(length));
        }
        // The sink is started after the status and length checks, so it never begins for an answer
        // they refuse. It learns the announced length, or that there is none, and may decline by
        // returning false.
        if (t->sink != nullptr && !t->sink->begin(r.announced_length)) {
            r.body_state = HttpResponse::Body::SinkStopped;
            t->stop_after_head = true;
            return 0;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const auto value = trim_header_value(line.substr(colon + 1));
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The count is checked before storing, so a block that would cross the limit is dropped whole.
    // With a limit of 10 and 8 received, 2 more bytes fit and 3 end the transfer as TooLarge. This
    // also covers answers without a Content-Length.
    if (t->response.received_bytes + n > t->max_body_bytes) {
        t->response.body_state = HttpResponse::Body::TooLarge;
        t->stop_after_head = true;
        return 0;
    }
    t->response.received_bytes += n;
    if (t->sink != nullptr) {
        if (!t->sink->write(std::span<const char>(data, n))) {
            t->response.body_state = HttpResponse::Body::SinkStopped;
            t->stop_after_head = true;
            return 0;
        }
        return n;
    }
    t->response.body.append(data, n);
    return n;
}

// A nonzero result makes libcurl abort the transfer. If the head had not ended, the caller gets a
// TransportFailure; otherwise it gets the response marked ReadFailed.
int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::function<bool()>*>(user);
    return (*stop)() ? 1 : 0;
}

std::size_t on_form_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* reader = static_cast<FormPartReader*>(user);
    const auto n = reader->read(std::span<char>(buffer, size * count));
    // A failed read must abort: returning 0 would mean end of data. A successful read of 0 bytes
    // passes through with exactly that meaning.
    return n ? *n : CURL_READFUNC_ABORT;
}

// The form as libcurl sends it: every part of known length.
curl_mime* build_mime(CURL* h, const MultipartForm& form) {
    // The caller owns the result and must keep the form alive during the transfer. libcurl copies
    // names and text, but file parts are pulled through the raw reader pointer while sending. No
    // seek function is given, so a part that has been partly read cannot be rewound.
    curl_mime* mime = curl_mime_init(h);
    if (mime == nullptr) return nullptr;
    for (const auto& part : form.parts) {
        curl_mimepart* p = curl_mime_addpart(mime);
        bool ok = p != nullptr && curl_mime_name(p, part.name.c_str()) == CURLE_OK;
        if (ok && part.reader) {
            ok = curl_mime_filename(p, part.file_name.c_str()) == CURLE_OK &&
                 curl_mime_type(p, part.content_type.c_str()) == CURLE_OK &&
                 curl_mime_data_cb(p, static_cast<curl_off_t>(part.size), on_form_read, nullptr, nullptr,
                                   part.reader.get()) == CURLE_OK;
        } else if (ok) {
            ok = curl_mime_data(p, part.text.data(), part.text.size()) == CURLE_OK;
        }
        if (!ok) {
            // Freeing the whole structure also releases the parts already added, so a form is sent
            // complete or not at all.
            curl_mime_free(mime);
            return nullptr;
        }
    }
    return mime;
}

// Whether the code is fit to be shown: 1 to 64 bytes of letters, digits and
// "_", holding none of the secrets.
bool usable_code(std::string_view code, std::span<const std::string> secrets) {
    if (code.empty() || code.size() > kMaxResponseErrorCodeBytes) return false;
    const bool charset = std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!charset) return false;
    // Empty secrets are skipped because an empty string is found in any text and would make every
    // code unusable. A code is also rejected when a secret is only a part of it.
    return std::none_of(secrets.begin(), secrets.end(),
                        [&](const std::string& s) { return !s.empty() && code.find(s) != std::string_view::npos; });
}

std::string_view status_message(std::uint16_t status) {
    switch (status) {
        case 401: return "ログインの有効期限が切れています。CLIでログインし直してください。";
        case 403: return "この操作の権限がありません。";
        case 404: return "指定した資源が見つかりません。";
        case 409: return "他の編集と競合しました。最新の下書きを取得して確認してください。";
        case 413: return "送信データが大きすぎます。";
        case 429: return "利用上限に達しています。時間をおいて再試行してください。";
        default: return "APIが操作を受け付けませんでした。入力と接続先の仕様を確認してください。";
    }
}

}  // namespace

std::string builtin_service_origin() {
    std::lock_guard lock(settings().mutex);
    return settings().builtin;
}

std::string former_service_origin() {
    std::lock_guard lock(settings().mutex);
    return settings().former;
}

void set_service_origins_for_testing(std::string builtin, std::string former) {
    std::lock_guard lock(settings().mutex);
    settings().builtin = std::move(builtin);
    settings().former = std::move(former);
}

void set_default_ca_bundle_for_testing(std::optional<std::filesystem::path> bundle) {
    std::lock_guard lock(settings().mutex);
    settings().default_bundle = std::move(bundle);
}

Error unconfirmed_send_error() { return make_error("network_error", kUnconfirmedMessage); }
Error connect_failed_error() { return make_error("network_error", kGetMessage); }
Error ca_certificate_error() {
    return make_error("invalid_ca_certificate", "追加のCA証明書を読み込めません。CORVALEN_CA_CERTSの設定を確認してください。");
}
Error non_json_response_error(std::uint16_t status) {
    return make_error("invalid_response", "APIからJSON以外の応答が返りました。接続先と認証を確認してください。", status);
}

// Looks at the status alone. A 2xx answer whose body was cut or refused also counts, so a caller
// that needs the body must check body_state as well.
bool is_success_response(const std::expected<HttpResponse, TransportFailure>& result) {
    return result && result->status >= 200 && result->status <= 299;
}

std::vector<std::uint8_t> new_transfer_buffer() { return std::vector<std::uint8_t>(kTransferBufferBytes, 0); }

void wipe_secret(std::string& secret) {
    // clear() only resets the length and leaves the characters in memory. explicit_bzero is used
    // because a plain memset before it could be optimised away.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

Config clone_config(const Config& config) { return config; }

std::expected<WebClient, Error> build_web_client(const Config& given) {
    Config config = clone_config(given);
    auto endpoint = validate_endpoint(config.endpoint, config.allowInsecure);
    if (!endpoint) return std::unexpected(endpoint.error());
    // The validated form replaces the given one, and the comparison with the former origin, the
    // cookie check and later requests all use it.
    config.endpoint = std::move(*endpoint);
    if (config.endpoint == former_service_origin()) {
        return std::unexpected(make_error(
            "login_required",
            "接続先が変更されました。制作ツールまたは corvalen login で再ログインし、Web版用MCPの編集範囲を設定し直してください。"));
    }
    if (!config.cookie.empty() && !parse_session_cookie(config.cookie, config.endpoint)) {
        return std::unexpected(make_error("invalid_request", kBadAuth));
    }
    if (!is_token_text(config.csrfToken)) return std::unexpected(make_error("invalid_request", kBadAuth));

    // Tested early but reported below, because the error depends on the settings: with extra
    // certificates configured it is the certificate error, without them a network error.
    const bool ready = http_ready();
    auto http = std::make_shared<HttpClient>();
    {
        std::lock_guard lock(settings().mutex);
        // Copied once under the lock, so a later change of the testing bundle affects only clients
        // built afterwards.
        http->default_bundle = settings().default_bundle;
    }
    // The temporary string supplies the terminating NUL that getenv needs and lives until the call
    // returns. An empty variable is treated as unset.
    const char* extra = std::getenv(std::string(kCaCertsVariable).c_str());
    if (extra != nullptr && *extra != '\0') {
        auto roots = read_extra_roots(extra);
        if (!roots) return std::unexpected(roots.error());
        if (!ready || !roots_fit_a_tls_context(*roots)) return std::unexpected(ca_certificate_error());
        http->extra_roots = std::move(*roots);
    } else if (!ready) {
        return std::unexpected(make_error("network_error", "通信の準備ができませんでした。"));
    }
    WebClient client{std::move(config), kRequestTimeout, std::move(http)};
    return client;
}

std::expected<WebClient, Error> build_client_for_endpoint(std::string_view endpoint, bool allow_insecure) {
    Config config;
    config.endpoint = std::string(endpoint);
    config.allowInsecure = allow_insecure;
    return build_web_client(config);
}

std::expected<ApiRequest, Error> build_api_request(const WebClient& client, std::string_view method,
                                                   std::string_view path, LongTimeout long_timeout) {
    if (!path_rules_pass(path)) return std::unexpected(make_error("invalid_request", kBadPath));
    auto base = parse_url(client.config.endpoint);
    if (!base) return std::unexpected(make_error("invalid_request", "接続先URLが不正です。"));
    auto resolved = parse_url(path, &*base);
    if (!resolved) return std::unexpected(make_error("invalid_request", kBadPath));
    // The raw path has passed its own rules, and this second check covers the result of resolving
    // it: scheme, host and port must equal the endpoint's and the path must still lie under
    // "/api/". The cookie and token are therefore attached only to requests for the configured
    // service.
    if (resolved->scheme != base->scheme || resolved->host != base->host || resolved->port != base->port ||
        !resolved->path.starts_with("/api/")) {
        return std::unexpected(make_error("invalid_request", kBadPath));
    }
    if (method.empty() || !std::all_of(method.begin(), method.end(), is_tchar)) {
        return std::unexpected(make_error("invalid_request", "APIの操作が不正です。"));
    }
    ApiRequest request;
    request.method = std::string(method);
    request.url = resolved->href();
    // A path ending in "/complete", such as "/api/uploads/7/complete", gets the long limit even
    // when the caller did not ask for it.
    request.timeout = (long_timeout == LongTimeout::Yes || resolved->path.ends_with("/complete")) ? kLongRequestTimeout
                                                                                                 : client.timeout;
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Origin", client.config.endpoint);
    if (!client.config.cookie.empty()) request.headers.emplace_back("Cookie", client.config.cookie);
    // The token goes with methods other than GET, and an empty token adds no header.
    if (method != "GET" && !client.config.csrfToken.empty()) {
        request.headers.emplace_back("X-CSRF-Token", client.config.csrfToken);
    }
    // Shares the roots with the request, so it can be sent even after the client object is gone.
    request.http = client.http;
    return request;
}

std::expected<HttpResponse, TransportFailure> send_http_request(const ApiRequest& request) {
    if (!init_curl_once()) return std::unexpected(TransportFailure{"libcurl is not ready"});
    // Declared before the form and the header list, so it is destroyed after them. libcurl does
    // not copy the header list, which must therefore stay alive until the transfer has ended.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(TransportFailure{"no handle"});
    CURL* h = curl.get();
    Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.sink = request.sink;
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, curl_mime_free);
    if (request.form) {
        mime.reset(build_mime(h, *request.form));
        if (!mime) return std::unexpected(TransportFailure{"form not built"});
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    // No automatic "Expect: 100-continue" pause before a body.
    list = curl_slist_append(list, "Expect:");
    // Nor libcurl's own "Accept: */*": a request carries only the headers
    // it names (a storage location gets none of the service's).
    const bool names_accept = std::any_of(request.headers.begin(), request.headers.end(),
                                          [](const auto& header) { return ascii_lower(header.first) == "accept"; });
    if (!names_accept) list = curl_slist_append(list, "Accept:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

    set_common_options(h, request.url, "http,https", kConnectTimeout, request.timeout);
    curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // A download is written to its file in blocks of the transfer buffer's
    // size rather than libcurl's default 16 KiB.
    if (request.sink != nullptr) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kTransferBufferBytes));
    // An empty proxy string switches proxies off even when the environment names one; leaving the
    // option unset would let those variables apply.
    if (auto url = parse_url(request.url); url && is_loopback(*url)) {
        // A loopback service is never reached through a proxy.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    set_trusted_roots(h, request.http.get());
    if (request.stop_requested) {
        // libcurl calls this at least about once a second, also while the
        // peer neither reads nor answers.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::function<bool()>*>(&request.stop_requested));
    }
    if (mime) {
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        // The form already makes this a POST in shape; the custom request changes only the method
        // word, for example to PUT.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the request body must not change during
        // the transfer. The size is given separately because the body may contain NUL bytes, where
        // a measured string would end.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // Setting post fields turns the handle into a POST, so the word GET has to be put back
    // afterwards. An empty body leaves the plain GET untouched.
    if (request.method == "GET" && !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
    }

    const CURLcode rc = curl_easy_perform(h);
    // Without a complete final head there is no status to report. For a method that changes
    // something, this does not show whether the service acted, which is why send_request uses
    // method_error.
    if (!transfer.head_complete) return std::unexpected(TransportFailure{curl_easy_strerror(rc)});
    if (rc != CURLE_OK && !transfer.stop_after_head) transfer.response.body_state = HttpResponse::Body::ReadFailed;
    return std::move(transfer.response);
}

std::expected<HttpResponse, Error> send_request(const WebClient& client, std::string_view method,
                                                std::string_view path, const std::optional<Json>& body,
                                                std::optional<std::span<const std::uint8_t>> raw) {
    // Errors up to here are returned as they are, because nothing has been sent yet. Raw bytes
    // select the long time limit and take precedence over a JSON body when both are given.
    auto request = build_api_request(client, method, path, raw ? LongTimeout::Yes : LongTimeout::No);
    if (!request) return std::unexpected(request.error());
    if (raw) {
        request->headers.emplace_back("Content-Type", "application/octet-stream");
        request->body.assign(reinterpret_cast<const char*>(raw->data()), raw->size());
    } else if (body) {
        request->headers.emplace_back("Content-Type", "application/json");
        request->body = to_compact_json(*body);
    }
    auto response = send_http_request(*request);
    if (!response) return std::unexpected(method_error(method));
    return std::move(*response);
}

std::expected<Json, Error> map_api_response(const HttpResponse& response, std::string_view method,
                                            std::span<const std::string> secrets) {
    const auto status = response.status;
    if (status >= 300 && status <= 399) return std::unexpected(method_error(method));
    if (response.body_state == HttpResponse::Body::AnnouncedTooLarge ||
        response.body_state == HttpResponse::Body::TooLarge) {
        return std::unexpected(make_error("response_too_large", "APIの応答が大きすぎます。", status));
    }
    // Only a complete body is parsed. A cut one is reported as a connection problem, not as
    // invalid JSON, even if its status was 2xx.
    if (response.body_state != HttpResponse::Body::Complete) return std::unexpected(method_error(method));
    Json value;
    // An empty body is not an error: a 204 yields the default JSON value, and an empty 404 goes on
    // to the status message below. A non-empty body that is not JSON is reported as such whatever
    // its status.
    if (!response.body.empty()) {
        auto parsed = parse_json_value(response.body);
        if (!parsed) return std::unexpected(non_json_response_error(status));
        value = std::move(*parsed);
    }
    if (status >= 200 && status <= 299) return value;

    // Prefers "error.code" and uses the top-level "code" only when the first is absent or not a
    // string. For {"error":{"code":"stale_draft"}} with 409 the result is "stale_draft" with the
    // local conflict message. A string that usable_code rejects becomes "request_failed" without
    // trying the other place. Message text from the service is not passed on.
    std::optional<std::string> candidate;
    if (value.is_object()) {
        const auto error = value.find("error");
        if (error != value.end() && error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) candidate = code->get<std::string>();
        }
        if (!candidate) {
            const auto code = value.find("code");
            if (code != value.end() && code->is_string()) candidate = code->get<std::string>();
        }
    }
    const std::string code = candidate && usable_code(*candidate, secrets) ? *candidate : "request_failed";
    return std::unexpected(make_error(code, status_message(status), status));
}

std::vector<std::string> response_secrets(const WebClient& client) {
    std::vector<std::string> secrets;
    const auto value = parse_session_cookie(client.config.cookie, client.config.endpoint);
    // A cookie that does not parse adds an empty entry, which usable_code passes over.
    secrets.emplace_back(value ? std::string(*value) : std::string());
    secrets.push_back(client.config.csrfToken);
    return secrets;
}

std::expected<Json, Error> send_api_request(const WebClient& client, std::string_view method, std::string_view path,
                                            const std::optional<Json>& body) {
    auto response = send_request(client, method, path, body);
    if (!response) return std::unexpected(response.error());
    const auto secrets = response_secrets(client);
    return map_api_response(*response, method, secrets);
}

namespace {

// State of one fetch_file call. The two pointers refer to its arguments and must be set before the
// transfer starts, since the callbacks use them without a null check.
struct FileTransfer {
    const FileRequest* request = nullptr;
    const FileChunk* on_chunk = nullptr;
    std::uint16_t status = 0;
    bool head_complete = false;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    // Set just before a callback returns 0. Its presence tells a deliberate refusal from a broken
    // connection, which libcurl's result code alone does not explain.
    std::optional<FileFailure::Kind> refused;
};

std::size_t on_file_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<FileTransfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->status = status_of(line);
        // Forgets a length announced by an earlier interim head, so only the final answer's length
        // is judged.
        t->total.reset();
        return n;
    }
    if (line.empty()) {
        if (t->status < 200) return n;
        t->head_complete = true;
        // Only 200 is accepted. With redirects off, a 302 ends here too and is reported as Status
        // with its number.
        if (t->status != 200) {
            t->refused = FileFailure::Kind::Status;
            return 0;
        }
        if (t->total && *t->total > t->request->max_bytes) {
            // Refused before a byte of the body is read.
            t->refused = FileFailure::Kind::TooLarge;
            return 0;
        }
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || ascii_lower(line.substr(0, colon)) != "content-length") return n;
    const auto value = trim_header_value(line.substr(colon + 1));
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range) {
        // A length beyond 64 bits is stored as the largest value, so the blank line's comparison
        // refuses it under an ordinary limit. A value that is not purely a number leaves the total
        // unknown, and on_file_body then does the limiting.
        t->total = std::numeric_limits<std::uint64_t>::max();
    } else if (ec == std::errc() && end == value.data() + value.size()) {
        t->total = length;
    }
    return n;
}

std::size_t on_file_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<FileTransfer*>(user);
    const std::size_t n = size * count;
    // Compares with the room left instead of adding, so the sum cannot overflow. With a limit of
    // 100 and 90 received, 10 bytes fit and 11 are refused before the caller sees any of them.
    if (n > t->request->max_bytes - std::min(t->received, t->request->max_bytes) ||
        t->received > t->request->max_bytes) {
        t->refused = FileFailure::Kind::TooLarge;
        return 0;
    }
    t->received += n;
    (*t->on_chunk)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n), t->total);
    return n;
}

}  // namespace

// Blocks until the download ends and calls on_chunk on the calling thread. Chunks may already have
// been delivered when a failure is returned, so the caller must not treat them as a whole file
// before success. The spans point into libcurl's buffer and are valid only during the call.
std::expected<void, FileFailure> fetch_file(const FileRequest& request, const FileChunk& on_chunk) {
    if (!init_curl_once()) return std::unexpected(FileFailure{FileFailure::Kind::Transport, 0, "libcurl is not ready"});
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(FileFailure{FileFailure::Kind::Transport, 0, "no handle"});
    CURL* h = curl.get();
    FileTransfer transfer;
    transfer.request = &request;
    transfer.on_chunk = &on_chunk;
    curl_slist* connect_list = nullptr;
    if (request.connect_to) connect_list = curl_slist_append(connect_list, request.connect_to->c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connect(connect_list, curl_slist_free_all);

    // Anything but https is refused before a connection is made.
    if (request.stall_limit) {
        // No limit on the whole transfer; libcurl's low-speed check ends it
        // once less than a byte a second has come for the stall limit.
        set_common_options(h, request.url, "https", std::min(kConnectTimeout, *request.stall_limit),
                           std::chrono::milliseconds(0));
        // libcurl counts this time in whole seconds and takes 0 as no check. Rounding up with a
        // floor of 1 turns 1500 ms into 2 seconds and 200 ms into 1.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(*request.stall_limit).count();
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(seconds, 1)));
    } else {
        set_common_options(h, request.url, "https", std::min(kConnectTimeout, request.timeout), request.timeout);
    }
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kTransferBufferBytes));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_file_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_file_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (connect) {
        // Changes only where the connection goes; the Host header and the certificate check still
        // use the URL's name. The proxy is switched off so that the connection is made directly.
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect.get());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    set_trusted_roots(h, request.http.get());
    const CURLcode rc = curl_easy_perform(h);
    // The refusal is examined first because it also makes libcurl return an error, which would
    // otherwise be reported as Cut. Transport then means that no final head arrived, and Cut that
    // the body broke off after an accepted one.
    if (transfer.refused) {
        return std::unexpected(FileFailure{*transfer.refused, transfer.status, curl_easy_strerror(rc)});
    }
    if (!transfer.head_complete) {
        return std::unexpected(FileFailure{FileFailure::Kind::Transport, 0, curl_easy_strerror(rc)});
    }
    if (rc != CURLE_OK) return std::unexpected(FileFailure{FileFailure::Kind::Cut, transfer.status, curl_easy_strerror(rc)});
    return {};
}

}  // namespace corvalen::authoring
