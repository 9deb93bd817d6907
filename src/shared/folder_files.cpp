#include "shared/folder_files.h"

#include "shared/json_file.h"

#include <QFile>

namespace quillmere::platform {

std::string FolderPrivateFiles::path(std::string_view name) const
{
    return m_folder + '/' + std::string(name);
}

std::optional<nlohmann::json> FolderPrivateFiles::read(std::string_view name)
{
    return read_json_file(path(name));
}

std::optional<std::string> FolderPrivateFiles::write(std::string_view name, const nlohmann::json& value)
{
    return write_json_atomic(path(name), value, true);
}

std::optional<std::string> FolderPrivateFiles::remove(std::string_view name)
{
    QFile file(QString::fromStdString(path(name)));
    if (!file.exists() || file.remove())
        return std::nullopt;
    return file.errorString().toStdString();
}

} // namespace quillmere::platform
