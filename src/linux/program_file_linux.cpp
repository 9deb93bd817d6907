/*
 * Finds the file to name as the running program, collecting canonical paths of the executable, the
 * APPIMAGE file and the APPDIR folder for choose_program_file to pick from.
 */
#include "shared/program_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quillmere::platform {

std::string running_program_file()
{
    // A path that does not exist also comes back empty, like an unset variable.
    const auto canonical_file
        = [](const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath(); };
    const auto appdir = qEnvironmentVariable("APPDIR");
    // QDir would take an empty path for the current directory.
    const auto mount = appdir.isEmpty() ? QString() : QDir(appdir).canonicalPath();
    const auto executable = canonical_file(QCoreApplication::applicationFilePath());
    const auto appimage = canonical_file(qEnvironmentVariable("APPIMAGE"));
    return choose_program_file(executable.toStdString(), appimage.toStdString(), mount.toStdString());
}

} // namespace quillmere::platform
