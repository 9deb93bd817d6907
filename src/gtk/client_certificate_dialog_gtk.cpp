/*
 * Asks the user which of the offered certificates to send and reports the fingerprint picked, or
 * nothing. The rows and the fingerprints are filled in the same order, so a row's index finds its
 * fingerprint. The state of the question belongs to the dialog's response handler and dies with
 * it, and this is also how a dialog destroyed without a response still gets its answer out.
 */
#include "gtk/client_certificate_dialog_gtk.h"

#include "gtk/dialogs_gtk.h"

#include <memory>
#include <utility>

namespace quillmere::platform {
namespace {

// Owned by the closure of the response handler. An empty callback in it means that the answer has
// been given.
struct Choice {
    // Borrowed: the list belongs to the dialog and must not be used once that is destroyed.
    GtkListBox* list = nullptr;
    std::vector<std::string> fingerprints;
    std::function<void(std::optional<std::string>)> chosen;
};

GtkWidget* certificate_row(const ClientCertificate& certificate)
{
    // The certificate's names are its issuer's text: shown as they are, never as markup.
    auto* label = gtk_label_new(
        (certificate.subject + "\nIssued by " + certificate.issuer + " \u00b7 expires " + certificate.expires).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 6);
    gtk_widget_set_margin_end(label, 6);
    gtk_widget_set_margin_top(label, 4);
    gtk_widget_set_margin_bottom(label, 4);
    return label;
}

} // namespace

void ask_client_certificate(GtkWindow* parent, const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen)
{
    auto* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "Client Certificate");
    gtk_widget_set_name(dialog, "client-certificate");
    gtk_window_set_default_size(GTK_WINDOW(dialog), 480, -1);
    auto* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(GTK_BOX(content), 8);
    auto* text = gtk_label_new((server
        + " asks for a certificate to identify you. Choose one to send; it is sent to this server from now on "
          "without asking.")
                                   .c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(content), text, FALSE, FALSE, 0);

    auto* list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_widget_set_name(GTK_WIDGET(list), "certificates");
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(list)), "Certificates");
    // In this mode the user can move the selection but not clear it.
    gtk_list_box_set_selection_mode(list, GTK_SELECTION_BROWSE);
    auto choice = std::make_unique<Choice>();
    choice->list = list;
    for (const auto& certificate : offered) {
        gtk_list_box_insert(list, certificate_row(certificate), -1);
        choice->fingerprints.push_back(certificate.fingerprint);
    }
    choice->chosen = std::move(chosen);
    // With nothing offered there is no row to select, and Send then answers with nothing as well.
    if (auto* first = gtk_list_box_get_row_at_index(list, 0))
        gtk_list_box_select_row(list, first);
    gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(list), TRUE, TRUE, 0);

    gtk_dialog_add_button(GTK_DIALOG(dialog), "Don't Send", GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Send", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // A double click or Enter on a row sends that one.
    g_signal_connect_object(list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, gpointer self) {
        gtk_dialog_response(GTK_DIALOG(self), GTK_RESPONSE_ACCEPT);
    }),
        dialog, GConnectFlags{});
    // Esc and the title bar's close send nothing.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            auto& choice = *static_cast<Choice*>(data);
            // Taken out first: the closure's clean-up below answers for any callback it still
            // finds, so leaving it in place would answer twice.
            auto reply = std::exchange(choice.chosen, nullptr);
            std::optional<std::string> fingerprint;
            // Read before the dialog is destroyed, as the list goes with it. With three
            // certificates and the second row selected, the index is 1 and the second fingerprint
            // is sent. A response other than Send leaves the result empty, whatever is selected.
            if (const auto* row = gtk_list_box_get_selected_row(choice.list); row && response == GTK_RESPONSE_ACCEPT)
                fingerprint = choice.fingerprints.at(
                    static_cast<size_t>(gtk_list_box_row_get_index(const_cast<GtkListBoxRow*>(row))));
            // The dialog goes before the reply runs, so a reply that opens another window does not
            // find this one still up.
            gtk_widget_destroy(GTK_WIDGET(self));
            if (reply)
                reply(std::move(fingerprint));
        }),
        choice.release(),
        [](gpointer data, GClosure*) {
            // Gone unanswered (its window went first): nothing is sent.
            const std::unique_ptr<Choice> choice(static_cast<Choice*>(data));
            if (auto reply = std::exchange(choice->chosen, nullptr))
                reply(std::nullopt);
        },
        GConnectFlags{});
    // Presented last, with the handlers connected, so no response goes unheard.
    present_dialog(parent, GTK_DIALOG(dialog));
}

} // namespace quillmere::platform
