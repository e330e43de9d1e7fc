#include <sys/stat.h>

#include "../commands/frame.h"
#include "corvalen/desktop/diagnostics.h"
#include "corvalen/desktop/diagnostics_commands.h"
#include "corvalen/desktop/world_list.h"

namespace corvalen::desktop {

using namespace detail;
using shell::ArgReader;
using shell::CommandContext;
using shell::IpcCall;

namespace {

// The chosen file is the log itself: by name after lexical normalisation,
// or as the same file on disk (a link or another spelling of its folder).
bool names_the_log(const std::filesystem::path& chosen, const std::filesystem::path& log) {
    if (same_project_path(chosen, log)) return true;
    struct stat a{};
    struct stat b{};
    return ::stat(chosen.c_str(), &a) == 0 && ::stat(log.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

IpcAnswer desktop_record_diagnostic(const CommandContext&, IpcCall& call) {
    // A report is read as a log line is, a repeated member refused too.
    auto report = ArgReader(call).decoded_record("entry", diagnostics::read_diagnostic);
    if (!report) return IpcAnswer::reject(std::move(report.error()));
    const auto folder = diagnostics::log_folder();
    if (!folder) return IpcAnswer::reject(std::string(kUnknownPath));
    // The time of arrival is taken before the lock is waited for.
    const auto entry = diagnostics::make_entry_header(std::move(*report));
    if (auto appended = diagnostics::append_diagnostic(*folder, entry); !appended) {
        return IpcAnswer::reject(appended.error());
    }
    return IpcAnswer::resolve(nullptr);
}

IpcAnswer desktop_export_diagnostics(const CommandContext& context, IpcCall& call) {
    auto state = injected_state(context, call);
    if (!state) return IpcAnswer::reject(state.error());
    return guarded(*state, [&]() -> Outcome {
        const auto folder = diagnostics::log_folder();
        if (!folder) return failure(kUnknownPath);
        const auto log = *folder / diagnostics::kLogFileName;
        auto entries = diagnostics::read_diagnostics_log(log);
        if (!entries) return failure(entries.error());
        if (entries->empty()) return Json("empty");
        if (context.dialogs == nullptr) return failure(kNoDialogs);
        auto picked = context.dialogs->ask(shell::DialogRequest{shell::DialogKind::SaveFile,
                                                                std::string(kExportDialogTitle),
                                                                std::string(diagnostics::kLogFileName),
                                                                {{"ログ", {"log"}}}});
        if (!picked) return failure(picked.error());
        if (!*picked) return Json("cancelled");
        const std::filesystem::path chosen = **picked;
        if (names_the_log(chosen, log)) return Json("saved");
        if (auto written = diagnostics::write_diagnostics_log(chosen, *entries); !written) {
            return failure(written.error());
        }
        return Json("saved");
    });
}

}  // namespace corvalen::desktop
