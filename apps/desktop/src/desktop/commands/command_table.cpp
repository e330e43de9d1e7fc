#include <array>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/diagnostics_commands.h"
#include "corvalen/desktop/update_commands.h"
#include "frame.h"

namespace corvalen::desktop {
namespace detail {

std::expected<DesktopState, std::string> injected_state(const shell::CommandContext& context,
                                                        const shell::IpcCall& call) {
    const DesktopState* state = context.states != nullptr ? context.states->find<DesktopState>() : nullptr;
    if (state == nullptr) return std::unexpected(shell::state_not_managed_text("state", call.command));
    return *state;
}

namespace {

using shell::ArgReader;
using shell::CommandContext;
using shell::IpcCall;

// The subsystems behind these commands are not part of this build: each
// reads its arguments (so a malformed call is told so) and then answers
// that the feature is missing.
IpcAnswer not_in_build(const CommandContext& context, const IpcCall& call, bool guard) {
    if (guard) {
        auto state = injected_state(context, call);
        if (!state) return IpcAnswer::reject(state.error());
        return guarded(*state, []() -> Outcome { return failure(kNotInThisBuild); });
    }
    return IpcAnswer::reject(std::string(kNotInThisBuild));
}

IpcAnswer web_account(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    if (auto v = ArgReader(call).record("action"); !v) return IpcAnswer::reject(v.error());
    return not_in_build(context, call, true);
}
IpcAnswer web_sync(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    if (auto v = ArgReader(call).value("action"); !v) return IpcAnswer::reject(v.error());
    return not_in_build(context, call, true);
}
IpcAnswer sync_progress(const CommandContext& context, IpcCall& call) { return not_in_build(context, call, false); }
IpcAnswer cancel_sync(const CommandContext& context, IpcCall& call) { return not_in_build(context, call, false); }

using shell::CommandRuns;
using shell::CommandSpec;

// One row per command; plugging in a body is changing its row.
constexpr std::array<CommandSpec, 20> kEditorCommandTable{{
    {"desktop_status", CommandRuns::Task, desktop_status},
    {"desktop_new_project", CommandRuns::Task, desktop_new_project},
    {"desktop_open_project", CommandRuns::Task, desktop_open_project},
    {"desktop_forget_project", CommandRuns::Task, desktop_forget_project},
    {"desktop_request", CommandRuns::Task, desktop_request},
    {"desktop_upload", CommandRuns::Task, desktop_upload},
    {"desktop_save_json", CommandRuns::Task, desktop_save_json},
    {"desktop_import_zip", CommandRuns::Task, desktop_import_zip},
    {"desktop_export_zip", CommandRuns::Task, desktop_export_zip},
    {"desktop_record_diagnostic", CommandRuns::Task, desktop_record_diagnostic},
    {"desktop_export_diagnostics", CommandRuns::Task, desktop_export_diagnostics},
    {"desktop_update_status", CommandRuns::Inline, desktop_update_status},
    {"desktop_update_check", CommandRuns::Task, desktop_update_check},
    {"desktop_update_download", CommandRuns::Task, desktop_update_download},
    {"desktop_update_install", CommandRuns::Task, desktop_update_install},
    {"desktop_mcp_config", CommandRuns::Task, desktop_mcp_config},
    {"desktop_web_account", CommandRuns::Task, web_account},
    {"desktop_web_sync", CommandRuns::Task, web_sync},
    {"desktop_sync_progress", CommandRuns::Inline, sync_progress},
    {"desktop_cancel_sync", CommandRuns::Inline, cancel_sync},
}};

}  // namespace
}  // namespace detail

std::span<const shell::CommandSpec> editor_commands() { return detail::kEditorCommandTable; }

}  // namespace corvalen::desktop
