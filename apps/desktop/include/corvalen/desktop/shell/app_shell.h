#pragma once
// The application shell: GTK windows holding WebKit views that show the
// embedded front end under `corvalen://localhost/`, the IPC channel
// `ipc://localhost/<command>` behind `window.__CORVALEN_IPC__`, extra custom
// schemes answered on worker threads, managed states and native dialogs.
//
// Threads: the GTK main thread only touches widgets and WebKit objects. A
// scheme request is kept (a reference on it) and finished on the main loop
// once its worker has the answer; IPC task commands and scheme bodies run
// on the worker pool; dialogs asked by a worker run on the main loop while
// the worker waits.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvalen/desktop/shell/dialogs.h"
#include "corvalen/desktop/shell/embedded_assets.h"
#include "corvalen/desktop/shell/ipc.h"
#include "corvalen/desktop/shell/managed_state.h"

namespace corvalen::desktop::shell {

// The origin of the shell's own pages.
inline constexpr std::string_view kPageOrigin = "corvalen://localhost";

// What a window does when the process drawing its page ends or stops
// answering: the editor tells the author and offers to load the page again
// (everything the author committed lives on the native side); a window
// that runs one job for another process ends the program with a failure.
enum class PageEnd { OfferReload, EndProgram };

struct WindowSpec {
    std::string label;
    std::string page;  // path and query under the page origin, without the leading "/"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    PageEnd page_end = PageEnd::OfferReload;
};

// A request to one of the application's own custom schemes, as its worker
// sees it.
struct SchemeRequest {
    std::string method;
    std::string uri;
    std::string path;  // still percent-encoded, "/" when the URI has none
    std::map<std::string, std::string, std::less<>> headers;  // lower-case names
    // The view that asked shows one of the shell's own pages.
    bool from_own_page = false;
};

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order; content-type among them
    std::vector<std::uint8_t> body;
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;

struct ShellConfig {
    std::string identifier;
    std::string content_security_policy;
    const EmbeddedAssetSet* assets = nullptr;
    std::vector<WindowSpec> windows;
    PermissionTable permissions;
    std::span<const CommandSpec> commands;
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    ManagedStates states;
    // Whether native dialogs exist in this application.
    bool dialogs = true;
};

// Runs once after GTK is up and before any window exists; may add managed
// states and windows. An error aborts the start.
using SetupHook = std::function<std::expected<void, std::string>(ManagedStates& states, std::vector<WindowSpec>& windows)>;

// The description of a start without a display to connect to.
inline constexpr std::string_view kNoDisplayText = "画面に接続できません。";

// Builds the application, runs the setup hook and the event loop until the
// last window closes. Gives the exit status (0 normally, or the one asked
// for through request_shell_exit), or, when the application cannot be
// built or the hook fails, the description of that failure alone: each
// mode reports a failed start in its own words and with its own status.
std::expected<int, std::string> run_shell(ShellConfig config, const SetupHook& setup);

// Asks the running shell to end its event loop; run_shell then gives
// `status`. Callable from any thread (the first request wins); without a
// running shell the request waits for the next one to start its loop.
void request_shell_exit(int status);

// A warning box with one OK button, for the start-up before any shell
// exists; returns when it is closed (at once when no display is there).
void show_startup_warning(const std::string& title, const std::string& text);

}  // namespace corvalen::desktop::shell
