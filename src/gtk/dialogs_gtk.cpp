#include "gtk/dialogs_gtk.h"

#include "gtk/menu_text_gtk.h"

#include <memory>
#include <utility>

namespace quillmere::platform {
namespace {

GtkMessageType message_type(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Error:
        return GTK_MESSAGE_ERROR;
    case DialogKind::Warning:
        return GTK_MESSAGE_WARNING;
    case DialogKind::Info:
        return GTK_MESSAGE_INFO;
    }
    return GTK_MESSAGE_INFO;
}

GtkDialog* new_message_box(GtkWindow* parent, DialogKind kind, const std::string& title, const std::string& text)
{
    auto* dialog = gtk_message_dialog_new(
        parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(kind), GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // Read out by its title, as its window is: GTK names a message box by its kind ("Information").
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(dialog)), title.c_str());
    return GTK_DIALOG(dialog);
}

struct Question {
    GtkWidget* dialog = nullptr; // cleared by GLib once the dialog is gone
    std::function<void(bool accepted)> answer;
};

} // namespace

void present_dialog(GtkWindow* parent, GtkDialog* dialog)
{
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        // Answered, the dialog hands the keyboard back to the window it spoke for: some window
        // managers leave no window active, and a page in an inactive window may not go full screen.
        // Hidden as it goes, before its handlers are: however it was answered.
        g_signal_connect_object(dialog, "unmap", G_CALLBACK(+[](GtkWidget* self, gpointer window) {
            if (gtk_window_is_active(GTK_WINDOW(self)) && gtk_widget_get_visible(GTK_WIDGET(window)))
                gtk_window_present(GTK_WINDOW(window));
        }),
            parent, GConnectFlags{});
    }
    // Never blocks anything: other windows and dialogs stay usable while it is open.
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_widget_show_all(GTK_WIDGET(dialog));
    gtk_window_present(GTK_WINDOW(dialog));
}

void show_message_dialog(GtkWindow* parent, DialogKind kind, const std::string& title, const std::string& text,
    const std::string& button, std::function<void()> on_dismissed)
{
    auto* dialog = new_message_box(parent, kind, title, text);
    gtk_dialog_add_button(dialog, gtk_literal_label(button).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    // Any response, Esc and the title bar's close included, dismisses it the same way.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
            auto& dismissed = *static_cast<std::function<void()>*>(data);
            auto once = std::exchange(dismissed, nullptr);
            gtk_widget_destroy(GTK_WIDGET(self));
            if (once)
                once();
        }),
        new std::function<void()>(std::move(on_dismissed)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
    present_dialog(parent, dialog);
}

std::function<void()> ask_question(GtkWindow* parent, const std::string& title, const std::string& text,
    const std::string& accept, const std::string& decline, std::function<void(bool accepted)> on_answer)
{
    auto* dialog = new_message_box(parent, DialogKind::Info, title, text);
    gtk_dialog_add_button(dialog, gtk_literal_label(decline).c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(dialog, gtk_literal_label(accept).c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(dialog, GTK_RESPONSE_ACCEPT);
    auto question = std::make_shared<Question>();
    question->dialog = GTK_WIDGET(dialog);
    question->answer = std::move(on_answer);
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&question->dialog));
    // Esc and the title bar's close decline, as the second button does.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            auto answer = std::exchange((*static_cast<std::shared_ptr<Question>*>(data))->answer, nullptr);
            gtk_widget_destroy(GTK_WIDGET(self));
            if (answer)
                answer(response == GTK_RESPONSE_ACCEPT);
        }),
        new std::shared_ptr<Question>(question),
        [](gpointer data, GClosure*) {
            auto* held = static_cast<std::shared_ptr<Question>*>(data);
            // The dialog is going: the closer must not reach it any more.
            if (auto* dialog = std::exchange((*held)->dialog, nullptr))
                g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&(*held)->dialog));
            delete held;
        },
        GConnectFlags{});
    present_dialog(parent, dialog);
    return [question] {
        question->answer = nullptr;
        if (question->dialog)
            gtk_widget_destroy(question->dialog);
    };
}

} // namespace quillmere::platform
