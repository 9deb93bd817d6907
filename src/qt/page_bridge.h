#pragma once
// The command channel between a page and the shell: the object the page's script calls over
// the web channel, and the script that gives the page its one entry point.

#include "ports/page_call.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QWebEnginePage;

namespace quillmere::platform {

// The shell's end of the command channel: one per window that may call the shell.
class BridgeObject final : public QObject {
    Q_OBJECT
public:
    using CallHandler = std::function<void(const std::string&, const nlohmann::json&, const Responder&)>;
    BridgeObject(CallHandler handler, QObject* parent);

    // `call` names the document as well as the call: the channel outlives the page's documents,
    // and a reply to one that went away (its renderer ended) must not settle the next one's.
    Q_INVOKABLE void invoke(const QString& call, const QString& command, const QString& argsJson);

signals:
    void settled(const QString& call, const QString& replyJson);

private:
    CallHandler m_handler;
};

// Opens the channel on `page`: its top frame gets window.__QUILLMERE_IPC, whose calls reach `handler`.
void install_page_bridge(QWebEnginePage& page, BridgeObject::CallHandler handler);

} // namespace quillmere::platform
