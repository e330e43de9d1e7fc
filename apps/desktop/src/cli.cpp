#include "corvalen/desktop/cli.h"

#include <array>
#include <unistd.h>

#include <csignal>

#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/capture_mode.h"
#include "corvalen/desktop/gui_app.h"
#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/protocol/utf8.h"

namespace corvalen::desktop {
namespace {

constexpr std::string_view kBadOption = "起動オプションを確認してください。--help で使い方を表示します。";
constexpr std::string_view kInfoWithOthers = "ヘルプ・バージョン表示と他のオプションは同時に指定できません。";
constexpr std::string_view kCaptureWithOthers = "画像確認と他の起動モードは同時に指定できません。";
constexpr std::string_view kMcpScope =
    "--mcp と、--registered・--project・--workspace のいずれか一つを指定してください。";
constexpr std::string_view kCannotWriteOutput = "標準出力に書き込めません。";

enum class Option { Help, Version, Mcp, Registered, Project, Workspace, CaptureJob };

struct OptionSpec {
    std::string_view name;
    Option option;
    // For options that take the next argument: the refusal when there is none.
    std::string_view missing_value;
};

constexpr std::array kOptions{
    OptionSpec{"-h", Option::Help, {}},
    OptionSpec{"--help", Option::Help, {}},
    OptionSpec{"-V", Option::Version, {}},
    OptionSpec{"--version", Option::Version, {}},
    OptionSpec{"--mcp", Option::Mcp, {}},
    OptionSpec{"--registered", Option::Registered, {}},
    OptionSpec{"--project", Option::Project, "--project に制作フォルダを指定してください。"},
    OptionSpec{"--workspace", Option::Workspace, "--workspace に制作フォルダの親を指定してください。"},
    OptionSpec{"--capture-job", Option::CaptureJob, "画像確認の入力がありません。"},
};

const OptionSpec* find_option(const std::string& arg) {
    if (!is_valid_utf8(arg)) return nullptr;
    for (const auto& spec : kOptions) {
        if (spec.name == arg) return &spec;
    }
    return nullptr;
}

std::unexpected<CliError> refuse(std::string_view message) {
    return std::unexpected(CliError{std::string(message)});
}

// The mode that this build cannot run yet says so instead of pretending.

std::expected<void, RunFailure> write_all(std::FILE* out, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        return std::unexpected(CliError{std::string(kCannotWriteOutput)});
    }
    return {};
}

// A refused registration is shown in a warning box first: the editor is
// started from a desktop, where standard error is seen by nobody.
std::expected<void, RunFailure> run_gui(std::span<const std::string> args) {
    auto registration = register_startup_activity();
    if (!registration) {
        shell::show_startup_warning(std::string(kStartRefusedTitle), registration.error().message);
        return std::unexpected(registration.error());
    }
    const int status = run_desktop_app(std::move(*registration), args);
    if (status != 0) return std::unexpected(ExitStatus{status});
    return {};
}

std::expected<void, RunFailure> run_capture(std::string_view job_path) {
    auto status = capture::run_capture_mode(job_path);
    if (!status) return std::unexpected(CliError{std::move(status.error())});
    if (*status != 0) return std::unexpected(ExitStatus{*status});
    return {};
}

}  // namespace

const std::string_view kHelpText =
    "コルバレン ワールド制作\n"
    "\n"
    "制作画面を開く:\n"
    "  corvalen-desktop [--project <制作フォルダ>]\n"
    "\n"
    "ログイン不要のローカルMCP:\n"
    "  corvalen-desktop --mcp --registered\n"
    "  corvalen-desktop --mcp --project <制作フォルダの絶対パス>\n"
    "  corvalen-desktop --mcp --workspace <制作先フォルダの絶対パス>\n"
    "\n"
    "MCPでは標準入力・出力をAIアプリとの通信だけに使用します。画像確認にはOSの描画環境が必要です。\n";

std::string failure_text(const RunFailure& failure) {
    struct Visitor {
        std::string operator()(const CliError& e) const { return e.message; }
        std::string operator()(const ActivityError& e) const { return error_text(e); }
        std::string operator()(const local_authoring::LocalApiError& e) const {
            return local_authoring::format_local_error(e);
        }
        std::string operator()(const authoring::Error& e) const { return authoring::error_text(e); }
        std::string operator()(const ExitStatus&) const { return {}; }
    };
    return std::visit(Visitor{}, failure);
}

std::expected<StartupOptions, CliError> scan_options(std::span<const std::string> args) {
    StartupOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* spec = find_option(args[i]);
        if (spec == nullptr) return refuse(kBadOption);

        std::optional<std::string>* value_slot = nullptr;
        switch (spec->option) {
            case Option::Help:
            case Option::Version:
                if (options.info != InfoRequest::None) return refuse(kBadOption);
                options.info = spec->option == Option::Help ? InfoRequest::Help : InfoRequest::Version;
                continue;
            case Option::Mcp:
                if (options.mcp) return refuse(kBadOption);
                options.mcp = true;
                continue;
            case Option::Registered:
                if (options.registered) return refuse(kBadOption);
                options.registered = true;
                continue;
            case Option::Project: value_slot = &options.project; break;
            case Option::Workspace: value_slot = &options.workspace; break;
            case Option::CaptureJob: value_slot = &options.capture_job; break;
        }
        if (value_slot->has_value()) return refuse(kBadOption);
        // The value is the very next argument, whatever it looks like.
        if (i + 1 == args.size()) return refuse(spec->missing_value);
        *value_slot = args[++i];
    }
    return options;
}

std::expected<RunMode, CliError> resolve_mode(const StartupOptions& o) {
    const bool any_other = o.mcp || o.registered || o.project || o.workspace || o.capture_job;
    if (o.info != InfoRequest::None) {
        if (any_other) return refuse(kInfoWithOthers);
        return o.info == InfoRequest::Help ? RunMode::Help : RunMode::Version;
    }
    if (o.capture_job) {
        if (o.mcp || o.registered || o.project || o.workspace) return refuse(kCaptureWithOthers);
        return RunMode::Capture;
    }
    const int scopes = int(o.project.has_value()) + int(o.workspace.has_value()) + int(o.registered);
    if (o.mcp) {
        if (scopes != 1) return refuse(kMcpScope);
        if (o.project) return RunMode::McpProject;
        if (o.workspace) return RunMode::McpWorkspace;
        return RunMode::McpRegistered;
    }
    if (o.registered || o.workspace) return refuse(kMcpScope);
    // A project value is read again by the GUI's setup hook.
    return RunMode::Gui;
}

std::expected<void, RunFailure> run_cli(std::span<const std::string> args, std::FILE* out) {
    auto options = scan_options(args);
    if (!options) return std::unexpected(options.error());
    auto mode = resolve_mode(*options);
    if (!mode) return std::unexpected(mode.error());

    switch (*mode) {
        case RunMode::Help: return write_all(out, kHelpText);
        case RunMode::Version: return write_all(out, kVersionText);
        case RunMode::Gui: return run_gui(args);
        case RunMode::McpProject:
        case RunMode::McpWorkspace:
        case RunMode::McpRegistered:
            // Standard output carries replies only from here on.
            std::fflush(out);
            return run_mcp(*mode, *options, STDIN_FILENO, fileno(out));
        case RunMode::Capture: return run_capture(*options->capture_job);
    }
    return {};
}

int process_main(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    // A closed pipe must surface as a failed write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto result = run_cli(args, out);
    if (result) return 0;
    if (const auto* exit = std::get_if<ExitStatus>(&result.error())) return exit->status;
    const std::string text = failure_text(result.error()) + "\n";
    std::fwrite(text.data(), 1, text.size(), err);
    std::fflush(err);
    return 1;
}

}  // namespace corvalen::desktop
