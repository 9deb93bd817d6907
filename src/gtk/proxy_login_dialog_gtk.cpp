/*
 * Asks for a proxy's user name and password in a dialog that does not block the caller. `ask`
 * builds the window, fills it from the prompt and hands a Login to the "response" handler, whose
 * connection owns it from then on. `on_response` turns OK into an answer and every other response
 * into none; if the dialog is destroyed without a response, the connection's destroy function
 * reports none instead. Whichever comes first takes the callback out of Login, so it runs once.
 */
#include "gtk/proxy_login_dialog_gtk.h"

#include "gtk/dialogs_gtk.h"

#include <memory>
#include <utility>

namespace quillmere::platform {
namespace {

// The widgets are borrowed from the dialog and valid while it stands; `answer` is empty once it
// has been taken.
struct Login {
    GtkEntry* user = nullptr;
    GtkEntry* password = nullptr;
    GtkToggleButton* remember = nullptr;
    std::function<void(std::optional<ProxyLoginAnswer>)> answer;
};

GtkWidget* plain_label(const std::string& text)
{
    // The realm is the proxy's text: a plain label never reads it as markup.
    auto* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

// The underscore in `caption` marks the access key: "_User name:" shows as "User name:" and Alt+U
// moves to the entry. `spoken` is passed separately, as it carries neither underscore nor colon.
GtkEntry* field(GtkGrid* grid, int row, const char* caption, const char* spoken, const char* name)
{
    auto* entry = GTK_ENTRY(gtk_entry_new());
    gtk_widget_set_name(GTK_WIDGET(entry), name);
    // Enter in the entry presses the default button, which `ask` makes Log In.
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(entry), TRUE);
    // Screen readers name the field as its caption does.
    atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(entry)), spoken);
    auto* label = gtk_label_new_with_mnemonic(caption);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), GTK_WIDGET(entry));
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    gtk_grid_attach(grid, GTK_WIDGET(entry), 1, row, 1, 1);
    return entry;
}

void on_response(GtkDialog* self, gint response, gpointer data)
{
    auto& login = *static_cast<Login*>(data);
    // Taken out before the dialog is destroyed, or the connection's destroy function would find it
    // and answer a second time.
    auto answer = std::exchange(login.answer, nullptr);
    std::optional<ProxyLoginAnswer> given;
    if (response == GTK_RESPONSE_OK)
        given = ProxyLoginAnswer{gtk_entry_get_text(login.user), gtk_entry_get_text(login.password),
            bool(gtk_toggle_button_get_active(login.remember))};
    // The password stays in the dialog no longer than needed.
    gtk_entry_set_text(login.password, "");
    gtk_widget_destroy(GTK_WIDGET(self));
    // Called last, with the dialog gone, so the callback can ask again at once.
    if (answer)
        answer(std::move(given));
}

} // namespace

void GtkProxyLoginDialog::ask(
    const ProxyLoginPrompt& prompt, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer)
{
    auto* dialog = gtk_dialog_new();
    gtk_widget_set_name(dialog, "proxy-login");
    // The title names the proxy and its realm (quoted: the proxy's words, not the shell's): the
    // window list and the task bar show it too.
    const auto title = prompt.realm.empty() ? "Proxy Login \u2013 " + prompt.proxy
                                            : "Proxy Login \u2013 " + prompt.proxy + " \u2013 " + prompt.realm;
    // Proxy "p:3128" with realm "Office" gives "Proxy Login – p:3128 – Office"; without a realm
    // the second dash falls away.
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* content = GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    gtk_container_set_border_width(GTK_CONTAINER(content), 12);
    gtk_box_set_spacing(content, 8);
    gtk_box_pack_start(content,
        plain_label("The proxy " + prompt.proxy + " asks for a user name and password to connect Quillmere."), FALSE,
        FALSE, 0);
    if (!prompt.realm.empty())
        gtk_box_pack_start(content, plain_label("It says: " + prompt.realm), FALSE, FALSE, 0);
    if (prompt.refused)
        gtk_box_pack_start(
            content, plain_label("The proxy refused the user name and password. Enter them again."), FALSE, FALSE, 0);

    auto* grid = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(grid, 6);
    gtk_grid_set_column_spacing(grid, 8);
    auto login = std::make_unique<Login>();
    login->user = field(grid, 0, "_User name:", "User name", "user");
    gtk_entry_set_text(login->user, prompt.user.c_str());
    login->password = field(grid, 1, "_Password:", "Password", "password");
    gtk_entry_set_visibility(login->password, FALSE);
    gtk_entry_set_input_purpose(login->password, GTK_INPUT_PURPOSE_PASSWORD);
    gtk_box_pack_start(content, GTK_WIDGET(grid), FALSE, FALSE, 0);
    auto* remember = gtk_check_button_new_with_mnemonic("_Remember");
    gtk_widget_set_name(remember, "remember");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(remember), prompt.remember);
    login->remember = GTK_TOGGLE_BUTTON(remember);
    gtk_box_pack_start(content, remember, FALSE, FALSE, 0);

    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Log In", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // With a user name already filled in, just the password is left to type.
    gtk_widget_grab_focus(GTK_WIDGET(prompt.user.empty() ? login->user : login->password));
    login->answer = std::move(on_answer);

    // Esc, Cancel and the title bar's close all cancel; the answer goes out once.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), login.release(),
        [](gpointer data, GClosure*) {
            // Gone unanswered (its window went first): the login is cancelled.
            const std::unique_ptr<Login> login(static_cast<Login*>(data));
            // Also runs after an ordinary response, where `answer` is already empty and nothing is
            // called.
            if (auto answer = std::exchange(login->answer, nullptr))
                answer(std::nullopt);
        },
        GConnectFlags{});
    // The parent is asked for now, not when this object was made; with no function set the dialog
    // stands alone.
    present_dialog(m_parent ? m_parent() : nullptr, GTK_DIALOG(dialog));
}

} // namespace quillmere::platform
