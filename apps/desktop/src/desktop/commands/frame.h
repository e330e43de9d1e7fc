#pragma once
// What the command bodies share: the injected desktop state, the activity
// guard and the answer forms.

#include <expected>
#include <string>

#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/shell/ipc.h"
#include "corvalen/local_authoring/api_error.h"

namespace corvalen::desktop::detail {

using shell::IpcAnswer;

// A body's outcome: the JSON value, or the text the call is rejected with.
using Outcome = std::expected<Json, std::string>;

inline IpcAnswer answer(Outcome outcome) {
    return outcome ? IpcAnswer::resolve(std::move(*outcome)) : IpcAnswer::reject(std::move(outcome.error()));
}

// A body's outcome written as the JSON text of its value.
using TextOutcome = std::expected<std::string, std::string>;

inline IpcAnswer answer(TextOutcome outcome) {
    return outcome ? IpcAnswer::resolve_text(std::move(*outcome)) : IpcAnswer::reject(std::move(outcome.error()));
}

inline std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }
inline std::unexpected<std::string> failure(const local_authoring::LocalApiError& error) {
    return std::unexpected(local_authoring::format_local_error(error));
}

// The managed desktop state, or the text of a state that is not managed.
std::expected<DesktopState, std::string> injected_state(const shell::CommandContext& context,
                                                        const shell::IpcCall& call);

// Holds the activity guard while `work` runs; the guard's refusal answers
// its message alone.
template <class Work>
IpcAnswer guarded(const DesktopState& state, Work&& work) {
    auto guard = guard_activity(state.activity);
    if (!guard) return IpcAnswer::reject(guard.error().message);
    return answer(work());
}

inline constexpr std::string_view kNoOpenProject = "制作フォルダを開いてください。";
inline constexpr std::string_view kNoDialogs = "この画面ではダイアログを開けません。";

}  // namespace corvalen::desktop::detail
