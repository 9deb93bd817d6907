/*
 * Tells the shell when the machine wakes and when the network comes back. The first watch()
 * subscribes to both sources, and their callbacks look up the stored handlers at the moment of
 * each event. Either source may be missing without stopping the other.
 */
#include "ports/system_events.h"

#include "ports/log.h"
#include "qt/system_parts.h"

#include <QNetworkInformation>
#include <QObject>

#include <utility>

namespace quillmere::platform {
namespace {

class QtSystemEvents final : public SystemEvents {
public:
    void watch(SystemEventHandlers handlers) override
    {
        // Stored before the check, so a repeated call swaps the handlers without subscribing
        // twice, which would report each event twice.
        m_handlers = std::move(handlers);
        if (m_watching)
            return;
        // Set before either source is tried: one that fails is not tried again.
        m_watching = true;
        if (!watch_sleep(m_owner, [this] {
                if (m_handlers.on_resume)
                    m_handlers.on_resume();
            }))
            log::info(log::target::lib, "this desktop does not say when the machine wakes from sleep");
        // Reachability from the system's network service (NetworkManager here), where Qt has a backend for it.
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            log::info(log::target::lib, "no network information backend: the network's return is not watched");
            return;
        }
        auto* info = QNetworkInformation::instance();
        // Unknown, local and site reachability count as offline, so a start in one of them makes
        // the first change to Online a return.
        m_online = info->reachability() == QNetworkInformation::Reachability::Online;
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, &m_owner,
            [this](QNetworkInformation::Reachability reachability) {
                const bool online = reachability == QNetworkInformation::Reachability::Online;
                // Only the way back counts: going offline leaves the page to notice on its own.
                if (online && !std::exchange(m_online, online) && m_handlers.on_online)
                    m_handlers.on_online();
                // Records going offline, which the exchange above skips. Online, Local, Online
                // gives true, false, then one on_online call.
                m_online = online;
            });
    }

private:
    // Context of both subscriptions, which end when it is destroyed with this object.
    QObject m_owner;
    SystemEventHandlers m_handlers;
    bool m_watching = false;
    bool m_online = true;
};

} // namespace

std::unique_ptr<SystemEvents> make_system_events()
{
    return std::make_unique<QtSystemEvents>();
}

} // namespace quillmere::platform
