#include "shared/program_file.h"

#include <QCoreApplication>

namespace quillmere::platform {

std::string running_program_file()
{
    // No AppImage here: the program is the installed executable.
    return QCoreApplication::applicationFilePath().toStdString();
}

} // namespace quillmere::platform
