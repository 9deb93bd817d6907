#include "ports/assistive_tech.h"

#include "ports/log.h"
#include "qt/system_parts.h"

#include <QAccessible>
#include <QObject>
#include <QTimer>

#include <utility>

namespace quillmere::platform {
namespace {

// The engine builds its pages' trees when told that Qt's accessibility has become active, and
// drops them when told it has ended. The toolkit tells it so by itself when it reaches the
// desktop's accessibility bus, so the shell's choice is told again after it.
class QtAssistiveTech final : public AssistiveTech, private QAccessible::ActivationObserver {
public:
    QtAssistiveTech() { QAccessible::installActivationObserver(this); }
    ~QtAssistiveTech() override { QAccessible::removeActivationObserver(this); }

    void watch(std::function<void(AssistiveTechStatus)> on_status) override
    {
        m_onStatus = std::move(on_status);
        if (m_watching)
            return;
        m_watching = true;
        if (!watch_accessibility_status(m_owner, [this](AssistiveTechStatus status) {
                if (m_onStatus)
                    m_onStatus(status);
            }))
            log::info(log::target::accessibility, "this desktop does not say whether a screen reader runs");
    }

    void set_page_accessibility(bool on) override
    {
        m_wanted = on;
        QAccessible::setActive(on);
    }

private:
    void accessibilityActiveChanged(bool active) override
    {
        if (active == m_wanted)
            return;
        // Not from within the toolkit's own round of observers.
        QTimer::singleShot(0, &m_owner, [this] { QAccessible::setActive(m_wanted); });
    }

    QObject m_owner;
    std::function<void(AssistiveTechStatus)> m_onStatus;
    bool m_watching = false;
    bool m_wanted = false;
};

} // namespace

std::unique_ptr<AssistiveTech> make_assistive_tech()
{
    return std::make_unique<QtAssistiveTech>();
}

} // namespace quillmere::platform
