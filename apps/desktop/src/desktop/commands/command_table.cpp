/*
 * Binds the command names the editor calls to the functions that answer them, and holds the bodies
 * for the web account and web sync commands. These bodies look up shared states by type in the
 * command context, reject the call with a text if one is missing, and otherwise hand over to
 * functions declared elsewhere. Starting, watching and cancelling a sync are separate commands
 * tied together by the managed Active state. The table is constant and is handed out whole.
 */
#include <array>

#include "corvalen/desktop/commands.h"
#include "corvalen/desktop/diagnostics_commands.h"
#include "corvalen/desktop/update_commands.h"
#include "corvalen/desktop/web_account.h"
#include "corvalen/desktop/web_sync.h"
#include "frame.h"

namespace corvalen::desktop {
namespace detail {

// A context without a state store is treated like a store without this state: both give the
// rejection text, which names the command. On success the caller gets its own copy of the
// DesktopState object.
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

// The web account and web sync states, or the text of one not managed.
template <class T>
std::expected<T, std::string> managed(const CommandContext& context, const IpcCall& call, std::string_view field) {
    // T alone selects the state; field only names it in the rejection text, so a wrong field would
    // mislead the reader but not change the lookup.
    const T* value = context.states != nullptr ? context.states->find<T>() : nullptr;
    if (value == nullptr) return std::unexpected(shell::state_not_managed_text(field, call.command));
    return *value;
}
IpcAnswer web_account(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    // This only checks the argument; the value itself is read from call.args below. The checks run
    // in order, so if both the action and the account are missing, the text is about the action.
    if (auto v = ArgReader(call).record("action"); !v) return IpcAnswer::reject(v.error());
    auto account = managed<WebAccount>(context, call, "account");
    if (!account) return IpcAnswer::reject(account.error());
    auto view = web_account_command(call.window_label, call.args["action"], state->activity, *account);
    if (!view) return IpcAnswer::reject(view.error());
    return IpcAnswer::resolve(std::move(*view));
}
IpcAnswer web_sync(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    const ArgReader reader(call);
    auto action = reader.value("action");
    // Unlike web_account, this takes the action out as a value, which is then moved into the
    // command.
    if (!action) return IpcAnswer::reject(action.error());
    auto account = managed<WebAccount>(context, call, "account");
    if (!account) return IpcAnswer::reject(account.error());
    auto active = managed<Active>(context, call, "active");
    if (!active) return IpcAnswer::reject(active.error());
    // Members that occur more than once in the action are collected separately and passed along,
    // so web_sync_command can take them into account.
    const auto repeated = reader.repeated_members_of("action");
    return answer(web_sync_command(call.window_label, std::move(*action), *state, *account, *active, context.dialogs,
                                   repeated));
}
// Needs only the Active state, so it can answer without a managed DesktopState. The progress is
// already JSON text, hence resolve_text and not resolve.
IpcAnswer sync_progress(const CommandContext& context, IpcCall& call) {
    auto active = managed<Active>(context, call, "active");
    if (!active) return IpcAnswer::reject(active.error());
    return IpcAnswer::resolve_text(write_sync_progress(*active));
}
IpcAnswer cancel_sync(const CommandContext& context, IpcCall& call) {
    auto active = managed<Active>(context, call, "active");
    if (!active) return IpcAnswer::reject(active.error());
    // managed returns a copy, so this works on a copy of Active and not on the stored object
    // itself. Keep that in mind when adding fields to Active: a plain value changed here would not
    // reach the other commands.
    cancel_active_sync(*active);
    // Answers null without saying whether a sync was running.
    return IpcAnswer::resolve(nullptr);
}

using shell::CommandRuns;
using shell::CommandSpec;

// One row per command; plugging in a body is changing its row.
constexpr std::array<CommandSpec, 21> kEditorCommandTable{{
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
    {"desktop_render_handout_markdown", CommandRuns::Task, desktop_render_handout_markdown},
}};

}  // namespace
}  // namespace detail

// The span stays valid for the whole run because the table has static storage. The array's length
// is written out as 21, so a new row needs that number raised too; raising it without a row would
// leave an empty entry in this span.
std::span<const shell::CommandSpec> editor_commands() { return detail::kEditorCommandTable; }

}  // namespace corvalen::desktop
