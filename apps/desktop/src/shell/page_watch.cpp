// What a window does when the web process that draws its page crashes, runs
// out of memory or stops answering. The page holds nothing the author would
// lose: every edit it made was committed by the native side before it was
// shown, and a page loaded again opens the project and draft it showed. So
// the window says what happened above the page and offers to load it again;
// a page that answers again on its own takes the bar away.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "corvalen/desktop/shell/app_shell.h"
#include "corvalen/protocol/json.h"
#include "shell_internal.h"

namespace corvalen::desktop::shell::detail {
namespace {

struct TroubleRow {
    PageTrouble trouble;
    std::string_view name;  // in the test log
    std::string_view text;
};

constexpr TroubleRow kTroubles[] = {
    {PageTrouble::Crashed, "crashed",
     "画面の処理が予期せず終了しました。確定した編集はすべてプロジェクトに保存されています。"
     "再読み込みすると、開いていたプロジェクトに戻ります。"},
    {PageTrouble::OutOfMemory, "out_of_memory",
     "画面の処理がメモリを使い切ったため終了しました。確定した編集はすべてプロジェクトに保存されています。"
     "再読み込みすると、開いていたプロジェクトに戻ります。"},
    {PageTrouble::Unresponsive, "unresponsive",
     "画面が応答していません。しばらく待つか、再読み込みしてください。"
     "確定した編集はすべてプロジェクトに保存されています。"},
};

const TroubleRow& row_of(PageTrouble trouble) {
    for (const auto& row : kTroubles) {
        if (row.trouble == trouble) return row;
    }
    return kTroubles[0];
}

struct PageWatch {
    WebKitWebView* view = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* label = nullptr;
    PageEnd end = PageEnd::OfferReload;
    std::optional<PageTrouble> shown;
};

#ifdef CORVALEN_TEST_SEAMS
// CORVALEN_TEST_PAGE_LOG names a file that gets one JSON line per bar shown
// or taken away and per page loaded; with CORVALEN_TEST_PAGE_RELOAD=1 the
// bar's button is pressed as soon as the bar shows.
void log_page_event(const Json& line) {
    const char* path = std::getenv("CORVALEN_TEST_PAGE_LOG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream out(path, std::ios::app);
    out << to_compact_json(line) << '\n';
}

bool reload_at_once() {
    const char* value = std::getenv("CORVALEN_TEST_PAGE_RELOAD");
    return value != nullptr && std::string_view(value) == "1";
}
#else
void log_page_event(const Json&) {}
bool reload_at_once() { return false; }
#endif

void hide_bar(PageWatch& watch) {
    if (!watch.shown) return;
    watch.shown.reset();
    gtk_widget_hide(watch.bar);
    log_page_event({{"event", "hidden"}});
}

void reload_page(PageWatch& watch) {
    // A process that no longer answers is ended first; the load then starts
    // a new one.
    if (watch.shown == PageTrouble::Unresponsive) webkit_web_view_terminate_web_process(watch.view);
    hide_bar(watch);
    webkit_web_view_reload(watch.view);
}

void show_bar(PageWatch& watch, PageTrouble trouble) {
    if (watch.end == PageEnd::EndProgram) {
        if (trouble != PageTrouble::Unresponsive) request_shell_exit(1);
        return;
    }
    watch.shown = trouble;
    const TroubleRow& row = row_of(trouble);
    gtk_label_set_text(GTK_LABEL(watch.label), std::string(row.text).c_str());
    gtk_widget_show(watch.bar);
    log_page_event({{"event", "shown"}, {"trouble", std::string(row.name)}, {"text", std::string(row.text)}});
    if (reload_at_once()) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) {
                auto* found = g_object_get_data(G_OBJECT(data), "corvalen-page-watch");
                if (found != nullptr) reload_page(*static_cast<PageWatch*>(found));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(watch.view), g_object_unref);
    }
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& watch = *static_cast<PageWatch*>(data);
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        show_bar(watch, PageTrouble::Crashed);
        break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        show_bar(watch, PageTrouble::OutOfMemory);
        break;
    default:
        // Ended by the window itself, on its way to a reload.
        break;
    }
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& watch = *static_cast<PageWatch*>(data);
    // A page that has ended stays ended, whatever its process says.
    if (watch.shown && watch.shown != PageTrouble::Unresponsive) return;
    if (!webkit_web_view_get_is_web_process_responsive(view)) {
        if (!watch.shown) show_bar(watch, PageTrouble::Unresponsive);
    } else {
        hide_bar(watch);
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) log_page_event({{"event", "loaded"}});
}

}  // namespace

std::string_view page_trouble_text(PageTrouble trouble) { return row_of(trouble).text; }

GtkWidget* watch_page(WebKitWebView* view, PageEnd end) {
    auto* watch = new PageWatch{view, gtk_info_bar_new(), gtk_label_new(nullptr), end, std::nullopt};
    gtk_info_bar_set_message_type(GTK_INFO_BAR(watch->bar), GTK_MESSAGE_WARNING);
    gtk_label_set_line_wrap(GTK_LABEL(watch->label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(watch->label), 0.0F);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(watch->bar))), watch->label);
    gtk_info_bar_add_button(GTK_INFO_BAR(watch->bar), std::string(kReloadPageLabel).c_str(), GTK_RESPONSE_ACCEPT);
    // Shown only when there is something to tell, whatever shows the window.
    gtk_widget_show(watch->label);
    gtk_widget_set_no_show_all(watch->bar, TRUE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), watch->bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

    g_signal_connect(watch->bar, "response", G_CALLBACK(+[](GtkInfoBar*, gint response, gpointer data) {
                         if (response == GTK_RESPONSE_ACCEPT) reload_page(*static_cast<PageWatch*>(data));
                     }),
                     watch);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), watch);
    g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
    // The watch lives as long as the view.
    g_object_set_data_full(G_OBJECT(view), "corvalen-page-watch", watch,
                           [](gpointer data) { delete static_cast<PageWatch*>(data); });
    return box;
}

}  // namespace corvalen::desktop::shell::detail
