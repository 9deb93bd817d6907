#include "shared/file_store.h"

#include "shared/json_file.h"

namespace quillmere::platform {

FileStore::FileStore(std::string path) : m_path(std::move(path)), m_values(read_json_object(m_path)) { }

std::optional<nlohmann::json> FileStore::get(std::string_view key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

void FileStore::set(std::string_view key, nlohmann::json value)
{
    m_values[std::string(key)] = std::move(value);
}

std::optional<std::string> FileStore::save()
{
    return write_json_atomic(m_path, m_values);
}

} // namespace quillmere::platform
