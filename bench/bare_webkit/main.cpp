// WebKitGTK's floor the GTK shell is measured against: one web view on one URL in a window
// of the shell's size, and nothing else (default context, no scripts, no bridge). It draws on
// the CPU and keeps the web process sandbox on, as the shell does. It prints the moments of
// its start-up in the shell's log format, for the phase table.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void mark(const char* phase)
{
    GDateTime* now = g_date_time_new_now_utc();
    gchar* stamp = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
    std::fprintf(stderr, "%s.%03dZ DEBUG bare: start-up: %s\n", stamp, g_date_time_get_microsecond(now) / 1000, phase);
    g_free(stamp);
    g_date_time_unref(now);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)view;
    auto* answered = static_cast<gboolean*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        mark("the main window's first load began");
    else if (event == WEBKIT_LOAD_COMMITTED && !*answered) {
        *answered = TRUE;
        mark("the dashboard answered");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [--hidden]\n", argv[0]);
        return 2;
    }
    // Never shown, as the shell hidden in the tray: the page's timers run as a hidden page's.
    const gboolean hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
    gtk_init(nullptr, nullptr);
    mark("GTK ready");
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    mark("profile ready");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    gboolean answered = FALSE;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &answered);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    mark("main window made");
    if (!hidden)
        gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
