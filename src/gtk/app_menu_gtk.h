#pragma once
// The main window's menu bar built from the shell's description: mnemonics, accelerators that
// work wherever the focus is in the window (the page included), check entries, the standard
// entries, which act by themselves on the page or the window, and F6 to cross between the page
// and the bar.

#include "gtk/glib_ptr.h"
#include "ports/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {

class GtkAppMenu final {
public:
    // Builds the bar and puts its accelerators on `window`; the bar (widget()) goes wherever the
    // window packs it. Every entry's widget is named by its id. `on_activate` receives the id of
    // every entry chosen but the standard ones.
    GtkAppMenu(GtkWindow* window, WebKitWebView* view, const std::vector<Submenu>& menus,
        std::function<void(const std::string& id)> on_activate);
    ~GtkAppMenu();
    GtkAppMenu(const GtkAppMenu&) = delete;
    GtkAppMenu& operator=(const GtkAppMenu&) = delete;

    [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(m_bar.get()); }
    // Sets the mark of every check entry `id` without it counting as the user's choice.
    void set_checked(const std::string& id, bool checked);

private:
    struct CheckEntry {
        GOwned<GtkCheckMenuItem> item;
        gulong handler = 0;
    };

    GtkWidget* build_item(const MenuItem& item);

    GtkWindow* m_window;
    WebKitWebView* m_view;
    GOwned<GtkMenuBar> m_bar;
    GOwned<GtkAccelGroup> m_accels;
    std::shared_ptr<std::function<void(const std::string& id)>> m_onActivate;
    std::multimap<std::string, CheckEntry> m_checks;
};

} // namespace quillmere::platform
