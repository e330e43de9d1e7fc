/*
 * Fetches the release feed, decides whether it names a newer version, downloads that version's
 * package and writes it over the AppImage. Updater::build tests the settings and reads the public
 * key before any request; check then fills a PendingUpdate, from which download and verify work.
 * download hands out bytes only after verify has accepted both their signature and their version.
 * Failures travel as UpdaterError, whose kind steers the message shown to the user.
 */
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "../files/replace_file.h"
#include "corvalen/authoring/client.h"
#include "corvalen/authoring/url.h"
#include "corvalen/desktop/update.h"

#ifndef CORVALEN_UPDATE_PUBKEY
#define CORVALEN_UPDATE_PUBKEY ""
#endif
#ifndef CORVALEN_RELEASE_HOST
#define CORVALEN_RELEASE_HOST "tessil.example"
#endif

namespace corvalen::desktop::update {
namespace {

UpdaterError error(UpdaterError::Kind kind, std::string detail) { return UpdaterError{kind, std::move(detail)}; }

#ifdef CORVALEN_TEST_SEAMS
// The test seam: a JSON object replacing the members it names. A variable
// that does not read leaves the build's settings (and so fails no check).
void apply_test_settings(UpdaterSettings& settings) {
    const char* text = std::getenv("CORVALEN_TEST_UPDATER");
    if (text == nullptr || *text == '\0') return;
    auto value = parse_json_value(text);
    if (!value || !value->is_object()) return;
    // A member of the wrong type is skipped on its own and the others still apply. The time limit
    // must be an unsigned number, so a negative one is ignored.
    if (auto it = value->find("pubkey"); it != value->end() && it->is_string()) settings.pubkey = it->get<std::string>();
    if (auto it = value->find("release_host"); it != value->end() && it->is_string()) {
        settings.release_host = it->get<std::string>();
    }
    if (auto it = value->find("connect_to"); it != value->end() && it->is_string()) {
        settings.connect_to = it->get<std::string>();
    }
    if (auto it = value->find("time_limit_ms"); it != value->end() && it->is_number_unsigned()) {
        settings.time_limit = std::chrono::milliseconds(it->get<std::uint64_t>());
    }
}
#endif

// Dotted numbers compared part by part; a missing part counts as 0.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Each part must be digits to its end: "1.4.0" gives 1, 4, 0, while "v1.4", "1..2", "1.4."
        // and "1.4-beta" give nothing. A part too large for 64 bits is refused as well.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::expected<std::string, UpdaterError> member_text(const Json& feed, std::string_view key) {
    const auto it = feed.find(key);
    if (it == feed.end() || !it->is_string()) return std::unexpected(error(UpdaterError::Kind::Feed, std::string(key)));
    return it->get<std::string>();
}

// How the time limit bounds a request: the small feed as a whole; the
// package, which may take far longer than the limit on a slow line, only
// while nothing arrives.
enum class Limit { WholeRequest, Stall };

authoring::FileRequest file_request(const UpdaterSettings& settings, std::string url, std::uint64_t max_bytes,
                                    std::shared_ptr<const authoring::HttpClient> http, Limit limit) {
    authoring::FileRequest request;
    request.url = std::move(url);
    request.timeout = settings.time_limit;
    if (limit == Limit::Stall) request.stall_limit = settings.time_limit;
    request.max_bytes = max_bytes;
    // The URL keeps the release host and only the connection goes elsewhere: host "a.test" with
    // "localhost:8443" gives "a.test:443:localhost:8443".
    if (settings.connect_to) request.connect_to = settings.release_host + ":443:" + *settings.connect_to;
    request.http = std::move(http);
    return request;
}

std::expected<std::shared_ptr<const authoring::HttpClient>, UpdaterError> trusted_roots(const UpdaterSettings& settings) {
    auto client = authoring::build_client_for_endpoint("https://" + settings.release_host, false);
    // Reported as Settings, not Network, so that it stays apart from a failed transfer.
    if (!client) return std::unexpected(error(UpdaterError::Kind::Settings, client.error().message));
    return client->http;
}

UpdaterError fetch_error(const authoring::FileFailure& failure) {
    // Size is kept apart from Network so that desktop_update_download can answer with its own
    // message about the file's size.
    if (failure.kind == authoring::FileFailure::Kind::TooLarge) return error(UpdaterError::Kind::Size, failure.detail);
    return error(UpdaterError::Kind::Network, failure.detail + " (status " + std::to_string(failure.status) + ")");
}

}  // namespace

UpdaterSettings builtin_updater_settings() {
    UpdaterSettings settings;
    settings.pubkey = CORVALEN_UPDATE_PUBKEY;
    settings.release_host = CORVALEN_RELEASE_HOST;
#ifdef CORVALEN_TEST_SEAMS
    apply_test_settings(settings);
#endif
    return settings;
}

std::string feed_address(const UpdaterSettings& settings) {
    // The parts are joined without separators, so the slashes must come from the constants.
    return "https://" + settings.release_host + std::string(kReleaseFolder) + std::string(kFeedFileName);
}

// Decides whether an address from the feed may be downloaded: https on port 443 of the release
// host, without user name, password, query or fragment, and below the release folder.
bool is_trusted_package_address(std::string_view address, std::string_view release_host) {
    const auto url = authoring::parse_url(address);
    if (!url || url->scheme != "https") return false;
    // The whole host must match, so a subdomain of the release host is refused.
    if (!url->host || *url->host != release_host) return false;
    // The parser leaves the port out when it is the scheme's default.
    if (url->port && *url->port != 443) return false;
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return false;
    // The size test refuses the bare folder: something must follow it in the path.
    return url->path.size() > kReleaseFolder.size() && url->path.starts_with(kReleaseFolder);
}

ActivityError updater_error_to_activity_error(const UpdaterError& e) {
    // Only a signature failure has its own text here. The other kinds share the message about the
    // connection, and the detail string is not passed on.
    if (e.kind == UpdaterError::Kind::Signature) {
        return ActivityError{"update_signature_failed",
                             "更新ファイルの安全性を確認できませんでした。更新を中止しました。時間をおいて再度お試しください。"};
    }
    return ActivityError{"update_download_failed", "更新ファイルを取得できませんでした。接続を確認して、もう一度お試しください。"};
}

// Compares numbers, not text: "1.10" is newer than "1.9". If either version cannot be read the
// answer is false, so no update is offered.
bool is_newer_version(std::string_view candidate, std::string_view current) {
    auto a = version_parts(candidate);
    auto b = version_parts(current);
    if (!a || !b) return false;
    // Vectors of unequal length would compare wrongly: {1, 4, 0} counts as greater than {1, 4}.
    // Padded with zeros, "1.4.0" and "1.4" are equal.
    const std::size_t n = std::max(a->size(), b->size());
    a->resize(n, 0);
    b->resize(n, 0);
    return *a > *b;
}

std::expected<Updater, UpdaterError> Updater::build(const UpdaterSettings& settings) {
    if (settings.pubkey.empty()) return std::unexpected(error(UpdaterError::Kind::Settings, "no public key in this build"));
    if (settings.release_host.empty() || !authoring::parse_url(feed_address(settings))) {
        return std::unexpected(error(UpdaterError::Kind::Settings, "no release host"));
    }
    auto key = read_public_key(settings.pubkey);
    // A key that cannot be read is a fault of the settings. Passing on its Signature kind would
    // blame the downloaded file.
    if (!key) return std::unexpected(error(UpdaterError::Kind::Settings, key.error().detail));
    return Updater(settings, *key);
}

std::expected<std::optional<PendingUpdate>, UpdaterError> Updater::check(std::string_view current_version) const {
    auto http = trusted_roots(settings_);
    if (!http) return std::unexpected(http.error());
    std::string body;
    auto fetched = authoring::fetch_file(file_request(settings_, feed_address(settings_), kMaxFeedBytes, *http, Limit::WholeRequest),
                                         [&body](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) {
                                             body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                                         });
    if (!fetched) return std::unexpected(fetch_error(fetched.error()));
    auto feed = parse_json_value(body);
    if (!feed || !feed->is_object()) return std::unexpected(error(UpdaterError::Kind::Feed, "not a JSON object"));
    auto version = member_text(*feed, "version");
    // The format is tested here because is_newer_version answers false for a version it cannot
    // read, which would pass a malformed feed off as "nothing newer".
    if (!version || !version_parts(*version)) return std::unexpected(error(UpdaterError::Kind::Feed, "version"));
    // Decided before the other members are read, so a feed that names the running version need not
    // hold a usable url or signature.
    if (!is_newer_version(*version, current_version)) return std::optional<PendingUpdate>();
    PendingUpdate update;
    update.version = std::move(*version);
    if (auto notes = feed->find("notes"); notes != feed->end() && notes->is_string()) {
        update.notes = notes->get<std::string>();
    }
    auto url = member_text(*feed, "url");
    auto signature = member_text(*feed, "signature");
    if (!url || !signature) return std::unexpected(error(UpdaterError::Kind::Feed, "url or signature"));
    update.package_address = std::move(*url);
    update.signature = std::move(*signature);
    // Moved last, after the other members have been copied out of the feed. write_update_status
    // later reads the date from it.
    update.raw = std::move(*feed);
    return std::optional<PendingUpdate>(std::move(update));
}

std::expected<PackageBytes, UpdaterError> Updater::download(const PendingUpdate& update,
                                                            const ChunkHandler& on_chunk) const {
    auto http = trusted_roots(settings_);
    if (!http) return std::unexpected(http.error());
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    bool sized = false;
    auto fetched = authoring::fetch_file(
        file_request(settings_, update.package_address, kMaxPackageBytes, *http, Limit::Stall),
        [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
            // The stated length is at most the limit here: one allocation.
            if (!sized && total) bytes->reserve(static_cast<std::size_t>(*total));
            // Set by the first chunk even when no total came, so space is reserved at most once.
            // Without a total the vector grows as data arrives.
            sized = true;
            bytes->insert(bytes->end(), chunk.begin(), chunk.end());
            on_chunk(chunk.size(), total);
        });
    if (!fetched) return std::unexpected(fetch_error(fetched.error()));
    if (bytes->empty()) return std::unexpected(error(UpdaterError::Kind::Size, "empty package"));
    // Runs on the complete package, so bytes that fail never reach the caller or the shared
    // record.
    if (auto verified = verify(update, *bytes); !verified) return std::unexpected(verified.error());
    return PackageBytes(std::move(bytes));
}

// Accepts the bytes only if the signature holds and the signed comment names the version of
// `update`. It is called after the download and again right before the install.
std::expected<void, UpdaterError> Updater::verify(const PendingUpdate& update,
                                                  std::span<const std::uint8_t> bytes) const {
    auto comment = verify_signature(bytes, update.signature, key_);
    if (!comment) return std::unexpected(comment.error());
    // Only now is the comment trusted, and with it the version it names.
    const auto version = signed_version(*comment);
    if (!version) return std::unexpected(error(UpdaterError::Kind::Signature, "no signed version"));
    // The feed's version is what led to the offer, so the signed one must be the same text; a
    // correctly signed package of another release is refused. A signed "1.4.0" does not match a
    // feed's "1.4" either.
    if (*version != update.version) return std::unexpected(error(UpdaterError::Kind::Signature, "another version"));
    return {};
}

// Replaces the AppImage with `bytes`. It checks no signature itself, so the caller must have
// verified them.
std::expected<void, UpdaterError> install_package(const std::filesystem::path& appimage,
                                                  std::span<const std::uint8_t> bytes) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link at this path is refused instead of being
    // replaced.
    if (::lstat(appimage.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::unexpected(error(UpdaterError::Kind::Install, "the AppImage is not a regular file"));
    }
    // The present file's permission bits are passed along, since the new file must be executable
    // for the restart to start it.
    auto replaced = files::replace_file(
        appimage, ".corvalen-update-",
        std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()), st.st_mode & 07777);
    if (!replaced) return std::unexpected(error(UpdaterError::Kind::Install, replaced.error()));
    return {};
}

}  // namespace corvalen::desktop::update
