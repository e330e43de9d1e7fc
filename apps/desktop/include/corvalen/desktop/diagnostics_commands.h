#pragma once
// The two diagnostics commands of the main window: recording one report of
// the front end in the log (never refused, not even while an update
// installs) and exporting the log to a file the author picks (guarded).

#include "corvalen/desktop/shell/ipc.h"

namespace corvalen::desktop {

// entry: a Diagnostic → null, or the text of the failure.
shell::IpcAnswer desktop_record_diagnostic(const shell::CommandContext& context, shell::IpcCall& call);
// → "empty", "cancelled" or "saved", or the text of the failure.
shell::IpcAnswer desktop_export_diagnostics(const shell::CommandContext& context, shell::IpcCall& call);

inline constexpr std::string_view kExportDialogTitle = "診断ログを書き出す";
// The log folder cannot be found (no data folder).
inline constexpr std::string_view kUnknownPath = "unknown path";

}  // namespace corvalen::desktop
