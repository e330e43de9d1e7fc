#pragma once
// The blocking client of the web service. Every request goes through it: it
// confines requests to "/api/" of the configured endpoint, adds the Accept,
// Origin, Cookie and X-CSRF-Token headers, bounds the answer and turns it
// into a JSON value or an Error with a fixed message. The service's own
// error message is never shown, and login secrets never reach an error.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/preferences.h"
#include "corvalen/protocol/json.h"

namespace corvalen::authoring {

inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{30'000};
// Transfers and "/complete" calls may take the service a while.
inline constexpr std::chrono::milliseconds kLongRequestTimeout{120'000};
// A PEM bundle of extra roots is a few certificates; anything larger is a
// mistake in CORVALEN_CA_CERTS, not a bundle.
inline constexpr std::size_t kMaxCaCertificateBytes = 1'048'576;
// The largest answer body read from the service's API (32 MiB): world
// lists and status answers stay far below it.
inline constexpr std::size_t kMaxResponseBodyBytes = 33'554'432;
// Error codes taken from an answer are at most this long.
inline constexpr std::size_t kMaxResponseErrorCodeBytes = 64;
inline constexpr std::size_t kTransferBufferBytes = 131'072;
inline constexpr std::string_view kCaCertsVariable = "CORVALEN_CA_CERTS";

// The built-in service origin and the one the service used before (build
// settings). Tests may replace both for the process.
std::string builtin_service_origin();
std::string former_service_origin();
void set_service_origins_for_testing(std::string builtin, std::string former);

// The CA bundle that stands for the system's default roots; none uses the
// TLS library's own default. Tests point it at a CA of their own.
void set_default_ca_bundle_for_testing(std::optional<std::filesystem::path> bundle);

// The HTTP side of a client: settings and the trusted roots. Immutable once
// built, so it may be shared between threads.
struct HttpClient;

struct WebClient {
    Config config;  // `endpoint` is the validated origin
    std::chrono::milliseconds timeout = kRequestTimeout;
    std::shared_ptr<const HttpClient> http;
};

// Gives a file part's bytes while its form is sent, on the sending
// thread. A failed read aborts the request.
class FormPartReader {
public:
    virtual ~FormPartReader() = default;
    // Bytes placed at the start of `buffer` (0 once nothing is left), or
    // none to abort.
    virtual std::optional<std::size_t> read(std::span<char> buffer) = 0;
};

// One part of a multipart/form-data body: a text, or (with a reader) a
// file of exactly `size` bytes. Every length is known, so the form goes out
// with a Content-Length and never in chunks.
struct FormPart {
    std::string name;
    std::string text;
    std::string file_name;
    std::string content_type;
    std::unique_ptr<FormPartReader> reader;
    std::uint64_t size = 0;
};

struct MultipartForm {
    std::vector<FormPart> parts;  // in sending order
};

// Takes the body of a 200 answer as it arrives, in place of
// `HttpResponse::body`; the request's byte limit still applies.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The head was received; the length when one was announced. False
    // stops before the body.
    virtual bool begin(std::optional<std::uint64_t> announced_length) = 0;
    // False stops the transfer.
    virtual bool write(std::span<const char> bytes) = 0;
};

// A request ready to send: no body yet.
struct ApiRequest {
    std::string method;
    std::string url;
    std::chrono::milliseconds timeout{};
    std::vector<std::pair<std::string, std::string>> headers;  // in sending order
    std::string body;
    std::shared_ptr<const HttpClient> http;
    // When set, sent as the body in place of `body`.
    std::shared_ptr<MultipartForm> form;
    // When set, a 200 answer's body goes there; any other status is handed
    // back without its body.
    BodySink* sink = nullptr;
    // The largest answer body taken, announced or received.
    std::uint64_t max_body_bytes = kMaxResponseBodyBytes;
    // When set, asked about once a second while the request is under way,
    // also while no byte moves (a stalled peer); true ends the request as a
    // failed send or a failed body read.
    std::function<bool()> stop_requested;
};

// An answer whose head was received. The body may be incomplete: the
// state says why it is not there.
struct HttpResponse {
    // SinkStopped: the request's sink refused the head or a block.
    enum class Body { Complete, AnnouncedTooLarge, TooLarge, ReadFailed, NotRead, SinkStopped };
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order received
    std::string body;
    Body body_state = Body::Complete;
    std::optional<std::uint64_t> announced_length;  // a valid Content-Length
    std::uint64_t received_bytes = 0;
};

// A request that got no answer head: connection, TLS, timeout, bad header.
struct TransportFailure {
    std::string detail;  // for debugging only; never shown
};

Config clone_config(const Config& config);
std::expected<WebClient, Error> build_web_client(const Config& config);
std::expected<WebClient, Error> build_client_for_endpoint(std::string_view endpoint, bool allow_insecure);

enum class LongTimeout { No, Yes };
std::expected<ApiRequest, Error> build_api_request(const WebClient& client, std::string_view method,
                                                   std::string_view path, LongTimeout long_timeout);

// Sends a built request and reads the answer (bounded as it arrives).
std::expected<HttpResponse, TransportFailure> send_http_request(const ApiRequest& request);

// Builds, attaches a JSON body or raw bytes, sends; the answer unmapped.
std::expected<HttpResponse, Error> send_request(const WebClient& client, std::string_view method,
                                                std::string_view path, const std::optional<Json>& body,
                                                std::optional<std::span<const std::uint8_t>> raw = std::nullopt);

// send_request without raw bytes, then map_api_response with the client's
// secrets.
std::expected<Json, Error> send_api_request(const WebClient& client, std::string_view method, std::string_view path,
                                            const std::optional<Json>& body = std::nullopt);

std::expected<Json, Error> map_api_response(const HttpResponse& response, std::string_view method,
                                            std::span<const std::string> secrets);

// The session cookie's value and the CSRF token (empty entries included;
// they are ignored when matched).
std::vector<std::string> response_secrets(const WebClient& client);

// --- files over HTTPS --------------------------------------------------------
// A GET of one file (an update feed, a package): HTTPS only, no redirect
// followed, the body handed over chunk by chunk as it arrives and refused
// as soon as its stated length or its received bytes pass `max_bytes`.
struct FileRequest {
    std::string url;
    // The time limit of the whole request, connection to last byte.
    std::chrono::milliseconds timeout{};
    // When set, `timeout` is left aside: the connection must be made within
    // it and kConnectTimeout, and after that the transfer fails only once
    // this long passes without a byte arriving (answer head included). A
    // large file on a slow line keeps going as long as it moves.
    std::optional<std::chrono::milliseconds> stall_limit;
    std::uint64_t max_bytes = 0;
    // Tests only: a libcurl connect-to entry ("host:443:127.0.0.1:PORT"),
    // so the address keeps its host and port while the test server answers.
    std::optional<std::string> connect_to;
    std::shared_ptr<const HttpClient> http;  // the trusted roots
};

struct FileFailure {
    enum class Kind {
        Transport,  // no answer head: connection, TLS, time or stall limit, scheme
        Status,     // an answer other than 200 (redirects included)
        TooLarge,   // stated or received length above max_bytes
        Cut,        // the body ended early, or the time or stall limit passed
    };
    Kind kind;
    std::uint16_t status = 0;
    std::string detail;  // for debugging only; never shown
};

// Called with each chunk and the length the answer states, if any.
using FileChunk = std::function<void(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total)>;

std::expected<void, FileFailure> fetch_file(const FileRequest& request, const FileChunk& on_chunk);

Error unconfirmed_send_error();
Error connect_failed_error();
Error ca_certificate_error();
Error non_json_response_error(std::uint16_t status);
bool is_success_response(const std::expected<HttpResponse, TransportFailure>& result);
std::vector<std::uint8_t> new_transfer_buffer();

// Overwrites a secret's bytes with zeros, then empties it.
void wipe_secret(std::string& secret);

}  // namespace corvalen::authoring
