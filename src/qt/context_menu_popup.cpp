/*
 * Turns the engine's context menu request into plain facts for the shell, and shows the shell's
 * answer as a popup menu. The two halves meet only through the caller: context_info reads the
 * request, and show_context_menu later takes the finished entries. Chosen entries go two ways:
 * standard ones act on the view's page through run, while the shell's own report their id to one
 * shared callback. The popup outlives the call that opens it, so its handlers hold what they need
 * themselves.
 */
#include "qt/context_menu_popup.h"

#include "qt/app_menu.h"

#include <QMainWindow>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace quillmere::platform {
namespace {

using Activate = std::function<void(const std::string& id)>;

// The developer tools in a window of the inspected one's, so they go before the profile does.
void inspect(QMainWindow& window, QWebEngineView& view)
{
    // The tools page must be attached before InspectElement is triggered, so that the action has
    // somewhere to show its result. While one is attached, a further request reuses it and opens
    // no second window. The new page is a child of its view, so closing the window deletes both.
    auto& page = *view.page();
    if (!page.devToolsPage()) {
        auto* tools = new QWebEngineView(&window);
        tools->setWindowFlag(Qt::Window);
        tools->setAttribute(Qt::WA_DeleteOnClose);
        tools->setWindowTitle(QStringLiteral("Inspect \u2013 %1").arg(window.windowTitle()));
        tools->resize(1000, 700);
        tools->setPage(new QWebEnginePage(page.profile(), tools));
        page.setDevToolsPage(tools->page());
        tools->show();
    }
    page.triggerAction(QWebEnginePage::InspectElement);
}

// A replacement takes the label as the literal word to put into the page, so it needs the item's
// own text and not the menu's escaped form, where "R&D" reads "R&&D".
void run(QMainWindow& window, QWebEngineView& view, const MenuItem& item)
{
    switch (item.standard) {
    case StandardAction::ReplaceMisspelling:
        return view.page()->replaceMisspelledWord(QString::fromStdString(item.label));
    case StandardAction::InspectElement:
        return inspect(window, view);
    default:
        return run_standard(window, *view.page(), item.standard);
    }
}

// Calls itself for submenus at any depth, handing the same `on_activate` down, so a nested entry
// reports exactly as a top-level one does.
void add_items(QMainWindow& window, QWebEngineView& view, QMenu& menu, const std::vector<MenuItem>& items,
    const std::shared_ptr<Activate>& on_activate)
{
    for (const auto& item : items) {
        switch (item.kind) {
        case MenuItemKind::Separator:
            menu.addSeparator();
            break;
        case MenuItemKind::Submenu: {
            auto* submenu = menu.addMenu(QString::fromStdString(item.label));
            submenu->setObjectName(QString::fromStdString(item.id));
            submenu->menuAction()->setObjectName(QString::fromStdString(item.id));
            add_items(window, view, *submenu, item.items, on_activate);
            break;
        }
        case MenuItemKind::Standard: {
            // A suggestion is the user's word: an "&" in it is text, not an access key.
            auto label = QString::fromStdString(item.label).replace(QLatin1Char('&'), QStringLiteral("&&"));
            auto* action = menu.addAction(label);
            action->setObjectName(QString::fromStdString(item.id));
            action->setEnabled(item.enabled);
            // The item is captured by value because the list it came from is gone by the time the
            // user chooses. The window and view are captured by reference and must outlive the
            // popup.
            QObject::connect(action, &QAction::triggered, &menu, [&window, &view, item] { run(window, view, item); });
            break;
        }
        case MenuItemKind::Entry:
        case MenuItemKind::Check:
            insert_menu_action(menu, nullptr, item, [on_activate](const std::string& id) {
                if (*on_activate)
                    (*on_activate)(id);
            });
            break;
        }
    }
}

} // namespace

ContextInfo context_info(const QWebEngineContextMenuRequest& request)
{
    using Flag = QWebEngineContextMenuRequest::EditFlag;
    ContextInfo info;
    info.editable = request.isContentEditable();
    info.has_selection = !request.selectedText().isEmpty();
    info.link = request.linkUrl();
    // Set for images alone: a video or audio element under the pointer leaves it false.
    info.image = request.mediaType() == QWebEngineContextMenuRequest::MediaTypeImage;
    info.misspelled_word = request.misspelledWord().toStdString();
    for (const auto& suggestion : request.spellCheckerSuggestions())
        info.suggestions.push_back(suggestion.toStdString());
    const auto flags = request.editFlags();
    info.can_undo = flags.testFlag(Flag::CanUndo);
    info.can_redo = flags.testFlag(Flag::CanRedo);
    info.can_cut = flags.testFlag(Flag::CanCut);
    info.can_copy = flags.testFlag(Flag::CanCopy);
    info.can_paste = flags.testFlag(Flag::CanPaste);
    info.can_select_all = flags.testFlag(Flag::CanSelectAll);
    return info;
}

void show_context_menu(QMainWindow& window, QWebEngineView& view, ContextMenu menu, const QPoint& global)
{
    if (menu.items.empty())
        return;
    auto* popup = new QMenu(&window);
    popup->setObjectName(QStringLiteral("context-menu"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    add_items(window, view, *popup, menu.items, std::make_shared<Activate>(std::move(menu.on_activate)));
    // Unlike exec(), popup() returns at once, so the menu must live on the heap and delete itself
    // on closing.
    popup->popup(global);
}

} // namespace quillmere::platform
