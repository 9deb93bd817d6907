#include "shared/chime_canberra.h"

#include "ports/log.h"

#include <QLibrary>

#include <canberra.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

// libcanberra plays the chime, in both Linux builds: against Qt Multimedia it costs half the memory once loaded
// and can be loaded with a plain dlopen (bench/README.md has the figures). It is loaded
// at the first play, so start-up and idle memory never pay for it, and it runs on a
// thread of its own, since opening its sound server connection blocks for tens of ms.

namespace quillmere::platform {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::sound";
// A sound server that accepted the connection and then hung must not hold up the exit.
constexpr auto kStopDeadline = std::chrono::seconds(2);

// The few entry points used, typed by the library's own header.
struct CanberraApi {
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_change_props) change_props = nullptr;
    decltype(&ca_context_play) play = nullptr;
    decltype(&ca_strerror) error_text = nullptr;
};

// One libcanberra context, used on the chime's thread only.
class Player {
public:
    explicit Player(ChimeIdentity identity) : m_identity(std::move(identity)) { }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player()
    {
        if (m_context)
            m_api.destroy(m_context);
    }

    void play()
    {
        if (m_state == State::Unloaded)
            m_state = load() ? State::Ready : State::Unavailable;
        if (m_state != State::Ready)
            return;
        const int error = m_api.play(m_context, 0, CA_PROP_MEDIA_FILENAME, m_path.c_str(), CA_PROP_MEDIA_ROLE, "event",
            CA_PROP_EVENT_DESCRIPTION, "Notification", static_cast<const char*>(nullptr));
        if (error == CA_SUCCESS) {
            m_last_error = CA_SUCCESS;
            return;
        }
        // No server or device is often the normal state: say it once, not on every message.
        if (error != m_last_error)
            log::warn(kTarget, "notification sound not played: {}", m_api.error_text(error));
        m_last_error = error;
    }

private:
    enum class State { Unloaded, Ready, Unavailable };

    // False when the library or a context cannot be had; that does not change while the
    // shell runs, so it is never tried again.
    bool load()
    {
        QLibrary library(QStringLiteral("canberra"), 0);
        if (!library.load()) {
            log::warn(kTarget, "no notification sound: {}", library.errorString().toStdString());
            return false;
        }
        // The library stays loaded: QLibrary never unloads on destruction.
        m_api.create = reinterpret_cast<decltype(m_api.create)>(library.resolve("ca_context_create"));
        m_api.destroy = reinterpret_cast<decltype(m_api.destroy)>(library.resolve("ca_context_destroy"));
        m_api.change_props = reinterpret_cast<decltype(m_api.change_props)>(library.resolve("ca_context_change_props"));
        m_api.play = reinterpret_cast<decltype(m_api.play)>(library.resolve("ca_context_play"));
        m_api.error_text = reinterpret_cast<decltype(m_api.error_text)>(library.resolve("ca_strerror"));
        if (!m_api.create || !m_api.destroy || !m_api.change_props || !m_api.play || !m_api.error_text) {
            log::warn(kTarget, "no notification sound: {} lacks an entry point", library.fileName().toStdString());
            return false;
        }
        m_path = m_identity.write_sound ? m_identity.write_sound(m_identity.name) : std::string();
        if (m_path.empty())
            return false;
        if (const int error = m_api.create(&m_context); error != CA_SUCCESS) {
            log::warn(kTarget, "no notification sound: {}", m_api.error_text(error));
            m_context = nullptr;
            return false;
        }
        // Names the stream in the desktop's mixer.
        if (!m_identity.name.empty())
            m_api.change_props(
                m_context, CA_PROP_APPLICATION_NAME, m_identity.name.c_str(), static_cast<const char*>(nullptr));
        if (!m_identity.id.empty())
            m_api.change_props(
                m_context, CA_PROP_APPLICATION_ID, m_identity.id.c_str(), static_cast<const char*>(nullptr));
        return true;
    }

    ChimeIdentity m_identity;
    CanberraApi m_api;
    ca_context* m_context = nullptr;
    std::string m_path;
    State m_state = State::Unloaded;
    int m_last_error = CA_SUCCESS;
};

// What the chime and its thread share; the thread keeps it alive if it outlives the chime.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    bool pending = false;
    bool stopping = false;
    bool done = false;
};

void run(std::shared_ptr<Mailbox> mailbox, ChimeIdentity identity)
{
    {
        Player player(std::move(identity));
        std::unique_lock lock(mailbox->mutex);
        while (true) {
            mailbox->wake.wait(lock, [&] { return mailbox->pending || mailbox->stopping; });
            // A chime asked for is started even when the chime is going away: no play is
            // silently dropped, and the stop deadline still bounds the wait for it.
            if (!mailbox->pending)
                break;
            // Plays asked for while one is being started make one more chime, not one each.
            mailbox->pending = false;
            lock.unlock();
            player.play();
            lock.lock();
        }
    }
    std::lock_guard lock(mailbox->mutex);
    mailbox->done = true;
    mailbox->finished.notify_all();
}

class CanberraChime final : public Chime {
public:
    explicit CanberraChime(std::function<ChimeIdentity()> identity) : m_identity(std::move(identity)) { }
    CanberraChime(const CanberraChime&) = delete;
    CanberraChime& operator=(const CanberraChime&) = delete;

    ~CanberraChime() override
    {
        if (!m_thread.joinable())
            return;
        std::unique_lock lock(m_mailbox->mutex);
        m_mailbox->stopping = true;
        m_mailbox->wake.notify_one();
        const bool stopped = m_mailbox->finished.wait_for(lock, kStopDeadline, [&] { return m_mailbox->done; });
        lock.unlock();
        if (stopped) {
            m_thread.join();
        } else {
            log::warn(kTarget, "the sound server does not answer; leaving the chime's thread behind");
            m_thread.detach();
        }
    }

    void play() override
    {
        std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->pending = true;
        if (!m_thread.joinable() && !m_unavailable)
            start();
        m_mailbox->wake.notify_one();
    }

private:
    void start()
    {
        // Read here, on the application's thread, where these are set.
        auto identity = m_identity();
        try {
            m_thread = std::thread(run, m_mailbox, std::move(identity));
        } catch (const std::system_error& e) {
            log::warn(kTarget, "no notification sound: cannot start its thread: {}", e.what());
            m_unavailable = true;
        }
    }

    std::function<ChimeIdentity()> m_identity;
    std::shared_ptr<Mailbox> m_mailbox = std::make_shared<Mailbox>();
    std::thread m_thread;
    bool m_unavailable = false;
};

} // namespace

std::unique_ptr<Chime> make_canberra_chime(std::function<ChimeIdentity()> identity)
{
    return std::make_unique<CanberraChime>(std::move(identity));
}

} // namespace quillmere::platform
