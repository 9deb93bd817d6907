#include "qt/app_menu.h"

#include "qt/page_clipboard.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace quillmere::platform {
namespace {

QKeySequence standard_keys(StandardAction action)
{
    switch (action) {
    case StandardAction::Undo:
        return QKeySequence::Undo;
    case StandardAction::Redo:
        return QKeySequence::Redo;
    case StandardAction::Cut:
        return QKeySequence::Cut;
    case StandardAction::Copy:
        return QKeySequence::Copy;
    case StandardAction::Paste:
        return QKeySequence::Paste;
    case StandardAction::SelectAll:
        return QKeySequence::SelectAll;
    default:
        return {};
    }
}

// F6 moves the keyboard between the page and the menu bar, as in browsers: from the page it
// opens the first menu (the arrow keys go on from there), from the menus it goes back to where
// the page had it. Shift+F6 does the same.
class MenuBarCrossing final : public QObject {
public:
    MenuBarCrossing(QMainWindow& window, QMenuBar& bar, QWebEnginePage& page)
        : QObject(&bar), m_window(window), m_bar(bar), m_page(page)
    {
        for (const auto& keys : {QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}) {
            auto* shortcut = new QShortcut(keys, &window);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, &MenuBarCrossing::cross);
        }
    }

    // An open menu has the keyboard to itself: the window's shortcuts do not reach it.
    void watch(QMenu& menu) { menu.installEventFilter(this); }

private:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F6) {
            to_page();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

    void cross()
    {
        if (m_bar.activeAction() || m_bar.hasFocus())
            to_page();
        else if (!m_bar.actions().isEmpty())
            m_bar.setActiveAction(m_bar.actions().first());
    }

    void to_page()
    {
        if (auto* open = QApplication::activePopupWidget())
            open->close();
        m_bar.setActiveAction(nullptr);
        if (auto* view = QWebEngineView::forPage(&m_page))
            view->setFocus(Qt::ShortcutFocusReason);
        m_window.activateWindow();
    }

    QMainWindow& m_window;
    QMenuBar& m_bar;
    QWebEnginePage& m_page;
};

} // namespace

void run_standard(QMainWindow& window, QWebEnginePage& page, StandardAction action)
{
    switch (action) {
    case StandardAction::Undo:
        return page.triggerAction(QWebEnginePage::Undo);
    case StandardAction::Redo:
        return page.triggerAction(QWebEnginePage::Redo);
    case StandardAction::Cut:
        return page.triggerAction(QWebEnginePage::Cut);
    case StandardAction::Copy:
        return page.triggerAction(QWebEnginePage::Copy);
    case StandardAction::Paste:
        return page.triggerAction(QWebEnginePage::Paste);
    case StandardAction::SelectAll:
        return page.triggerAction(QWebEnginePage::SelectAll);
    case StandardAction::Minimize:
        return window.showMinimized();
    case StandardAction::Maximize:
        return window.isMaximized() ? window.showNormal() : window.showMaximized();
    case StandardAction::CloseWindow:
        // A close request like the title bar's: the shell decides what closing means.
        window.close();
        return;
    // Both act on what the page's last context menu was opened on.
    case StandardAction::CopyLinkAddress:
        expect_shell_copy(page);
        return page.triggerAction(QWebEnginePage::CopyLinkToClipboard);
    case StandardAction::CopyImage:
        expect_shell_copy(page);
        return page.triggerAction(QWebEnginePage::CopyImageToClipboard);
    // The context menu carries these out: they need its entry's label or the view.
    case StandardAction::ReplaceMisspelling:
    case StandardAction::InspectElement:
    case StandardAction::None:
        return;
    }
}

QAction* insert_menu_action(
    QMenu& menu, QAction* before, const MenuItem& item, const std::function<void(const std::string& id)>& on_activate)
{
    auto* action = new QAction(QString::fromStdString(item.label), &menu);
    action->setObjectName(QString::fromStdString(item.id));
    action->setShortcut(QKeySequence(QString::fromStdString(item.accelerator)));
    action->setEnabled(item.enabled);
    if (item.kind == MenuItemKind::Check) {
        action->setCheckable(true);
        action->setChecked(item.checked);
    }
    QObject::connect(action, &QAction::triggered, &menu, [on_activate, id = item.id] { on_activate(id); });
    menu.insertAction(before, action);
    return action;
}

void install_menu_bar(QMainWindow& window, QWebEnginePage& page, const std::vector<Submenu>& menus,
    std::function<void(const std::string& id)> on_activate)
{
    auto* bar = new QMenuBar(&window);
    auto* crossing = new MenuBarCrossing(window, *bar, page);
    for (const auto& submenu : menus) {
        auto* menu = bar->addMenu(QString::fromStdString(submenu.title));
        crossing->watch(*menu);
        for (const auto& item : submenu.items) {
            if (item.kind == MenuItemKind::Separator) {
                menu->addSeparator();
                continue;
            }
            if (item.kind == MenuItemKind::Standard) {
                auto* action = menu->addAction(QString::fromStdString(item.label));
                action->setShortcut(standard_keys(item.standard));
                QObject::connect(action, &QAction::triggered, &window,
                    [&window, &page, standard = item.standard] { run_standard(window, page, standard); });
                continue;
            }
            auto* action = insert_menu_action(*menu, nullptr, item, on_activate);
            // Shortcuts work wherever the focus is inside the window, the page included.
            action->setShortcutContext(Qt::WindowShortcut);
        }
    }
    window.setMenuBar(bar);
}

} // namespace quillmere::platform
