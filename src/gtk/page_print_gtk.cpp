/*
 * Prints a WebKit view, either through GTK's print dialog or straight into a PDF file. Both ways
 * end in `run`, which holds the operation and a heap-allocated Printing until the engine reports
 * the end. A failed print emits "failed" and then "finished", so the first handler just stores the
 * text and the second one calls `done`. The dialog keeps its own state in a DialogChoice freed
 * with the signal connection, while the settings last picked hang on the view itself.
 */
#include "gtk/page_print_gtk.h"

#include "gtk/glib_ptr.h"

#include <gtk/gtkunixprint.h>

#include <memory>
#include <utility>

namespace quillmere::platform {
namespace {

constexpr const char* kSettingsKey = "quillmere-print-settings";
constexpr const char* kPageSetupKey = "quillmere-page-setup";

struct Printing {
    PrintDone done;
    std::optional<std::string> error;
};

void on_failed(WebKitPrintOperation*, GError* error, gpointer data)
{
    static_cast<Printing*>(data)->error = error_text(error);
}

void on_finished(WebKitPrintOperation* operation, gpointer data)
{
    auto& printing = *static_cast<Printing*>(data);
    // Both are taken out before the handlers go, since disconnecting gives up the closure whose
    // notifier deletes `printing`.
    auto done = std::exchange(printing.done, nullptr);
    auto error = printing.error;
    // The operation goes once its own signal has returned.
    g_signal_handlers_disconnect_by_data(operation, data);
    g_idle_add(
        [](gpointer operation) {
            g_object_unref(operation);
            // Once is enough: a second run would drop a reference that is no longer held.
            return G_SOURCE_REMOVE;
        },
        operation);
    if (done)
        done(std::move(error));
}

// Runs `operation` (its reference taken over) and reports its end to `done` once.
void run(WebKitPrintOperation* operation, PrintDone done)
{
    auto* printing = new Printing{std::move(done), std::nullopt};
    // No destroy notifier here: both handlers share `printing`, and the connection to "finished"
    // deletes it, once.
    g_signal_connect(operation, "failed", G_CALLBACK(on_failed), printing);
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(on_finished), printing,
        [](gpointer data, GClosure*) { delete static_cast<Printing*>(data); }, GConnectFlags{});
    webkit_print_operation_print(operation);
}

struct DialogChoice {
    GtkWidget* view = nullptr; // cleared by GLib should the page go first
    PrintDone done;
};

// Any answer but OK, or a view already gone, drops `done` uncalled and just closes the dialog.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data)
{
    auto& choice = *static_cast<DialogChoice*>(data);
    auto done = std::exchange(choice.done, nullptr);
    if (!done)
        return;
    if (response == GTK_RESPONSE_OK && choice.view) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        auto* view = WEBKIT_WEB_VIEW(choice.view);
        // This getter hands over a new reference, so the view's data can take it as it is; the
        // page setup below is borrowed and needs a g_object_ref first.
        auto* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
        auto* page_setup = gtk_print_unix_dialog_get_page_setup(unix_dialog);
        // What the user picked stays with the view for its next print, as a printer would.
        g_object_set_data_full(G_OBJECT(view), kSettingsKey, settings, g_object_unref);
        g_object_set_data_full(G_OBJECT(view), kPageSetupKey, g_object_ref(page_setup), g_object_unref);
        auto* operation = webkit_print_operation_new(view);
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, page_setup);
        run(operation, std::move(done));
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the dialog's handler is released. While the view lives, its weak pointer must be
// removed before the choice is freed, or GLib would later write null into freed memory.
void forget_choice(gpointer data, GClosure*)
{
    const std::unique_ptr<DialogChoice> choice(static_cast<DialogChoice*>(data));
    if (choice->view)
        g_object_remove_weak_pointer(G_OBJECT(choice->view), reinterpret_cast<gpointer*>(&choice->view));
}

} // namespace

void print_with_dialog(GtkWindow* parent, WebKitWebView* view, PrintDone done)
{
    auto* dialog = gtk_print_unix_dialog_new("Print", parent);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    if (auto* settings = static_cast<GtkPrintSettings*>(g_object_get_data(G_OBJECT(view), kSettingsKey)))
        gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    if (auto* page_setup = static_cast<GtkPageSetup*>(g_object_get_data(G_OBJECT(view), kPageSetupKey)))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, page_setup);
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(unix_dialog,
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES
            | GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE));
    // Not modal: the main window stays usable while the user picks a printer.
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    auto* choice = new DialogChoice{GTK_WIDGET(view), std::move(done)};
    // GLib keeps this address and writes to it, hence the choice on the heap, where it stays put.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&choice->view));
    // Taken down with its window before an answer, it prints nothing.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), choice, forget_choice, GConnectFlags{});
    gtk_window_present(GTK_WINDOW(dialog));
}

void print_to_pdf(WebKitWebView* view, const std::string& path, PrintDone done)
{
    const GOwned<GtkPrintSettings> settings(gtk_print_settings_new());
    // GTK's own file printer writes the PDF.
    gtk_print_settings_set_printer(settings.get(), "Print to File");
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // g_filename_to_uri converts absolute paths only, so `path` must be one; a space in it becomes
    // %20.
    const GOwnedString uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
    auto* operation = webkit_print_operation_new(view);
    // The operation keeps its own reference to the settings; the one held here is released on
    // return, while the print may still be going on.
    webkit_print_operation_set_print_settings(operation, settings.get());
    run(operation, std::move(done));
}

} // namespace quillmere::platform
