#include "qt/dialogs.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace quillmere::platform {
namespace {

// A non-modal dialog that deletes itself when closed.
QMessageBox* new_message_box(QWidget* parent, DialogKind kind, const std::string& title, const std::string& text)
{
    const auto icon = kind == DialogKind::Error ? QMessageBox::Critical
        : kind == DialogKind::Warning           ? QMessageBox::Warning
                                                : QMessageBox::Information;
    auto* box = new QMessageBox(
        icon, QString::fromStdString(title), QString::fromStdString(text), QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Never blocks anything: other windows and dialogs stay usable while it is open.
    box->setWindowModality(Qt::NonModal);
    return box;
}

void present(QMessageBox* box)
{
    // Answered, the dialog hands the keyboard back to the window it spoke for: some window
    // managers leave no window active, and a page in an inactive window may not go full screen.
    QObject::connect(box, &QMessageBox::finished, box, [box, parent = QPointer<QWidget>(box->parentWidget())](int) {
        if (parent && parent->isVisible() && box->isActiveWindow())
            parent->activateWindow();
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace

void show_message_dialog(QWidget* parent, DialogKind kind, const std::string& title, const std::string& text,
    const std::string& button, std::function<void()> on_dismissed)
{
    auto* box = new_message_box(parent, kind, title, text);
    // The one button is also the escape button, so Esc or the title bar's close ends the dialog the same way.
    box->setEscapeButton(box->addButton(QString::fromStdString(button), QMessageBox::AcceptRole));
    QObject::connect(box, &QMessageBox::finished, box, [on_dismissed = std::move(on_dismissed)](int) {
        if (on_dismissed)
            on_dismissed();
    });
    present(box);
}

std::function<void()> ask_question(QWidget* parent, const std::string& title, const std::string& text,
    const std::string& accept, const std::string& decline, std::function<void(bool accepted)> on_answer)
{
    auto* box = new_message_box(parent, DialogKind::Info, title, text);
    auto* yes = box->addButton(QString::fromStdString(accept), QMessageBox::AcceptRole);
    // Esc and the title bar's close decline, as the second button does.
    box->setEscapeButton(box->addButton(QString::fromStdString(decline), QMessageBox::RejectRole));
    box->setDefaultButton(yes);
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(on_answer));
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer](int) {
        if (*answer)
            (*answer)(box->clickedButton() == yes);
    });
    present(box);
    return [guard = QPointer<QMessageBox>(box), answer] {
        if (!guard)
            return;
        *answer = nullptr;
        guard->close();
    };
}

} // namespace quillmere::platform
