// QSoundEffect behind a C interface, so the bench can either link it or dlopen it.
#include <QSoundEffect>
#include <QUrl>

extern "C" void* bench_qt_chime_create()
{
    auto* effect = new QSoundEffect;
    effect->setSource(QUrl(QStringLiteral("qrc:/sounds/notification.wav")));
    return effect;
}

extern "C" void bench_qt_chime_play(void* effect)
{
    static_cast<QSoundEffect*>(effect)->play();
}

// 0 null, 1 loading, 2 ready, 3 error (QSoundEffect::Status)
extern "C" int bench_qt_chime_status(void* effect)
{
    return static_cast<int>(static_cast<QSoundEffect*>(effect)->status());
}
