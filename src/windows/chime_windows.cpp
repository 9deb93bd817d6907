#include "qt/system_parts.h"

#include <QByteArray>
#include <QFile>

#include <windows.h>
#include <mmsystem.h>

namespace quillmere::platform {
namespace {

// PlaySound plays from memory on its own thread and returns at once; no sound device
// just makes it return FALSE.
class WindowsChime final : public Chime {
public:
    WindowsChime() = default;
    WindowsChime(const WindowsChime&) = delete;
    WindowsChime& operator=(const WindowsChime&) = delete;

    ~WindowsChime() override
    {
        // An asynchronous sound still reads m_sound: stop it before the bytes go.
        if (!m_sound.isEmpty())
            PlaySoundW(nullptr, nullptr, 0);
    }

    void play() override
    {
        if (m_sound.isEmpty()) {
            QFile resource(QStringLiteral(":/sounds/notification.wav"));
            if (!resource.open(QIODevice::ReadOnly))
                return;
            m_sound = resource.readAll();
        }
        // SND_NODEFAULT: never the system's default beep in its place.
        PlaySoundW(reinterpret_cast<LPCWSTR>(m_sound.constData()), nullptr, SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
    }

private:
    QByteArray m_sound;
};

} // namespace

std::unique_ptr<Chime> make_chime()
{
    return std::make_unique<WindowsChime>();
}

} // namespace quillmere::platform
