#pragma once
// Diagnostics of the front end: the report it sends (`Diagnostic`), the log
// line the desktop keeps for it (`Entry`), and the bounded log in the
// application's log folder that every process appends to under one lock.
//
// Records are read from JSON with the exact texts of a strict record reader
// (missing, repeated or unknown members, unknown names, wrong types) and
// written as compact JSON in declaration order.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvalen/protocol/json.h"

namespace corvalen::desktop::diagnostics {

enum class Level : std::uint8_t { Info, Error };
enum class Operation : std::uint8_t {
    AppStart, ProjectStatus, ProjectCreate, ProjectOpen, ProjectForget, ZipImport, ZipExport, JsonSave,
    McpConfig, WebAccount, WebSync, AssetUpload, Asset, DraftCreate, DraftSave, DraftDelete,
    DraftEdit, VersionSave, VersionDelete, TrialStart, TrialEnd, TrialCommand, TrialSync, PointerLock,
    Editor, Scene, UpdateStatus, UpdateCheck, UpdateDownload, UpdateInstall, Window, Application,
};
enum class Kind : std::uint8_t {
    PermissionDenied, NotFound, InvalidData, Conflict, StorageFull, Unavailable, Timeout, Unsupported, Other,
};
enum class Source : std::uint8_t { Throw, Rejection, Event, Unsupported };
enum class Exception : std::uint8_t {
    NotAllowedError, SecurityError, InvalidStateError, NotSupportedError, WrongDocumentError,
    InUseAttributeError, AbortError, TypeError, UnknownError, Other,
};
enum class Reason : std::uint8_t {
    UserGesture, RecentUnlock, ExitedBeforeLock, NotFocused, PermissionDenied, OtherLock, Disconnected, Sandboxed,
    Other,
};
enum class Input : std::uint8_t { Mouse, Touch, Pen, Other };
enum class Locked : std::uint8_t { None, Self, Other };

// The detail of a refused pointer lock.
struct LookFailure {
    Source source = Source::Throw;
    std::optional<Exception> exception;
    std::optional<Reason> reason;
    Input input = Input::Mouse;
    bool trusted = false;
    bool focused = false;
    bool visible = false;
    bool connected = false;
    std::optional<bool> active;
    Locked locked = Locked::None;
    std::optional<std::uint64_t> since_unlock_ms;
    bool operator==(const LookFailure&) const = default;
};

// One report of the front end.
struct Diagnostic {
    Level level = Level::Info;
    Operation operation = Operation::AppStart;
    std::optional<Kind> kind;
    std::optional<LookFailure> look;
    bool operator==(const Diagnostic&) const = default;
};

// One line of the log. `timestamp_ms` is an unsigned 128-bit count of
// milliseconds since the epoch, held as its decimal digits (no leading
// zero): wider than any integer the JSON value type holds.
struct Entry {
    std::string timestamp_ms = "0";
    std::string os;
    std::string arch;
    std::string app_version;
    std::optional<std::string> webview_version;
    Diagnostic entry;
    bool operator==(const Entry&) const = default;
};

// --- records ----------------------------------------------------------------
// Reads a report from a JSON value (the record command's argument).
std::expected<Diagnostic, std::string> read_diagnostic(const Json& value);
// Reads one log line: exactly one JSON text, whitespace after it allowed.
std::expected<Entry, std::string> read_diagnostic_entry(std::string_view text);
std::string write_diagnostic(const Diagnostic& diagnostic);
std::string write_diagnostic_entry(const Entry& entry);

// 1 to 64 bytes of "."-separated unsigned 32-bit decimal parts, each
// optionally led by one "+".
bool is_dotted_version(std::string_view text);

// The WebKitGTK run-time version ("2.44.1"), asked once per process; none
// when it is not a dotted version.
std::optional<std::string> read_webview_version();

// A new entry around the report: the real-time clock (0 before the epoch),
// this build's platform and versions.
Entry make_entry_header(Diagnostic diagnostic);
// The same with a given clock reading in milliseconds (negative before the
// epoch), for tests.
Entry make_entry_header_at(Diagnostic diagnostic, std::int64_t unix_ms);

// --- the log ------------------------------------------------------------------
inline constexpr std::string_view kLogFileName = "corvalen.log";
inline constexpr std::string_view kLogLockFileName = "corvalen.log.lock";
// A larger log is treated as empty: each append then costs a bounded read.
inline constexpr std::uint64_t kMaxLogBytes = 262'144;
inline constexpr std::size_t kKeptInfoEntries = 200;
inline constexpr std::size_t kKeptErrorEntries = 100;
// The text of a log path that is not a regular file.
inline constexpr std::string_view kInvalidInput = "invalid input parameter";

// The log folder: `logs` in the application folder; none when no data
// folder can be found.
std::optional<std::filesystem::path> log_folder();

// Failures are the system's description of the I/O error.
std::expected<std::vector<Entry>, std::string> read_diagnostics_log(const std::filesystem::path& path);
// Keeps the newest 200 INFO and 100 ERROR entries and replaces `path`
// through a new temporary file beside it.
std::expected<void, std::string> write_diagnostics_log(const std::filesystem::path& path,
                                                       const std::vector<Entry>& entries);
// Adds the entry under the lock on `corvalen.log.lock`, leaving the log as
// write_diagnostics_log would write the log read with the entry added.
// While the log stands as this process last left it, it is not read again:
// the log is replaced from what this process holds of it. A log written by
// anyone else is read and rewritten.
std::expected<void, std::string> append_diagnostic(const std::filesystem::path& folder, const Entry& entry);

}  // namespace corvalen::desktop::diagnostics
