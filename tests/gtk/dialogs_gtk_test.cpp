// The shell's dialogs on a display of the test's own: answers reach their callbacks once, and
// closing a question from the shell's side answers nothing.
#include "gtk/client_certificate_dialog_gtk.h"
#include "gtk/dialogs_gtk.h"
#include "gtk/proxy_login_dialog_gtk.h"

#include "widget_lookup.h"
#include "gtk_test_support.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {
namespace {

using quillmere::testing::run_until;

// The shell's dialog now open with this title; nullptr when there is none.
GtkDialog* open_dialog(const std::string& title)
{
    // The search runs through the whole list, so with two dialogs of one title the later in the
    // list is returned. Tests therefore close each dialog before opening another with the same
    // title.
    GtkDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each; each = each->next) {
        auto* window = GTK_WINDOW(each->data);
        // An untitled window gives a null title, which must not be compared with a std::string.
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_title(window)
            && title == gtk_window_get_title(window))
            found = GTK_DIALOG(window);
    }
    g_list_free(windows);
    return found;
}

std::string button_label(GtkDialog* dialog, gint response)
{
    // A missing button gives an empty string, so the comparison in the test fails with a readable
    // message. The label is the raw one, with its mnemonic underscores.
    auto* button = gtk_dialog_get_widget_for_response(dialog, response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : std::string();
}

// Holds the shown main window that the dialogs are opened over. Dialogs are found by title
// straight after the call that opens them and answered with gtk_dialog_response(), which runs the
// handlers before it returns, so most checks need no main loop.
class GtkDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUILLMERE_REQUIRE_DISPLAY();
        m_main = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(m_main));
    }
    void TearDown() override
    {
        // Null when SetUp skipped before making the window, or when a test has destroyed it
        // itself.
        if (m_main)
            gtk_widget_destroy(GTK_WIDGET(m_main));
    }

    GtkWindow* m_main = nullptr;
};

TEST_F(GtkDialogsTest, MessageIsDismissedOnceHoweverItCloses)
{
    // The two ways out are the button and the window being closed. Both must call back exactly
    // once, so the counter starts anew for each.
    for (const gint response : {gint(GTK_RESPONSE_OK), gint(GTK_RESPONSE_DELETE_EVENT)}) {
        int dismissed = 0;
        show_message_dialog(
            m_main, DialogKind::Warning, "Update failed", "It did not work.", "O_K", [&dismissed] { ++dismissed; });
        auto* dialog = open_dialog("Update failed");
        ASSERT_TRUE(dialog);
        // The dialog belongs to the main window but is not modal, so the main window stays usable
        // while the message is open.
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), m_main);
        EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        // The button says what the shell wrote: an "_" in it is no mnemonic.
        EXPECT_EQ(button_label(dialog, GTK_RESPONSE_OK), "O__K");
        gtk_dialog_response(dialog, response);
        EXPECT_EQ(dismissed, 1) << response;
        EXPECT_FALSE(open_dialog("Update failed"));
    }
}

TEST_F(GtkDialogsTest, AnsweredDialogHandsTheKeyboardBack)
{
    gtk_window_present(m_main);
    // Whether a window becomes active is up to the display and its window manager, so without that
    // the test is skipped, not failed.
    if (!run_until([this] { return gtk_window_is_active(m_main); }, std::chrono::seconds(5)))
        GTEST_SKIP() << "the display gives the test's window no keyboard";
    show_message_dialog(m_main, DialogKind::Info, "Saved", "Saved to Downloads.", "OK", nullptr);
    auto* dialog = open_dialog("Saved");
    ASSERT_TRUE(dialog);
    // Without this wait the last check could pass at once, because the main window would still be
    // active from before the dialog took the keyboard.
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
    gtk_dialog_response(dialog, GTK_RESPONSE_OK);
    EXPECT_TRUE(run_until([this] { return gtk_window_is_active(m_main); }));
}

TEST_F(GtkDialogsTest, QuestionAnswersByItsButtonsAndDeclinesOnClose)
{
    // Closing the window counts as declining, the same answer as the second button.
    const struct {
        gint response;
        bool accepted;
    } cases[] = {
        {GTK_RESPONSE_ACCEPT, true},
        {GTK_RESPONSE_REJECT, false},
        {GTK_RESPONSE_DELETE_EVENT, false},
    };
    for (const auto& c : cases) {
        std::vector<bool> answers;
        ask_question(m_main, "Update available", "Install now?", "Install", "Later",
            [&answers](bool accepted) { answers.push_back(accepted); });
        auto* dialog = open_dialog("Update available");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "Install");
        EXPECT_EQ(button_label(dialog, GTK_RESPONSE_REJECT), "Later");
        gtk_dialog_response(dialog, c.response);
        // Comparing the whole vector checks the count as well as the value: a second callback
        // would give two elements.
        EXPECT_EQ(answers, std::vector<bool>{c.accepted}) << c.response;
        EXPECT_FALSE(open_dialog("Update available"));
    }
}

TEST_F(GtkDialogsTest, CloserClosesTheQuestionWithoutAnAnswer)
{
    int answers = 0;
    // The closer is kept beyond the dialog's life on purpose, as it is called once while the
    // question is open and again after it has gone.
    auto close = ask_question(m_main, "Restart?", "Restart now?", "Restart", "Later", [&answers](bool) { ++answers; });
    ASSERT_TRUE(open_dialog("Restart?"));
    close();
    EXPECT_FALSE(open_dialog("Restart?"));
    // Once gone, closing again reaches nothing.
    close();
    EXPECT_EQ(answers, 0);

    // After an answer the closer does nothing either.
    auto late = ask_question(m_main, "Again?", "Again?", "Yes", "No", [&answers](bool) { ++answers; });
    gtk_dialog_response(open_dialog("Again?"), GTK_RESPONSE_ACCEPT);
    late();
    // The counter is shared by both questions, so 1 means that the closed one gave no answer and
    // the accepted one gave a single answer.
    EXPECT_EQ(answers, 1);
}

TEST_F(GtkDialogsTest, ProxyLoginGivesWhatWasTypedOrNothing)
{
    GtkProxyLoginDialog login([this] { return m_main; });
    // The quotes around Staff are part of the prompt's text, which is why the expected title shows
    // them too.
    const ProxyLoginPrompt prompt{"proxy.example:3128", "\"Staff\"", "ann", true, true};
    const auto title = std::string("Proxy Login \u2013 proxy.example:3128 \u2013 \"Staff\"");

    // An answer with a value holds what was typed, and std::nullopt stands for a cancelled login.
    // Both asks add to this one vector, so its size goes from 1 to 2.
    std::vector<std::optional<ProxyLoginAnswer>> answers;
    login.ask(prompt, [&answers](std::optional<ProxyLoginAnswer> answer) { answers.push_back(std::move(answer)); });
    auto* dialog = open_dialog(title);
    ASSERT_TRUE(dialog);
    auto* user = GTK_ENTRY(test::find_widget(GTK_WIDGET(dialog), "user"));
    auto* password = GTK_ENTRY(test::find_widget(GTK_WIDGET(dialog), "password"));
    ASSERT_TRUE(user && password);
    EXPECT_STREQ(gtk_entry_get_text(user), "ann");
    EXPECT_FALSE(gtk_entry_get_visibility(password));
    // Screen readers name the fields by their captions.
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(password))), "Password");
    // The first check holds only if the dialog's window has the keyboard, which a display may not
    // grant. The second asks which widget the window would give it to, so either will do.
    EXPECT_TRUE(
        gtk_widget_has_focus(GTK_WIDGET(password)) || gtk_window_get_focus(GTK_WINDOW(dialog)) == GTK_WIDGET(password));
    gtk_entry_set_text(password, "s3cret");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(test::find_widget(GTK_WIDGET(dialog), "remember")), FALSE);
    // The button itself is clicked here instead of sending the response, so its link to the
    // dialog's answer is tested as well.
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, GTK_RESPONSE_OK)));
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->user, "ann");
    EXPECT_EQ(answers[0]->password, "s3cret");
    EXPECT_FALSE(answers[0]->remember);
    EXPECT_FALSE(open_dialog(title));

    // Esc cancels.
    login.ask(prompt, [&answers](std::optional<ProxyLoginAnswer> answer) { answers.push_back(std::move(answer)); });
    // GTK turns Esc in a dialog into a request to close it, which arrives as this response.
    gtk_dialog_response(open_dialog(title), GTK_RESPONSE_DELETE_EVENT);
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_FALSE(answers[1]);
}

TEST_F(GtkDialogsTest, ClientCertificateSendsTheChosenOneOrNone)
{
    // The first string of each certificate is the fingerprint, the only part the callback hands
    // back.
    const std::vector<ClientCertificate> offered{
        {"aa11", "CN=Ann", "CN=Staff CA", "2027-03-01"}, {"bb22", "CN=Ann (laptop)", "CN=Staff CA", "2028-01-01"}};
    // The third case selects a row and then closes the dialog: a selection alone must send
    // nothing. Rows follow the order offered, so row 1 is "bb22".
    const struct {
        int row; // -1: the first, as preselected
        gint response;
        std::optional<std::string> sent;
    } cases[] = {
        {-1, GTK_RESPONSE_ACCEPT, "aa11"},
        {1, GTK_RESPONSE_ACCEPT, "bb22"},
        {1, GTK_RESPONSE_DELETE_EVENT, std::nullopt},
        {0, GTK_RESPONSE_REJECT, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<std::string>> chosen;
        ask_client_certificate(m_main, "mail.example:443", offered,
            [&chosen](std::optional<std::string> fingerprint) { chosen.push_back(std::move(fingerprint)); });
        auto* dialog = open_dialog("Client Certificate");
        ASSERT_TRUE(dialog);
        auto* list = GTK_LIST_BOX(test::find_widget(GTK_WIDGET(dialog), "certificates"));
        ASSERT_TRUE(list);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(list))), "Certificates");
        // Row -1 must skip this call: no row has that index, and selecting a null row would clear
        // the preselection the case is about.
        if (c.row >= 0)
            gtk_list_box_select_row(list, gtk_list_box_get_row_at_index(list, c.row));
        gtk_dialog_response(dialog, c.response);
        EXPECT_EQ(chosen, std::vector<std::optional<std::string>>{c.sent}) << c.row << " " << c.response;
        EXPECT_FALSE(open_dialog("Client Certificate"));
    }
}

TEST_F(GtkDialogsTest, ClientCertificateGoneWithItsWindowSendsNone)
{
    std::vector<std::optional<std::string>> chosen;
    ask_client_certificate(m_main, "mail.example:443", {{"aa11", "CN=Ann", "CN=CA", "2027-03-01"}},
        [&chosen](std::optional<std::string> fingerprint) { chosen.push_back(std::move(fingerprint)); });
    // m_main is emptied before the window is destroyed, so TearDown does not destroy it a second
    // time.
    gtk_widget_destroy(GTK_WIDGET(std::exchange(m_main, nullptr)));
    // One element without a value is expected, not an empty vector: whoever asked still gets an
    // answer when the window goes, and gets it before the destroy call returns.
    EXPECT_EQ(chosen, std::vector<std::optional<std::string>>{std::nullopt});
}

} // namespace
} // namespace quillmere::platform
