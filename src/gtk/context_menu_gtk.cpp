/*
 * Replaces the engine's context menu with one the shell builds. The signal handler notes what was
 * clicked in a shared record, asks the page for what the engine's request leaves out, and returns
 * at once; the answers arrive later on the main loop. A counter in the record holds the menu back
 * until the last answer is in, then the builder runs and its entries become GTK widgets. Each
 * entry's handler keeps the record alive, so the view, the event and the engine's own actions stay
 * usable until the popup is destroyed.
 */
#include "gtk/context_menu_gtk.h"

#include "gtk/glib_ptr.h"
#include "gtk/menu_text_gtk.h"
#include "gtk/standard_actions_gtk.h"

#include <memory>
#include <utility>
#include <vector>

namespace quillmere::platform {
namespace {

using Activate = std::function<void(const std::string& id)>;

// The misspelt word: the word at the caret, which the right click put there. Selected, so that
// a suggestion typed over it takes its place; in a field or in editable text.
constexpr const char* kSelectedWordScript = R"((() => {
  const e = document.activeElement;
  if (e && typeof e.selectionStart === 'number' && typeof e.value === 'string') {
    const v = e.value;
    let s = e.selectionStart, t = e.selectionEnd;
    if (s === t) {
      const letter = /[\p{L}\p{M}\p{N}'\u2019]/u;
      while (s > 0 && letter.test(v[s - 1])) s--;
      while (t < v.length && letter.test(v[t])) t++;
      e.setSelectionRange(s, t);
    }
    return v.substring(s, t);
  }
  const selection = getSelection();
  if (selection.isCollapsed && selection.modify) {
    selection.modify('move', 'backward', 'word');
    selection.modify('extend', 'forward', 'word');
  }
  return String(selection).trim();
})())";
// Names the script world the word script runs in: it shares the page's document and selection, but
// not the page's own script globals.
constexpr const char* kMenuWorld = "quillmere-context-menu";

// What one right click landed on, for as long as its menu is open.
struct Click {
    // A reference of its own, since answers and choices come after the signal handler has
    // returned.
    GOwned<WebKitWebView> view;
    // An owned copy, or null when the signal brought no event.
    GdkEvent* event = nullptr;
    ContextInfo info;
    // The engine's own entries for what only it can do on the click.
    GOwned<WebKitContextMenuItem> copy_image;
    GOwned<WebKitContextMenuItem> inspect;
    std::shared_ptr<ContextMenuBuilder> build;
    std::shared_ptr<Activate> on_activate;
    // Answers still awaited, plus one while the handler is asking. An editable click on a flagged
    // word counts 1, then 2 and 3 for Undo and Redo, then 4 for the word; the handler takes its
    // own one back and the third answer brings it to 0.
    int pending = 0;

    ~Click()
    {
        // gdk_event_free does not take null. The other members release themselves.
        if (event)
            gdk_event_free(event);
    }
};

// Takes a reference: the proposed menu owns its items and may be gone by the time an entry is
// chosen.
GOwned<WebKitContextMenuItem> held(WebKitContextMenuItem* item)
{
    return GOwned<WebKitContextMenuItem>(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
}

std::string item_label(WebKitContextMenuItem* item)
{
    // Only the older action of the engine's entries carries its text.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* action = webkit_context_menu_item_get_action(item);
    // The text belongs to the action and is copied on return. An item without an action or without
    // a label yields an empty string.
    const auto* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return label ? label : "";
}

// An item that has no action counts as disabled.
bool item_enabled(WebKitContextMenuItem* item)
{
    auto* action = webkit_context_menu_item_get_gaction(item);
    return action && g_action_get_enabled(action);
}

// Runs a standard entry. What depends on the place clicked is handled here from the stored click;
// the rest goes to run_standard_action, which the default case calls with the window and the view.
void run_entry(const std::shared_ptr<Click>& click, const MenuItem& item)
{
    auto* view = click->view.get();
    switch (item.standard) {
    case StandardAction::ReplaceMisspelling:
        // The word was selected as the menu opened: the suggestion takes its place.
        webkit_web_view_execute_editing_command_with_argument(view, "InsertText", item.label.c_str());
        return;
    case StandardAction::CopyLinkAddress:
        // The length -1 means up to the terminating zero. GTK copies the text, so the temporary
        // may go right after the call.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            click->info.link.toString(QUrl::FullyEncoded).toUtf8().constData(), -1);
        return;
    case StandardAction::CopyImage:
        // Does nothing when the engine proposed no such item for this click.
        if (click->copy_image)
            g_action_activate(webkit_context_menu_item_get_gaction(click->copy_image.get()), nullptr);
        return;
    case StandardAction::InspectElement: {
        // The inspector opens only with this setting on, and nothing here turns it off again.
        // Where the engine proposed its own item, that one is used because it leads to the element
        // clicked; otherwise the inspector just opens.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
        if (click->inspect)
            g_action_activate(webkit_context_menu_item_get_gaction(click->inspect.get()), nullptr);
        else
            webkit_web_inspector_show(webkit_web_view_get_inspector(view));
        return;
    }
    default: {
        // For a view outside any window GTK returns the topmost widget, which need not be a
        // window, hence the check before the cast.
        auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        run_standard_action(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, view, item.standard);
        return;
    }
    }
}

// What one entry's handler needs later. The item is a copy, because the built menu is a local of
// show_menu and is gone before the user chooses.
struct EntryChoice {
    std::shared_ptr<Click> click;
    MenuItem item;
};

// Appends a widget for each item and calls itself for submenus, so nesting may go to any depth.
// All levels share the one click.
void add_items(GtkMenuShell* menu, const std::vector<MenuItem>& items, const std::shared_ptr<Click>& click)
{
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
        case MenuItemKind::Separator:
            // Leaves the loop body here: a separator gets no name, no sensitivity and no handler.
            gtk_menu_shell_append(menu, gtk_separator_menu_item_new());
            continue;
        case MenuItemKind::Submenu: {
            widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(item.label).c_str());
            auto* submenu = gtk_menu_new();
            // The submenu and the item that opens it both carry the id as their name.
            gtk_widget_set_name(submenu, item.id.c_str());
            add_items(GTK_MENU_SHELL(submenu), item.items, click);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            break;
        }
        case MenuItemKind::Standard:
            // A suggestion is the user's word: shown as it is, no mnemonic in it.
            widget = gtk_menu_item_new_with_label(item.label.c_str());
            break;
        case MenuItemKind::Check:
            widget = gtk_check_menu_item_new_with_mnemonic(gtk_mnemonic_label(item.label).c_str());
            // Must come before the handler is connected. GTK emits "activate" when the mark
            // changes, so a checked entry would otherwise report itself as chosen while the menu
            // is being built.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            break;
        case MenuItemKind::Entry:
            widget = gtk_menu_item_new_with_mnemonic(gtk_mnemonic_label(item.label).c_str());
            break;
        }
        gtk_widget_set_name(widget, item.id.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        // The item of a submenu only opens it, so its activation is no choice to report.
        if (item.kind != MenuItemKind::Submenu)
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    const auto& choice = *static_cast<EntryChoice*>(data);
                    if (choice.item.kind == MenuItemKind::Standard)
                        run_entry(choice.click, choice.item);
                    else if (*choice.click->on_activate)
                        (*choice.click->on_activate)(choice.item.id);
                }),
                new EntryChoice{click, item}, [](gpointer data, GClosure*) { delete static_cast<EntryChoice*>(data); },
                GConnectFlags{});
        gtk_menu_shell_append(menu, widget);
    }
}

void show_menu(const std::shared_ptr<Click>& click)
{
    // Without a builder, or with no items from it, no menu opens, and the click is freed with its
    // last reference.
    if (!*click->build)
        return;
    auto menu = (*click->build)(click->info);
    if (menu.items.empty())
        return;
    // Set before any entry exists, since the handlers dereference this pointer without a check.
    // The function inside it may be empty, and that they do check.
    click->on_activate = std::make_shared<Activate>(std::move(menu.on_activate));
    auto* popup = gtk_menu_new();
    gtk_widget_set_name(popup, "context-menu");
    add_items(GTK_MENU_SHELL(popup), menu.items, click);
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(click->view.get()), nullptr);
    // Closed, it goes once the chosen entry has run.
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* self, gpointer) {
        // GTK closes the menu before it emits the entry's "activate", so destroying the popup
        // right here would take the entry away too early. The idle source holds a reference until
        // it has run.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer menu) {
                gtk_widget_destroy(GTK_WIDGET(menu));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(self), g_object_unref);
    }),
        nullptr);
    // GTK 3 widgets start out hidden. This shows the entries; the popup itself opens with the next
    // call.
    gtk_widget_show_all(popup);
    gtk_menu_popup_at_pointer(GTK_MENU(popup), click->event);
}

// One answer from the page is in; the menu shows once all are.
void answered(const std::shared_ptr<Click>& click)
{
    if (--click->pending == 0)
        show_menu(click);
}

// Travels with one editing question and tells its callback which of the two flags to set.
struct Asking {
    std::shared_ptr<Click> click;
    bool redo = false;
};

void ask_editing(const std::shared_ptr<Click>& click, const char* command, bool redo)
{
    // Counted before the request goes out; the callback must call answered() whatever the result,
    // or the menu would never open.
    ++click->pending;
    webkit_web_view_can_execute_editing_command(
        click->view.get(), command, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Asking> asking(static_cast<Asking*>(data));
            // A failed query reads as false, so the command is then offered as not available.
            const bool can = webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            (asking->redo ? asking->click->info.can_redo : asking->click->info.can_undo) = can;
            answered(asking->click);
        },
        new Asking{click, redo});
}

// Asks the page for the word and selects it there. In a field holding "a wrod here" with the caret
// at 4, the start walks back to 2 and the end on to 6, which gives "wrod". A selection already
// made in the field is returned as it is.
void ask_word(const std::shared_ptr<Click>& click)
{
    ++click->pending;
    webkit_web_view_evaluate_javascript(
        click->view.get(), kSelectedWordScript, -1, kMenuWorld, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            // Takes over the heap-held reference, so it is released when the callback ends. If the
            // script fails or returns no string, the word stays unset and the menu still opens.
            const std::unique_ptr<std::shared_ptr<Click>> click(static_cast<std::shared_ptr<Click>*>(data));
            GError* error = nullptr;
            if (const GOwned<JSCValue> value(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
                value && jsc_value_is_string(value.get()))
                (*click)->info.misspelled_word = take_string(jsc_value_to_string(value.get()));
            const GOwnedError owned(error);
            answered(*click);
        },
        new std::shared_ptr<Click>(click));
}

gboolean on_context_menu(
    WebKitWebView* view, WebKitContextMenu* proposed, GdkEvent* event, WebKitHitTestResult* hit, gpointer data)
{
    auto click = std::make_shared<Click>();
    click->view.reset(WEBKIT_WEB_VIEW(g_object_ref(view)));
    // The event passed in is valid only during the signal, while the popup may need it later.
    click->event = event ? gdk_event_copy(event) : nullptr;
    click->info = context_info(proposed, hit);
    // Shared with the signal's data, so the builder survives a disconnect while answers are
    // pending.
    click->build = *static_cast<std::shared_ptr<ContextMenuBuilder>*>(data);
    for (GList* each = webkit_context_menu_get_items(proposed); each; each = each->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(each->data);
        const auto action = webkit_context_menu_item_get_stock_action(item);
        if (action == WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD)
            click->copy_image = held(item);
        else if (action == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
            click->inspect = held(item);
    }
    // Held until the page has answered what the engine's request does not say.
    click->pending = 1;
    if (click->info.editable) {
        ask_editing(click, WEBKIT_EDITING_COMMAND_UNDO, false);
        ask_editing(click, WEBKIT_EDITING_COMMAND_REDO, true);
        // The engine offers to ignore or learn a word only when it flagged the one clicked.
        for (GList* each = webkit_context_menu_get_items(proposed); each; each = each->next) {
            const auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(each->data));
            if (action == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING
                || action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING
                || action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
                // Asked once, however many spelling items the engine proposes.
                ask_word(click);
                break;
            }
        }
    }
    // Takes back the handler's own count. When nothing had to be asked this reaches 0 and the menu
    // opens here, still inside the signal.
    answered(click);
    // The shell's menu, never the engine's.
    return TRUE;
}

} // namespace

ContextInfo context_info(WebKitContextMenu* proposed, WebKitHitTestResult* hit)
{
    ContextInfo info;
    info.editable = webkit_hit_test_result_context_is_editable(hit);
    info.has_selection = webkit_hit_test_result_context_is_selection(hit);
    if (webkit_hit_test_result_context_is_link(hit))
        info.link = QUrl(QString::fromUtf8(webkit_hit_test_result_get_link_uri(hit)));
    info.image = webkit_hit_test_result_context_is_image(hit);
    // A command the engine did not propose keeps the default of its flag; one it proposed greyed
    // out becomes false. Suggestions keep the engine's order.
    for (GList* each = webkit_context_menu_get_items(proposed); each; each = each->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(each->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            info.suggestions.push_back(item_label(item));
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            info.can_cut = item_enabled(item);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            info.can_copy = item_enabled(item);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            info.can_paste = item_enabled(item);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            info.can_select_all = item_enabled(item);
            break;
        default:
            break;
        }
    }
    return info;
}

void attach_context_menu(WebKitWebView* view, ContextMenuBuilder build)
{
    // The data is a heap-held shared pointer, deleted with the connection. A handler that returns
    // TRUE ends the emission, so a second builder attached to the same view would not be asked.
    g_signal_connect_data(
        view, "context-menu", G_CALLBACK(on_context_menu),
        new std::shared_ptr<ContextMenuBuilder>(std::make_shared<ContextMenuBuilder>(std::move(build))),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ContextMenuBuilder>*>(data); },
        GConnectFlags{});
}

} // namespace quillmere::platform
