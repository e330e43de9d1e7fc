#pragma once
// Pieces of the shell that its sources share; not part of the module's API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/desktop/shell/dialogs.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _GInputStream GInputStream;
typedef struct _WebKitWebView WebKitWebView;

namespace corvalen::desktop::shell::detail {

// Runs `fn` on the GTK main loop (at once when called on it).
void post_to_main(std::function<void()> fn);

// The native dialogs, parented to whatever window `parent` gives when a
// dialog opens.
std::unique_ptr<DialogFacility> make_native_dialogs(std::function<GtkWindow*()> parent);

// With test seams built in and CORVALEN_TEST_DIALOGS or
// CORVALEN_TEST_DIALOG_LOG set: dialogs answered from a script and logged.
// Nothing otherwise.
std::unique_ptr<DialogFacility> make_scripted_dialogs_from_environment();

// The largest IPC body read: above the largest raw upload (96 MiB) and the
// largest JSON file a page may hand over to be saved (272 MiB); the page is
// our own, so this only stops a runaway page from exhausting memory.
inline constexpr std::size_t kMaxIpcBodyBytes = 384u * 1024 * 1024;
inline constexpr std::string_view kIpcBodyTooLarge = "IPC の本文が大きすぎます。";

// The whole body of a request; nothing when it is longer than `limit`.
std::optional<std::vector<std::uint8_t>> read_body(GInputStream* stream, std::size_t limit);

// Whether an IPC request acts for the window that made it: its view shows
// one of the shell's pages and the request carries that page's origin. A
// frame inside the page with an origin of its own (a sandboxed frame, a
// data: document: "null") or a request without an Origin is refused like
// a view of a foreign page.
bool ipc_request_from_own_page(const SchemeRequest& request);

// Percent-decodes once: "%" and two hex digits become that byte, any other
// "%" stays, and so does "+".
std::string percent_decode(std::string_view text);

// --- a page that ends or stops answering ----------------------------------

// What befell a window's page, as the window tells the author.
enum class PageTrouble { Crashed, OutOfMemory, Unresponsive };

// The window's text for `trouble`, and the one button's label.
std::string_view page_trouble_text(PageTrouble trouble);
inline constexpr std::string_view kReloadPageLabel = "再読み込み";

// The view's page in a box that also holds the (hidden) bar telling that
// the page ended or stopped answering; the box is what the window shows.
// With PageEnd::EndProgram the program ends with status 1 instead.
GtkWidget* watch_page(WebKitWebView* view, PageEnd end);

}  // namespace corvalen::desktop::shell::detail
