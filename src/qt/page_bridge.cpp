/*
 * Lets script in a page call native commands over a web channel. install_page_bridge sets a page
 * up; after that, invoke passes a call's parsed arguments to the handler, and the reply goes out
 * through the settled signal with the same call text, which tells overlapping calls apart.
 */
#include "qt/page_bridge.h"

#include "qt/web_page.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineScriptCollection>

namespace quillmere::platform {
namespace {

QString load_resource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The page's script with the web channel's own script in place of its marker.
QString bridge_script()
{
    // Built on the first call and kept for the life of the process.
    static const QString script = load_resource(QStringLiteral(":/quillmere/page_bridge.js"))
                                      .replace(QStringLiteral("// @qwebchannel.js"),
                                          load_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")));
    return script;
}

} // namespace

BridgeObject::BridgeObject(CallHandler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) { }

void BridgeObject::invoke(const QString& call, const QString& command, const QString& argsJson)
{
    const auto text = argsJson.toStdString();
    auto args = nlohmann::json::parse(text, nullptr, false);
    // Malformed JSON such as `{"a":` throws nothing here; the handler gets an empty object.
    if (args.is_discarded())
        args = nlohmann::json::object();
    // A reply may come after the page has gone; the guarded pointer then drops it.
    QPointer<BridgeObject> self(this);
    m_handler(command.toStdString(), args, [self, call](CommandReply reply) {
        if (!self)
            return;
        nlohmann::ordered_json out{{"ok", reply.ok}};
        if (reply.ok)
            out["value"] = std::move(reply.value);
        else
            out["error"] = std::move(reply.error);
        // Invalid UTF-8 becomes U+FFFD, where dump's default would throw.
        emit self->settled(
            call, QString::fromStdString(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    });
}

void install_page_bridge(QWebEnginePage& page, BridgeObject::CallHandler handler)
{
    // The page owns the channel and the channel the bridge object, so both go with the page.
    auto* channel = new QWebChannel(&page);
    channel->registerObject(QStringLiteral("quillmere"), new BridgeObject(std::move(handler), channel));
    page.setWebChannel(channel);
    page.scripts().insert(top_frame_script(QStringLiteral("quillmere-ipc"), bridge_script()));
}

} // namespace quillmere::platform
