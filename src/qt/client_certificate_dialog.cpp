/*
 * Builds a certificate chooser and returns while it is still open; the answer comes later through
 * `chosen`. Each row carries its certificate's fingerprint as item data, so nothing refers back to
 * `offered` once the function has returned. Both buttons and a double click end in
 * QDialog::finished, whose handler turns the result and the current row into the reply.
 */
#include "qt/client_certificate_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace quillmere::platform {

void ask_client_certificate(QWidget* parent, const std::string& server, const std::vector<ClientCertificate>& offered,
    std::function<void(std::optional<std::string> fingerprint)> chosen)
{
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setWindowTitle(QStringLiteral("Client Certificate"));
    dialog->setMinimumWidth(480);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QLabel(QStringLiteral("%1 asks for a certificate to identify you. Choose one to send; it is "
                                           "sent to this server from now on without asking.")
                                .arg(QString::fromStdString(server)),
        dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* list = new QListWidget(dialog);
    list->setAccessibleName(QStringLiteral("Certificates"));
    for (const auto& certificate : offered) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1\nIssued by %2 · expires %3")
                .arg(QString::fromStdString(certificate.subject), QString::fromStdString(certificate.issuer),
                    QString::fromStdString(certificate.expires)),
            list);
        item->setData(Qt::UserRole, QString::fromStdString(certificate.fingerprint));
    }
    // With nothing offered, row 0 does not exist and the list has no current item; the finished
    // handler then replies with nothing even if Send is pressed.
    list->setCurrentRow(0);
    // As tall as its few entries, each on full lines.
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* send = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Don't Send"), QDialogButtonBox::RejectRole);
    send->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
    // Held through a shared pointer because the handler below is a non-mutable lambda: it could
    // not empty a function captured by value.
    auto answer = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(chosen));
    // Esc and the title bar's close reject: nothing is sent.
    QObject::connect(dialog, &QDialog::finished, dialog, [list, answer](int result) {
        if (!*answer)
            return;
        const auto* item = list->currentItem();
        // Emptied before the call, so a repeated finished signal, even one raised from inside the
        // callback, stops at the check above and the server gets one answer.
        auto reply = std::exchange(*answer, nullptr);
        if (result == QDialog::Accepted && item)
            reply(item->data(Qt::UserRole).toString().toStdString());
        else
            reply(std::nullopt);
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace quillmere::platform
