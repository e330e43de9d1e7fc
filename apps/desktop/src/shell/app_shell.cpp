/*
 * Hosts the application's pages in GTK windows with WebKit views and answers their requests.
 * run_shell sets up dialogs, scripts and schemes, opens the windows and runs the main loop. GTK
 * and WebKit objects belong to the main thread: a scheme handler describes the request there, a
 * WorkerPool worker computes the response, and post_to_main brings it back to finish_request.
 * Workers that need a dialog block in NativeDialogs until the main thread delivers the answer. At
 * shutdown open dialogs are answered as cancelled before the pool is stopped, so that waiting
 * workers can end.
 */
#include "corvalen/desktop/shell/app_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "corvalen/desktop/error_text.h"
#include "corvalen/desktop/shell/worker_pool.h"
#include "shell_internal.h"

namespace corvalen::desktop::shell {

// The page side of the IPC channel. Injected at document start into the
// top frame of the shell's own pages only; it reaches the native side by a
// CORS-simple POST (no preflight) to ipc://localhost/<command>: the JSON
// arguments as the body, or for a raw call the bytes as the body with
// `raw=1` and the headers as JSON in the query. Status 200 resolves with
// the JSON answer, any other status rejects with it.
inline constexpr std::string_view kBridgeScript = R"js((() => {
  if (location.protocol !== "corvalen:" || location.host !== "localhost" || window.top !== window) return;
  const post = (url, body) => fetch(url, { method: "POST", body, headers: { "Content-Type": "text/plain" } })
    .then(async (r) => {
      const text = await r.text();
      let value;
      try { value = JSON.parse(text); } catch (e) { value = text; }
      if (r.status === 200) return value;
      throw value;
    });
  // A function among the arguments is a channel: it stands in the call as
  // {"__CORVALEN_CHANNEL__": id} and receives the messages the native side
  // sends to that id until the call settles.
  const channels = new Map();
  let nextChannel = 1;
  const invoke = (command, args, raw) => {
    const url = "ipc://localhost/" + encodeURIComponent(String(command));
    if (raw !== undefined && raw !== null) {
      const headers = JSON.stringify(raw.headers || {});
      return post(url + "?raw=1&headers=" + encodeURIComponent(headers), raw.bytes);
    }
    const given = args === undefined || args === null ? {} : args;
    if (typeof given !== "object" || Array.isArray(given)) return post(url, JSON.stringify(given));
    const sent = {};
    const opened = [];
    for (const [key, value] of Object.entries(given)) {
      if (typeof value === "function") {
        const id = nextChannel++;
        channels.set(id, value);
        opened.push(id);
        sent[key] = { __CORVALEN_CHANNEL__: id };
      } else {
        sent[key] = value;
      }
    }
    const close = () => { for (const id of opened) channels.delete(id); };
    return post(url, JSON.stringify(sent)).then((v) => { close(); return v; }, (e) => { close(); throw e; });
  };
  Object.defineProperty(window, "__CORVALEN_IPC__", {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__CORVALEN_IPC_EVENT__", {
    value: (id, message) => { const f = channels.get(id); if (f) f(message); },
    writable: false, configurable: false, enumerable: false,
  });
})();)js";

#ifdef CORVALEN_TEST_SEAMS
// The property cannot be replaced or removed, but the object it holds is an ordinary one, so the
// page can still add its test functions to it. The first line keeps it out of frames and foreign
// pages, as in the bridge.
inline constexpr std::string_view kTestHooksScript = R"js((() => {
  if (location.protocol !== "corvalen:" || location.host !== "localhost" || window.top !== window) return;
  Object.defineProperty(window, "__CORVALEN_TEST_HOOKS__", {
    value: {}, writable: false, configurable: false, enumerable: false,
  });
})();)js";
#endif

namespace detail {

// While the main loop runs, a worker's function is queued and this returns at once; called on the
// loop's own thread, the function runs before this returns. The function lives on the heap because
// the C callback takes a bare pointer, and the destroy callback deletes it after the run.
void post_to_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A missing stream is an empty body, not a failure. Nothing is returned only when the body exceeds
// the limit; one of exactly limit bytes is accepted.
std::optional<std::vector<std::uint8_t>> read_body(GInputStream* stream, std::size_t limit) {
    std::vector<std::uint8_t> out;
    if (stream == nullptr) return out;
    std::vector<std::uint8_t> buffer(1 << 20);
    while (true) {
        const gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr);
        if (n <= 0) break;
        // Tested before the bytes are appended, so out never grows past the limit however long the
        // stream is.
        if (out.size() + std::size_t(n) > limit) return std::nullopt;
        out.insert(out.end(), buffer.data(), buffer.data() + n);
    }
    return out;
}

// Both signs are required: the view must be showing one of the shell's own pages, and the Origin
// header must name that page's origin. A request without an Origin header fails. The lookup relies
// on describe_request having put header names in lower case.
bool ipc_request_from_own_page(const SchemeRequest& request) {
    const auto origin = request.headers.find("origin");
    return request.from_own_page && origin != request.headers.end() && origin->second == kPageOrigin;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape is decoded only when two hex digits follow. "%2F" gives 2 * 16 + 15 = 47, a
        // slash, while "%2" at the end and "%zz" stay as written. A plus sign is kept and does not
        // become a space.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

namespace {

// --- native dialogs ---------------------------------------------------------

struct PendingDialog {
    // The GTK response and cancel_open_dialogs may both try to answer, from different threads, so
    // the flag and the promise are guarded together.
    std::mutex mutex;
    bool answered = false;
    std::promise<DialogAnswer> promise;

    void answer(DialogAnswer value) {
        std::lock_guard lock(mutex);
        // The first answer counts. Setting a promise a second time would throw, so a later answer
        // is dropped.
        if (answered) return;
        answered = true;
        promise.set_value(std::move(value));
    }
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Extensions are given without the dot: "zip" becomes "*.zip".
            const std::string pattern = "*." + ext;
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void run_warning_box(GtkWindow* parent, const std::string& title, const std::string& text) {
    // The text is passed as an argument to "%s", so a percent sign in a path or message is shown
    // as it is and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                            text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

class NativeDialogs final : public DialogFacility {
public:
    explicit NativeDialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    // Blocks the calling worker until the dialog is answered. It must not be called on the GTK
    // thread, which would then wait for a response that only it can deliver. The result is a path,
    // an empty optional for a cancelled dialog, or an error text.
    DialogAnswer ask(const DialogRequest& request) override {
        auto pending = std::make_shared<PendingDialog>();
        auto future = pending->promise.get_future();
        {
            std::lock_guard lock(mutex_);
            // Checking closing_ and joining open_ under one lock leaves no gap: a request either
            // is in the list when cancel_open_dialogs walks it, or sees closing_ and returns as
            // cancelled.
            if (closing_) return std::optional<std::filesystem::path>();
            open_.push_back(pending);
        }
        post_to_main([this, request, pending] { open(request, pending); });
        DialogAnswer answer = future.get();
        std::lock_guard lock(mutex_);
        std::erase(open_, pending);
        return answer;
    }

    void warn(const std::string& title, const std::string& text) override {
        // On the main thread the box runs directly, because waiting there for a posted function
        // would block the loop that has to run it.
        if (g_main_context_is_owner(g_main_context_default())) {
            run_warning_box(parent_(), title, text);
            return;
        }
        std::promise<void> closed;
        auto future = closed.get_future();
        // Capturing by reference works because this call does not return before closed is set, so
        // title, text and the promise outlive the posted function.
        post_to_main([&] {
            run_warning_box(parent_(), title, text);
            closed.set_value();
        });
        future.get();
    }

    void cancel_open_dialogs() override {
        std::lock_guard lock(mutex_);
        // Stays set, so that a dialog asked for after this point is answered as cancelled without
        // being shown.
        closing_ = true;
        for (auto& pending : open_) pending->answer(std::optional<std::filesystem::path>());
    }

private:
    void open(const DialogRequest& request, std::shared_ptr<PendingDialog> pending) {
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        const char* accept = "開く";
        if (request.kind == DialogKind::SaveFile) {
            action = GTK_FILE_CHOOSER_ACTION_SAVE;
            accept = "保存";
        } else if (request.kind == DialogKind::PickFolder) {
            action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
            accept = "選択";
        }
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(request.title.c_str(), parent_(), action, accept, "キャンセル");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        if (request.kind == DialogKind::SaveFile) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (request.proposed_name) gtk_file_chooser_set_current_name(chooser, request.proposed_name->c_str());
        }
        add_filters(chooser, request.filters);
        // The signal's user data is a bare pointer, so the shared pointer itself goes on the heap.
        // That keeps the pending answer alive for the response even if the waiting ask has already
        // been cancelled and returned.
        auto* holder = new std::shared_ptr<PendingDialog>(std::move(pending));
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                auto& p = *static_cast<std::shared_ptr<PendingDialog>*>(data);
                // Any response other than accept, closing the dialog included, leaves this as an
                // empty path, which means cancelled.
                DialogAnswer answer = std::optional<std::filesystem::path>();
                if (response == GTK_RESPONSE_ACCEPT) {
                    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
                    if (path != nullptr) {
                        answer = std::optional<std::filesystem::path>(path);
                    } else {
                        // Accepted, but the choice has no local path. That is an error and not a
                        // cancellation, so the user learns why nothing happened.
                        answer = std::unexpected(std::string(kDialogNotLocalPath));
                    }
                    g_free(path);
                    if (file != nullptr) g_object_unref(file);
                }
                p->answer(std::move(answer));
                // Releases the reference that creating the dialog gave us. The closure's destroy
                // callback then frees the holder, so p must not be used after this.
                g_object_unref(d);
            }),
            holder, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingDialog>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    std::function<GtkWindow*()> parent_;
    std::mutex mutex_;
    bool closing_ = false;
    std::vector<std::shared_ptr<PendingDialog>> open_;
};

}  // namespace

std::unique_ptr<DialogFacility> make_native_dialogs(std::function<GtkWindow*()> parent) {
    return std::make_unique<NativeDialogs>(std::move(parent));
}

}  // namespace detail

namespace {

using detail::post_to_main;

// Only the exact value "1" turns automation on, and a build without the test seams never does.
bool automation_requested() {
#ifdef CORVALEN_TEST_SEAMS
    const char* value = std::getenv("CORVALEN_AUTOMATION");
    return value != nullptr && std::string_view(value) == "1";
#else
    return false;
#endif
}

bool is_own_page_uri(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    // The slash after the origin matters: without it, an address whose host merely begins with the
    // same letters would pass as our own.
    return u.starts_with(std::string(kPageOrigin) + "/");
}

// The path of a URI of the form scheme://host/path?query#fragment, still
// encoded; "/" when there is none.
std::string uri_path(std::string_view uri, std::string* query = nullptr) {
    const auto scheme_end = uri.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
    const auto fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto slash = rest.find('/');
    const auto question = rest.find('?');
    std::string_view path = "/";
    // A slash after the question mark belongs to the query: "localhost?next=/a" has the path "/".
    // The result therefore begins with a slash in every case, which on_ipc_request relies on.
    if (slash != std::string_view::npos && (question == std::string_view::npos || slash < question)) {
        path = rest.substr(slash, question == std::string_view::npos ? std::string_view::npos : question - slash);
    }
    if (query != nullptr && question != std::string_view::npos) *query = std::string(rest.substr(question + 1));
    return std::string(path);
}

// Empty when there is no "://", so comparisons with a host name fail for such text. A port stays
// part of the result.
std::string uri_host(std::string_view uri) {
    const auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = uri.substr(scheme_end + 3);
    const auto end = rest.find_first_of("/?#");
    return std::string(rest.substr(0, end));
}

// The IPC worker is already off the GTK thread: a task command runs on it.
struct RunHere final : TaskRunner {
    void spawn(std::function<void()> task) override { task(); }
};

struct Shell;

struct ViewInfo {
    std::string label;
};

struct Shell {
    ShellConfig config;
    // Workers hold plain pointers to this Shell, so it may be destroyed only after the pool has
    // shut down.
    WorkerPool pool;
    std::unique_ptr<DialogFacility> dialogs;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The views whose windows still exist, with their labels. Read and changed on the main thread
    // only, which is why it has no lock.
    std::map<WebKitWebView*, ViewInfo> views;
    // The first window opened, used as the parent of dialogs; null before that and after it is
    // destroyed.
    GtkWindow* main_window = nullptr;
    WebKitWebView* automation_view = nullptr;  // handed to the driver once
    int open_windows = 0;
    // Each pair is allocated on its own because WebKit keeps its address as the callback's data.
    // Growth of the vector moves the pointers but not the pairs.
    std::vector<std::unique_ptr<std::pair<Shell*, SchemeHandler>>> handlers;
};

// --- answering scheme requests ------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The body is handed over without copying: the bytes object points into this vector and
    // deletes it when its last user lets go.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        // The content type is also set on the response itself, besides being sent as a header. The
        // comparison ignores case because handlers write the name both ways.
        if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // This takes over the headers object, so it is not released below as the others are.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    // Gives back the reference the handler took before going to a worker. Each handled request
    // must therefore come through here exactly once.
    g_object_unref(request);
}

// Copies out what the workers need, so that they do not touch WebKit objects. It must run on the
// main thread, since it asks the view for its current address.
SchemeRequest describe_request(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method != nullptr ? method : "GET";
    out.uri = webkit_uri_scheme_request_get_uri(request);
    out.path = uri_path(out.uri);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                auto& map = *static_cast<std::map<std::string, std::string, std::less<>>*>(data);
                std::string key = name;
                for (auto& c : key) c = char(g_ascii_tolower(c));
                // Names are stored in lower case so that lookups need just one spelling. When a
                // header is repeated, emplace keeps the first value.
                map.emplace(std::move(key), value);
            },
            &out.headers);
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    out.from_own_page = view != nullptr && is_own_page_uri(webkit_web_view_get_uri(view));
    return out;
}

SchemeResponse page_response(const ShellConfig& config, const SchemeRequest& request) {
    SchemeResponse r;
    const std::string path = detail::percent_decode(request.path);
    std::optional<std::vector<std::uint8_t>> content;
    // Another host or method is not looked up at all and gets the same 404 as a missing asset.
    if (uri_host(request.uri) == "localhost" && (request.method == "GET" || request.method == "HEAD")) {
        content = config.assets->get(path);
    }
    // Added before the branch, so the 404 answer carries the same policy as a page.
    r.headers.emplace_back("Content-Security-Policy", config.content_security_policy);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!content) {
        r.status = 404;
        r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        return r;
    }
    r.headers.emplace_back("Content-Type", std::string(content_type_for_path(path)));
    // A HEAD request gets the status and headers of the GET, with an empty body.
    if (request.method == "GET") r.body = std::move(*content);
    return r;
}

// --- the three kinds of scheme ----------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    SchemeRequest described = describe_request(request);
    // WebKit's own reference may be gone once this callback returns, so the request is held until
    // finish_request has answered it.
    g_object_ref(request);
    shell->pool.spawn([shell, request, described = std::move(described)] {
        SchemeResponse response = page_response(shell->config, described);
        post_to_main([request, response = std::move(response)]() mutable {
            finish_request(request, std::move(response));
        });
    });
}

SchemeResponse ipc_response(int status, const IpcAnswer& answer) {
    SchemeResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    // The page and the ipc scheme are different origins, so without this header fetch would keep
    // the answer from the bridge script.
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kPageOrigin));
    r.headers.emplace_back("Cache-Control", "no-store");
    const std::string text = answer.json_text();
    r.body.assign(text.begin(), text.end());
    return r;
}

SchemeResponse ipc_response(int status, const Json& value) { return ipc_response(status, IpcAnswer::resolve(value)); }

// Takes the first pair with this key and decodes only its value: in "raw=1&headers=%7B%7D" the key
// "headers" gives "{}". A missing key, a key without "=" and an empty value all give an empty
// string.
std::string query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : detail::percent_decode(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

// Messages of a call's channels go to the view that made the call, on the
// main loop and in the order they were sent; a view that is gone drops them.
class ViewEvents final : public EventSink {
public:
    ViewEvents(Shell* shell, WebKitWebView* view) : shell_(shell), view_(view) {}
    bool send(std::uint64_t channel, std::string json_text) override {
        post_to_main([shell = shell_, view = view_, channel, json_text = std::move(json_text)] {
            // Checked on the main thread when the message is delivered, not when it is sent,
            // because the window may be destroyed in between. Until then the view pointer serves
            // only as a key.
            if (!shell->views.contains(view)) return;
            // json_text is placed in the script as an expression and not as a quoted string, so it
            // has to be well-formed JSON.
            const std::string script =
                "window.__CORVALEN_IPC_EVENT__(" + std::to_string(channel) + "," + json_text + ");";
            webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
        // True means the message was queued. Whether the view still exists is known only later, on
        // the main loop.
        return true;
    }

private:
    Shell* shell_;
    WebKitWebView* view_;
};

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const SchemeRequest described = describe_request(request);
    g_object_ref(request);
    // A preflight is answered on the spot, with no worker and no command. The common response
    // supplies the origin header, and its JSON body is cleared because a 204 carries none.
    if (described.method == "OPTIONS") {
        SchemeResponse r = ipc_response(204, nullptr);
        r.body.clear();
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        r.headers.emplace_back("Access-Control-Allow-Headers", "content-type");
        finish_request(request, std::move(r));
        return;
    }
    std::string query;
    uri_path(described.uri, &query);
    IpcCall call;
    // The path begins with a slash, so substr(1) is in range even when no command is given; the
    // name is then empty. Decoding undoes the bridge's encodeURIComponent.
    call.command = detail::percent_decode(described.path.substr(1));
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // The label comes from the shell's own map, not from anything the page sends. If one of the
    // three conditions fails, the call goes on without a label or an event sink.
    if (const auto it = shell->views.find(view); it != shell->views.end() &&
                                                 detail::ipc_request_from_own_page(described) &&
                                                 uri_host(described.uri) == "localhost") {
        call.window_label = it->second.label;
        call.events = std::make_shared<ViewEvents>(shell, view);
    }
    if (described.method != "POST") {
        finish_request(request, ipc_response(400, "IPC は POST で呼び出してください。"));
        return;
    }
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    // The body is read here, before the worker starts, because the stream comes from WebKit; the
    // limit bounds what one call can make the process hold.
    auto read = detail::read_body(stream, detail::kMaxIpcBodyBytes);
    if (stream != nullptr) g_object_unref(stream);
    if (!read) {
        finish_request(request, ipc_response(400, std::string(detail::kIpcBodyTooLarge)));
        return;
    }
    std::vector<std::uint8_t> body = std::move(*read);
    // Parsing, the command and writing its answer all happen on one worker:
    // the GTK thread only hands the request over and finishes it.
    shell->pool.spawn([shell, request, query = std::move(query), body = std::move(body),
                       call = std::move(call)]() mutable {
        // Every way out of this worker answers through finish, which moves the work on WebKit
        // objects to the main thread.
        auto finish = [request](SchemeResponse response) {
            post_to_main([request, response = std::move(response)]() mutable {
                finish_request(request, std::move(response));
            });
        };
        if (query_value(query, "raw") == "1") {
            RawRequest raw;
            raw.bytes = std::move(body);
            auto headers = parse_json_value(query_value(query, "headers"));
            // Headers that do not parse, or are no object, leave the raw call without headers
            // instead of failing it, and values that are not strings are skipped. Names go to
            // lower case; if two then coincide, the later one wins.
            if (headers && headers->is_object()) {
                for (const auto& [name, value] : headers->items()) {
                    if (!value.is_string()) continue;
                    std::string key = name;
                    for (auto& c : key) c = char(g_ascii_tolower(c));
                    raw.headers[key] = value.get<std::string>();
                }
            }
            call.raw = std::move(raw);
        } else {
            // The view points into body, so the parsing has to be over before the bytes are wiped
            // below.
            auto read = read_call_arguments(
                call, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
            // The text may hold a password (the account window's login).
            if (!body.empty()) ::explicit_bzero(body.data(), body.size());
            body = {};
            if (!read) {
                finish(ipc_response(400, json_error_author_text(read.error())));
                return;
            }
        }
        // 200 makes the bridge resolve the page's promise and 400 makes it reject; the same JSON
        // text is the value in both cases.
        Responder responder([finish](IpcAnswer answer) { finish(ipc_response(answer.ok ? 200 : 400, answer)); });
        const CommandContext context{&shell->config.states, shell->dialogs.get()};
        // RunHere finishes a task before spawn returns, so a command started this way still finds
        // context, a local of this function, alive.
        RunHere here;
        dispatch_ipc(shell->config.commands, shell->config.permissions, context, std::move(call), std::move(responder),
                     here);
    });
}

#ifdef CORVALEN_TEST_SEAMS
// The benchmarks' floor of a custom-scheme read: with CORVALEN_SCHEME_FLOOR_FILE
// naming a file, a GET of any path on the host "scheme-floor" of any custom
// scheme answers that file's bytes, read into memory once at start, on the
// spot (no worker, no copy). What is left is the webview's own reading of
// the stream, which a real handler cannot avoid either.
constexpr std::string_view kFloorHost = "scheme-floor";

GBytes* floor_bytes() {
    // Initialised once, on the first call, and kept for the life of the process. Without the
    // variable, or when the file cannot be read, it stays null and requests go to their normal
    // handlers.
    static GBytes* const bytes = []() -> GBytes* {
        const char* path = std::getenv("CORVALEN_SCHEME_FLOOR_FILE");
        if (path == nullptr || *path == '\0') return nullptr;
        gchar* contents = nullptr;
        gsize size = 0;
        if (!g_file_get_contents(path, &contents, &size, nullptr)) return nullptr;
        return g_bytes_new_take(contents, size);
    }();
    return bytes;
}

// Returns false when the request is not for the floor host, and on_custom_request then goes on as
// usual. The answer is complete before this returns, so no extra reference to the request is
// taken.
bool answer_from_floor(WebKitURISchemeRequest* request) {
    GBytes* bytes = floor_bytes();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (bytes == nullptr || uri == nullptr || uri_host(uri) != kFloorHost) return false;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    return true;
}
#endif

void on_custom_request(WebKitURISchemeRequest* request, gpointer data) {
#ifdef CORVALEN_TEST_SEAMS
    if (answer_from_floor(request)) return;
#endif
    auto* entry = static_cast<std::pair<Shell*, SchemeHandler>*>(data);
    SchemeRequest described = describe_request(request);
    g_object_ref(request);
    entry->first->pool.spawn([entry, request, described = std::move(described)] {
        SchemeResponse response;
        // A handler that throws still has to produce an answer, or the page's request would stay
        // open and its reference would never be released. The page sees an empty 404.
        try {
            response = entry->second(described);
        } catch (...) {
            response = SchemeResponse{404, {{"content-type", "application/octet-stream"}}, {}};
        }
        post_to_main([request, response = std::move(response)]() mutable {
            finish_request(request, std::move(response));
        });
    });
}

// --- windows ----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // TRUE tells WebKit that the decision has been made here; FALSE at the end leaves it to the
    // default handling. Links that would open a new window are dropped.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        // The views show the application's own pages only: a navigation that would lead elsewhere
        // is ignored, and the current page stays.
        if (!is_own_page_uri(webkit_uri_request_get_uri(req))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A null answer refuses the new view, so window.open in a page gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void open_window(Shell& shell, const WindowSpec& spec, bool automation) {
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                                       "user-content-manager", shell.content,
                                                       "is-controlled-by-automation", automation ? TRUE : FALSE,
                                                       nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Registered before the page is loaded at the end, so that the page's first IPC call already
    // finds its label.
    shell.views[view] = ViewInfo{spec.label};
    if (automation && shell.automation_view == nullptr) shell.automation_view = view;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    // One positive value is enough to set the limits; the other is then passed as it is given.
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = spec.min_width;
        hints.min_height = spec.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), detail::watch_page(view, spec.page_end));
    // The first window becomes the parent for dialogs, so the order of the window list matters.
    if (shell.main_window == nullptr) shell.main_window = GTK_WINDOW(window);
    ++shell.open_windows;

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    // A page (or the automation driver) closing the view closes its window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                         // For a widget that is in no window this returns the widget itself, hence
                         // the type test before anything is destroyed.
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                         if (GTK_IS_WINDOW(top)) gtk_widget_destroy(top);
                     }),
                     nullptr);
    struct Closing {
        Shell* shell;
        WebKitWebView* view;
    };
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
            auto* c = static_cast<Closing*>(data);
            // From here on ViewEvents drops messages for this view, and IPC requests from it get
            // no label.
            c->shell->views.erase(c->view);
            if (c->shell->main_window == GTK_WINDOW(w)) c->shell->main_window = nullptr;
            // The count covers every window, so closing the main one does not end the program
            // while another is open.
            if (--c->shell->open_windows == 0) gtk_main_quit();
        }),
        new Closing{&shell, view}, [](gpointer data, GClosure*) { delete static_cast<Closing*>(data); },
        GConnectFlags(0));

    const std::string uri = std::string(kPageOrigin) + "/" + spec.page;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show_all(window);
}

#ifdef CORVALEN_TEST_SEAMS
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvalen-desktop");
    webkit_application_info_set_version(info, 0, 1, 31);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver gets the application's own main view (created under
    // automation), not an empty one: tests drive the real page.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                         auto* s = static_cast<Shell*>(d);
                         // Handed out once: the field is cleared, so a second request for a view
                         // in the session gets null.
                         WebKitWebView* view = s->automation_view;
                         s->automation_view = nullptr;
                         return view;
                     }),
                     shell);
    g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { gtk_main_quit(); }),
                     nullptr);
}
#endif

void register_schemes(Shell& shell) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.context);
    // Marked secure so that the pages count as a secure context, and CORS-enabled so that fetch
    // from the page's origin may reach the scheme at all.
    auto secure = [&](const char* scheme) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    };
    webkit_web_context_register_uri_scheme(shell.context, "corvalen", on_page_request, &shell, nullptr);
    secure("corvalen");
    webkit_web_context_register_uri_scheme(shell.context, "ipc", on_ipc_request, &shell, nullptr);
    secure("ipc");
    for (const auto& [name, handler] : shell.config.schemes) {
        // The pair carries the shell along with the handler, because WebKit passes a callback just
        // one data pointer.
        shell.handlers.push_back(std::make_unique<std::pair<Shell*, SchemeHandler>>(&shell, handler));
        webkit_web_context_register_uri_scheme(shell.context, name.c_str(), on_custom_request,
                                               shell.handlers.back().get(), nullptr);
        secure(name.c_str());
    }
}

}  // namespace

namespace {

// An exit asked for by the application (capture mode ends itself this way),
// as opposed to the last window closing.
std::atomic<int> g_requested_exit{-1};

}  // namespace

void request_shell_exit(int status) {
    // The first request wins: after 3, a later 0 changes nothing. The value -1 stands for no
    // request.
    int none = -1;
    if (!g_requested_exit.compare_exchange_strong(none, status)) return;
    detail::post_to_main([] { gtk_main_quit(); });
}

std::expected<int, std::string> run_shell(ShellConfig config, const SetupHook& setup) {
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    if (!gtk_init_check(nullptr, nullptr)) return fail(std::string(kNoDisplayText));
    g_set_prgname(config.identifier.c_str());

    auto shell = std::make_unique<Shell>();
    shell->config = std::move(config);
    if (shell->config.dialogs) {
        // Scripted dialogs from the environment take precedence; native ones are made when there
        // are none.
        shell->dialogs = detail::make_scripted_dialogs_from_environment();
        if (!shell->dialogs) {
            Shell* raw = shell.get();
            // The window is looked up when a dialog opens, since none exists yet at this point.
            shell->dialogs = detail::make_native_dialogs([raw] { return raw->main_window; });
        }
    }
    std::vector<WindowSpec> windows = shell->config.windows;
    // Runs before any view exists, so a failed setup ends the start without a window having
    // appeared. The list it gets is a copy, separate from the one in config.
    if (auto done = setup(shell->config.states, windows); !done) return fail(done.error());

    const bool automation = automation_requested();
    shell->context = webkit_web_context_new();
    shell->content = webkit_user_content_manager_new();
    // The content manager is shared by all windows, so adding the script once covers them. It must
    // be in place before the first page loads, because it is injected at document start.
    WebKitUserScript* bridge = webkit_user_script_new(std::string(kBridgeScript).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(shell->content, bridge);
    webkit_user_script_unref(bridge);
#ifdef CORVALEN_TEST_SEAMS
    // Under automation the page finds an object to hang what tests and
    // benchmarks call directly on (the asset loaders' fetch); without it
    // the page adds nothing.
    if (automation) {
        WebKitUserScript* hooks = webkit_user_script_new(std::string(kTestHooksScript).c_str(),
                                                         WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(shell->content, hooks);
        webkit_user_script_unref(hooks);
    }
#endif
    // The schemes must be known before open_window loads its first address, which uses one of
    // them.
    register_schemes(*shell);
#ifdef CORVALEN_TEST_SEAMS
    if (automation) {
        webkit_web_context_set_automation_allowed(shell->context, TRUE);
        g_signal_connect(shell->context, "automation-started", G_CALLBACK(on_automation_started), shell.get());
    }
#endif
    // Only the first window is opened under automation; the driver is given that one.
    for (std::size_t i = 0; i < windows.size(); ++i) open_window(*shell, windows[i], automation && i == 0);
    // The loop is skipped when there are no windows, since nothing would end it, and when an exit
    // was already asked for during the setup.
    if (shell->open_windows > 0 && g_requested_exit.load() < 0) gtk_main();
    // Has to come before the shutdown: a worker waiting in ask wakes with a cancelled answer and
    // can finish within the time allowed.
    if (shell->dialogs) shell->dialogs->cancel_open_dialogs();

    // Running commands get a moment to finish their answer; a worker still
    // waiting (on a dialog that is gone) must not keep the process alive.
    const int requested = g_requested_exit.load();
    const int status = requested < 0 ? 0 : requested;
    if (!shell->pool.shutdown(std::chrono::seconds(5))) {
        // _Exit need not flush open streams, so that is done first. It also skips the destructors,
        // which would otherwise destroy the Shell under a worker that is still using it.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

void show_startup_warning(const std::string& title, const std::string& text) {
    if (auto scripted = detail::make_scripted_dialogs_from_environment()) {
        scripted->warn(title, text);
        return;
    }
    // Without a display the warning is not shown, and the caller simply goes on.
    if (!gtk_init_check(nullptr, nullptr)) return;
    detail::run_warning_box(nullptr, title, text);
}

}  // namespace corvalen::desktop::shell
