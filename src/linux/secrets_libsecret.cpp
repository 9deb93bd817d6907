#include "qt/system_parts.h"

// Before Qt's: GLib's headers name members "signals".
#include <libsecret/secret.h>
#include "shared/secret_service.h"

#include <QObject>
#include <QTimer>

#include <mutex>

namespace quillmere::platform {
namespace {

// The calling thread's Qt event loop: a QObject living there, deleted (and with it every
// answer still queued for it) when the store closes.
class QtSecretHome final : public SecretHome {
public:
    QtSecretHome() : m_object(new QObject) { }
    ~QtSecretHome() override { close(); }

    void post(std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        if (m_object)
            QMetaObject::invokeMethod(m_object, std::move(task), Qt::QueuedConnection);
    }

    void after(int delay_ms, std::function<void()> task) override
    {
        if (m_object)
            QTimer::singleShot(delay_ms, m_object, std::move(task));
    }

    void close() override
    {
        QObject* object = nullptr;
        {
            std::lock_guard lock(m_mutex);
            object = std::exchange(m_object, nullptr);
        }
        delete object;
    }

private:
    std::mutex m_mutex;
    QObject* m_object;
};

} // namespace

std::unique_ptr<SecretStore> make_secret_store(std::string identifier, int time_limit_ms)
{
    return make_libsecret_store(std::move(identifier), time_limit_ms, std::make_shared<QtSecretHome>());
}

} // namespace quillmere::platform
