/*
 * Asks for a proxy's user name and password in a window that blocks neither the caller nor the
 * other windows. The prompt fills the texts and fields, then the dialog is shown and control goes
 * back to the event loop. The buttons lead to the dialog's accept or reject, and both end in its
 * finished signal, where the fields are read and the callback gets a login or nothing. The dialog
 * owns its widgets and deletes itself on close, so no pointer to it is kept here.
 */
#include "qt/proxy_login_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace quillmere::platform {
namespace {

QLabel* plain_label(const QString& text, QWidget* parent)
{
    // The realm is the proxy's text: never read as markup.
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

void QtProxyLoginDialog::ask(
    const ProxyLoginPrompt& prompt, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer)
{
    const auto proxy = QString::fromStdString(prompt.proxy);
    const auto realm = QString::fromStdString(prompt.realm);
    // The parent is looked up anew for each prompt, since the window to stand over may have
    // changed; without one the dialog is a top-level window of its own.
    auto* dialog = new QDialog(m_parent ? m_parent() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setObjectName(QStringLiteral("proxy-login"));
    // The title names the proxy and its realm (quoted: the proxy's words, not the shell's): the
    // window list and the task bar show it too.
    dialog->setWindowTitle(realm.isEmpty() ? QStringLiteral("Proxy Login – %1").arg(proxy)
                                           : QStringLiteral("Proxy Login – %1 – %2").arg(proxy, realm));

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(plain_label(
        QStringLiteral("The proxy %1 asks for a user name and password to connect Quillmere.").arg(proxy), dialog));
    if (!realm.isEmpty())
        layout->addWidget(plain_label(QStringLiteral("It says: %1").arg(realm), dialog));
    if (prompt.refused)
        layout->addWidget(
            plain_label(QStringLiteral("The proxy refused the user name and password. Enter them again."), dialog));

    auto* form = new QFormLayout;
    auto* user = new QLineEdit(QString::fromStdString(prompt.user), dialog);
    user->setObjectName(QStringLiteral("user"));
    auto* password = new QLineEdit(dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name:"), user);
    form->addRow(QStringLiteral("Password:"), password);
    // The form was made without a parent; adding it here hands it to the outer layout.
    layout->addLayout(form);
    auto* remember = new QCheckBox(QStringLiteral("Remember"), dialog);
    remember->setObjectName(QStringLiteral("remember"));
    remember->setChecked(prompt.remember);
    layout->addWidget(remember);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Log In"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);

    // Esc, Cancel and the title bar's close all cancel; the answer goes out once.
    QObject::connect(dialog, &QDialog::finished, dialog,
        [user, password, remember, on_answer = std::move(on_answer)](int result) mutable {
            // Taking the callback out leaves the stored one null, so a second finished signal
            // finds nothing to call.
            auto answer = std::exchange(on_answer, nullptr);
            if (!answer)
                return;
            // A cancelled prompt answers nullopt, which differs from a login whose fields were
            // left empty.
            if (result != QDialog::Accepted)
                return answer(std::nullopt);
            ProxyLoginAnswer given{user->text().toStdString(), password->text().toStdString(), remember->isChecked()};
            // `given` holds its own copy by now, so the field need not keep the password while the
            // callback runs.
            password->clear();
            answer(std::move(given));
        });
    (prompt.user.empty() ? user : password)->setFocus();
    // Shown without a nested event loop: ask returns now and `on_answer` runs later.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace quillmere::platform
