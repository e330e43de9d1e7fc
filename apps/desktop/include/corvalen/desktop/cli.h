#pragma once
// The command line of corvalen-desktop: scanning the options, choosing the
// run mode and running it.

#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/authoring/error.h"
#include "corvalen/desktop/activity_error.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop {

enum class RunMode { Gui, McpProject, McpWorkspace, McpRegistered, Capture, Help, Version };

enum class InfoRequest { None, Help, Version };

// What the scan collected. Values are operating-system strings kept byte for
// byte; only option names have to be UTF-8.
struct StartupOptions {
    InfoRequest info = InfoRequest::None;
    bool mcp = false;
    bool registered = false;
    std::optional<std::string> project;
    std::optional<std::string> workspace;
    std::optional<std::string> capture_job;
};

// A refusal of the command line; its text form is the message alone.
struct CliError {
    std::string message;
    bool operator==(const CliError&) const = default;
};

// The GUI application ended with a status other than 0; it has already
// written its own text to standard error.
struct ExitStatus {
    int status = 1;
    bool operator==(const ExitStatus&) const = default;
};

// Every failure the process entry can receive from a mode.
using RunFailure = std::variant<CliError, ActivityError, local_authoring::LocalApiError, authoring::Error, ExitStatus>;

// The text written to standard error for a failure.
std::string failure_text(const RunFailure& failure);

// The running version, as the updater and the diagnostics log record it.
inline constexpr std::string_view kAppVersion = "0.1.31";
inline constexpr std::string_view kVersionText = "コルバレン 0.1.31\n";
extern const std::string_view kHelpText;

// Step one: the arguments (program path excluded) left to right. Touches
// nothing outside its arguments.
std::expected<StartupOptions, CliError> scan_options(std::span<const std::string> args);

// Step two: which mode the options select, checked in a fixed order.
std::expected<RunMode, CliError> resolve_mode(const StartupOptions& options);

// Scans, resolves and runs the mode. Help and version text go to `out`.
std::expected<void, RunFailure> run_cli(std::span<const std::string> args, std::FILE* out);

// MCP mode: registers the process, builds the connection for the scope,
// reads the draft edit mode and serves JSON-RPC on the two descriptors
// until end of input. The registration lasts until it returns.
std::expected<void, RunFailure> run_mcp(RunMode mode, const StartupOptions& options, int input_fd, int output_fd);

// The process entry: ignores SIGPIPE, runs the command line and returns the
// exit status, having written any failure and a line feed to `err`.
int process_main(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace corvalen::desktop
