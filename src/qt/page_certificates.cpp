#include "qt/page_certificates.h"

#include "ports/log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEnginePage>

#include <memory>

namespace quillmere::platform {
namespace {

std::string first_of(const QStringList& values)
{
    return values.isEmpty() ? std::string() : values.first().toStdString();
}

std::string subject_name(const QSslCertificate& certificate)
{
    auto name = first_of(certificate.subjectInfo(QSslCertificate::CommonName));
    return name.empty() ? first_of(certificate.subjectInfo(QSslCertificate::Organization)) : name;
}

// The engine names the server without a scheme on some paths ("host:port"); a client
// certificate is only ever asked for over TLS.
QUrl server_of(const QUrl& host)
{
    QUrl server;
    server.setScheme(QStringLiteral("https"));
    if (!host.host().isEmpty()) {
        server.setHost(host.host());
        server.setPort(host.port());
    } else {
        server = QUrl(QStringLiteral("https://") + host.toString());
    }
    return server;
}

} // namespace

std::string issuer_name(const QSslCertificate& certificate)
{
    auto name = first_of(certificate.issuerInfo(QSslCertificate::CommonName));
    return name.empty() ? first_of(certificate.issuerInfo(QSslCertificate::Organization)) : name;
}

ClientCertificate describe_client_certificate(const QSslCertificate& certificate)
{
    return {certificate.digest(QCryptographicHash::Sha256).toHex().toStdString(), subject_name(certificate),
        issuer_name(certificate), certificate.expiryDate().toUTC().date().toString(Qt::ISODate).toStdString()};
}

void answer_certificate_questions(
    QWebEnginePage& page, const WindowHandlers& handlers, std::function<bool(const QUrl& url)> is_top_request)
{
    // Qt 6.4 raises this for a frame's document and for what a page loads (its fetches) alike,
    // refusing either when nothing accepts; it never says which frame asked.
    QObject::connect(&page, &QWebEnginePage::certificateError, &page,
        [on_error = handlers.on_certificate_error, is_top_request](const QWebEngineCertificateError& error) {
            // Copies share the engine's request: rejecting this one refuses it for good.
            auto refused = error;
            refused.rejectCertificate();
            if (!on_error)
                return;
            CertificateProblem problem;
            problem.url = error.url();
            problem.code = static_cast<int>(error.type());
            problem.main_frame = is_top_request(error.url());
            const auto chain = error.certificateChain();
            if (!chain.isEmpty()) {
                problem.issuer = issuer_name(chain.first());
                problem.not_yet_valid = chain.first().effectiveDate() > QDateTime::currentDateTimeUtc();
            }
            on_error(problem);
        });
    QObject::connect(&page, &QWebEnginePage::selectClientCertificate, &page,
        [on_request = handlers.on_client_certificate](QWebEngineClientCertificateSelection selection) {
            if (!on_request) {
                selection.selectNone();
                return;
            }
            ClientCertificateRequest request;
            request.server = server_of(selection.host());
            const auto certificates = selection.certificates();
            for (const auto& certificate : certificates)
                request.offered.push_back(describe_client_certificate(certificate));
            // The selection is the engine's open question: answered later, it waits meanwhile.
            on_request(request, [selection, certificates](std::optional<std::string> fingerprint) mutable {
                for (const auto& certificate : certificates) {
                    if (fingerprint && describe_client_certificate(certificate).fingerprint == *fingerprint) {
                        selection.select(certificate);
                        return;
                    }
                }
                selection.selectNone();
            });
        });
}

} // namespace quillmere::platform
