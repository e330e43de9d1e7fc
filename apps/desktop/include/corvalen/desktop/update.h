#pragma once
// The in-app updater of an AppImage installation: the signed feed, the
// package download with its progress, the signature check and the
// replacement of the AppImage, and the managed update state whose phase
// machine the four update commands drive.
//
// Signatures are minisign files (Ed25519 over the package's BLAKE2b-512
// hash); the public key and the release host are build settings, and a
// build without a key cannot update. Feed and package come only from
// "/releases/corvalen-desktop/" of the release host, over HTTPS.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/desktop/activity.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop::update {

// --- settings -----------------------------------------------------------------
inline constexpr std::string_view kReleaseFolder = "/releases/corvalen-desktop/";
inline constexpr std::string_view kFeedFileName = "updater.json";
inline constexpr std::chrono::milliseconds kRequestTimeLimit{90'000};
// A package is 1 byte to 256 MiB: the AppImage is far below it, and the
// whole package is held in memory until it is installed.
inline constexpr std::uint64_t kMaxPackageBytes = 268'435'456;
// The feed is one small JSON document; release notes are its largest part.
inline constexpr std::uint64_t kMaxFeedBytes = 1'048'576;
// Release notes shown to the author are cut to this many characters.
inline constexpr std::size_t kMaxNotesCharacters = 20'000;
inline constexpr std::chrono::milliseconds kProgressInterval{100};

struct UpdaterSettings {
    // Base64 of a minisign public-key file; empty in a build without a key.
    std::string pubkey;
    std::string release_host;
    // The feed request must end within it; the package download fails once
    // it passes without a byte arriving, however long the whole takes.
    std::chrono::milliseconds time_limit = kRequestTimeLimit;
    // Tests only: where a connection to the release host's port 443 really
    // goes ("127.0.0.1:PORT"); addresses keep the release host and port.
    std::optional<std::string> connect_to;
};

// The build's settings. In a build with the test seams, a JSON object in
// CORVALEN_TEST_UPDATER ({"pubkey", "release_host", "connect_to",
// "time_limit_ms"}) replaces the members it names.
UpdaterSettings builtin_updater_settings();

// "https://{release_host}/releases/corvalen-desktop/updater.json".
std::string feed_address(const UpdaterSettings& settings);

// A package address of the release folder: https, the release host exactly,
// port 443 or none, no user, password, query or fragment, and a path
// naming something inside the folder.
bool is_trusted_package_address(std::string_view address, std::string_view release_host);

// --- failures of the updater --------------------------------------------------
struct UpdaterError {
    enum class Kind {
        Settings,   // no usable key or host in this build
        Signature,  // any failure of the signature or key (see below)
        Size,       // a package of no bytes or more than 256 MiB
        Network,    // connection, TLS, time limit, HTTP status, cut body
        Feed,       // the feed document does not read
        Install,    // the AppImage cannot be replaced
    };
    Kind kind;
    std::string detail;  // for debugging only; never shown
};

// Signature failures become update_signature_failed, every other failure
// update_download_failed; the detail is dropped.
ActivityError updater_error_to_activity_error(const UpdaterError& error);

// --- signatures ----------------------------------------------------------------
struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 text of a minisign public-key file.
std::expected<PublicKey, UpdaterError> read_public_key(std::string_view base64_file);

// Checks the Base64 text of a minisign signature file against the bytes:
// algorithm "ED" (prehashed) and key id, the signature, then the global
// signature over signature and trusted comment. Gives the trusted comment.
std::expected<std::string, UpdaterError> verify_signature(std::span<const std::uint8_t> bytes,
                                                          std::string_view base64_signature, const PublicKey& key);

// The version a trusted comment signs: its one "version:" field among the
// fields separated by spaces or tabs.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Whether `candidate` is a newer dotted version than `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

// --- the updater ----------------------------------------------------------------
// One offered update, as the feed describes it.
struct PendingUpdate {
    std::string version;
    std::optional<std::string> notes;
    Json raw;  // the whole feed document
    std::string package_address;
    std::string signature;  // Base64 of the minisign signature file
};

using PackageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// Called once per received chunk with its length and the stated total.
using ChunkHandler = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
public:
    // Fails (Settings) without a readable key or a release host.
    static std::expected<Updater, UpdaterError> build(const UpdaterSettings& settings);

    // The update the feed offers when it is newer than `current_version`.
    std::expected<std::optional<PendingUpdate>, UpdaterError> check(std::string_view current_version) const;
    // The verified package; refused as soon as it passes 256 MiB.
    std::expected<PackageBytes, UpdaterError> download(const PendingUpdate& update, const ChunkHandler& on_chunk) const;
    // The signature check of a whole package, signed version included.
    std::expected<void, UpdaterError> verify(const PendingUpdate& update, std::span<const std::uint8_t> bytes) const;

    const UpdaterSettings& settings() const { return settings_; }

private:
    Updater(UpdaterSettings settings, PublicKey key) : settings_(std::move(settings)), key_(key) {}
    UpdaterSettings settings_;
    PublicKey key_;
};

// Replaces the AppImage with the bytes: a new temporary file beside it
// (created exclusively, never through a link), synced, with the old file's
// mode, renamed over it. On failure the old file is untouched.
std::expected<void, UpdaterError> install_package(const std::filesystem::path& appimage,
                                                  std::span<const std::uint8_t> bytes);

// --- the managed update state ---------------------------------------------------
enum class UpdatePhase : std::uint8_t { Idle, Checking, Available, Downloading, Ready, Installing };
std::string_view phase_text(UpdatePhase phase);

struct UpdateRecord {
    std::optional<std::uint64_t> total_bytes;
    std::optional<PendingUpdate> pending_update;
    PackageBytes package;
    std::uint64_t downloaded_bytes = 0;
    UpdatePhase phase = UpdatePhase::Idle;
};

struct UpdateShared {
    std::mutex mutex;
    // Set when a holder ended by an exception: the record may be half
    // changed, and stays refused for the rest of the process.
    bool broken = false;
    UpdateRecord record;
};

// Starts the installed program anew and ends this process. The process's
// restart returns only when the new program cannot be started, with the
// reason; a test's restart returns success instead of ending the test.
using Restart = std::function<std::expected<void, std::string>(const std::filesystem::path& program)>;

// What the update commands know of this installation, fixed at start.
struct UpdateEnvironment {
    // The AppImage this process runs from, only when APPIMAGE named a file
    // that holds the running executable; none means no in-app updates.
    std::optional<std::filesystem::path> appimage;
    UpdaterSettings settings;
    Restart restart;
};

struct UpdateState {
    std::shared_ptr<UpdateShared> shared;
    ActivityRegistry activity;
    std::shared_ptr<const UpdateEnvironment> environment;
};

UpdateState new_update_state(ActivityRegistry activity, UpdateEnvironment environment);

// The environment of this process: APPIMAGE checked against the running
// executable, the build's settings, and a restart that starts the AppImage
// with `args` and exits.
UpdateEnvironment process_update_environment(std::vector<std::string> args);

bool in_app_update_supported(const UpdateState& state);

// The locked record; an exception leaving a holder's scope marks it broken.
class UpdateLock {
public:
    explicit UpdateLock(UpdateShared& shared);
    UpdateLock(UpdateLock&& other) noexcept;
    UpdateLock& operator=(UpdateLock&&) = delete;
    ~UpdateLock();
    UpdateRecord& operator*() const { return shared_->record; }
    UpdateRecord* operator->() const { return &shared_->record; }

private:
    UpdateShared* shared_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
};

std::expected<UpdateLock, ActivityError> lock_update_state(const UpdateState& state);

// The JSON text {current_version, supported, [unsupported_reason], phase,
// [update], downloaded_bytes, [total_bytes]}, members in this order.
std::expected<std::string, ActivityError> compute_update_status(const UpdateState& state);
// The status of a record already held.
std::string write_update_status(const UpdateRecord& record, bool supported);

}  // namespace corvalen::desktop::update
