#include "qt/system_parts.h"

#include "shared/chime_canberra.h"

#include "ports/log.h"
#include "shared/runtime_dir.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

namespace quillmere::platform {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::sound";
constexpr auto kResource = ":/sounds/notification.wav";

// The embedded bytes, written once to a private file.
std::string write_sound_file(const std::string& application)
{
    QFile resource(QString::fromLatin1(kResource));
    if (!resource.open(QIODevice::ReadOnly)) {
        log::warn(kTarget, "no notification sound: {} is missing", kResource);
        return {};
    }
    const auto name = application.empty() ? std::string("quillmere") : application;
    const auto path = runtime_dir() + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral("-chime.wav");
    // Written whole and renamed into place: another instance may be playing the old one.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || out.write(resource.readAll()) < 0 || !out.commit()) {
        log::warn(
            kTarget, "no notification sound: cannot write {}: {}", path.toStdString(), out.errorString().toStdString());
        return {};
    }
    return path.toStdString();
}

} // namespace

std::unique_ptr<Chime> make_chime()
{
    return make_canberra_chime([] {
        // The id is the desktop entry's, as Qt makes the window's app id: the file name less one ".desktop".
        auto entry = QGuiApplication::desktopFileName();
        if (entry.endsWith(QStringLiteral(".desktop")))
            entry.chop(static_cast<qsizetype>(std::string_view(".desktop").size()));
        return ChimeIdentity{QCoreApplication::applicationName().toStdString(), entry.toStdString(), write_sound_file};
    });
}

} // namespace quillmere::platform
