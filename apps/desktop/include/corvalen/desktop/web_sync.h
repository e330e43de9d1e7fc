#pragma once
// The web sync command: the action the page sends, the one run slot of the
// process with its progress record, and the run that lists worlds and
// versions, clones, shows the status, unlinks, pulls and pushes.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "corvalen/authoring/error.h"
#include "corvalen/authoring/sync_progress.h"
#include "corvalen/desktop/activity.h"
#include "corvalen/desktop/desktop_state.h"
#include "corvalen/desktop/shell/dialogs.h"
#include "corvalen/desktop/web_account.h"
#include "corvalen/protocol/json.h"

namespace corvalen::desktop {

namespace web_sync {

struct Worlds {};
struct Versions {
    std::string world_id;
};
struct Clone {
    std::string world_id;
    std::optional<std::string> version_id;
};
struct Status {};
struct Unlink {};
struct Pull {
    std::optional<std::string> version_id;
};
struct Push {
    std::optional<std::string> version_id;
    std::optional<std::string> world_id;
    bool create = false;
    std::optional<std::string> expected_latest_version_id;
};
using Action = std::variant<Worlds, Versions, Clone, Status, Unlink, Pull, Push>;

// Internally tagged on "type"; struct variants refuse unknown, missing,
// mistyped and repeated members (`repeated_members`: the names its text
// gave more than once), and a repeated "type" is refused for every
// variant. None when it is not an action.
std::optional<Action> read_action(const Json& value, std::span<const std::string> repeated_members = {});

}  // namespace web_sync

inline constexpr std::string_view kBadSyncAction = "Web連携の操作を確認してください。";

// The run slot: at most one run that changes files or the web world.
struct ActiveShared {
    std::mutex mutex;
    std::shared_ptr<authoring::SyncProgress> slot;
};
struct Active {
    std::shared_ptr<ActiveShared> shared = std::make_shared<ActiveShared>();
};

// Empties the slot when dropped, on every path out of a run.
class SyncRunGuard {
public:
    explicit SyncRunGuard(std::shared_ptr<ActiveShared> active) : active_(std::move(active)) {}
    SyncRunGuard(SyncRunGuard&& other) noexcept : active_(std::move(other.active_)) {}
    SyncRunGuard& operator=(SyncRunGuard&&) = delete;
    SyncRunGuard(const SyncRunGuard&) = delete;
    ~SyncRunGuard();

private:
    std::shared_ptr<ActiveShared> active_;
};

std::expected<SyncRunGuard, std::string> begin_sync_run(const Active& active,
                                                        std::shared_ptr<authoring::SyncProgress> progress);
// The progress record of the run in the slot as JSON text, its members in
// their declared order {"message","bytes","total","cancellable"}; "null"
// when no run holds the slot.
std::string write_sync_progress(const Active& active);
// Asks the run in the slot to stop while it may still be cancelled.
void cancel_active_sync(const Active& active);

// "cancelled: {}", "login_required: Web版にログインしてください。",
// "account_mismatch: {}", or the message alone.
std::string format_sync_error(const authoring::Error& error);

// Everything a run owns; the guards are released before it returns.
struct WebSyncInput {
    std::optional<std::string> project_id;
    web_sync::Action action;
    std::optional<ActivityGuard> activity;
    DesktopState desktop;
    WebAccount account;
    std::shared_ptr<authoring::SyncProgress> progress;
    std::optional<SyncRunGuard> run;
    shell::DialogFacility* dialogs = nullptr;
};

std::expected<Json, std::string> run_web_sync(WebSyncInput input);

// The body of `desktop_web_sync`. `repeated_members` names the members of
// `action` that its text gave more than once (the parsed value kept the
// last of each).
std::expected<Json, std::string> web_sync_command(std::string_view window_label, Json action,
                                                  const DesktopState& desktop, const WebAccount& account,
                                                  const Active& active, shell::DialogFacility* dialogs,
                                                  std::span<const std::string> repeated_members = {});

}  // namespace corvalen::desktop
