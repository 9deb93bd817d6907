#include "shared/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quillmere::platform {

std::optional<nlohmann::json> read_json_file(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto bytes = file.readAll();
    auto value = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

nlohmann::json read_json_object(const std::string& path)
{
    auto value = read_json_file(path);
    if (!value || !value->is_object())
        return nlohmann::json::object();
    return std::move(*value);
}

std::optional<bool> bool_field(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<std::int64_t> integer_field(
    const nlohmann::json& object, std::string_view key, std::int64_t min, std::int64_t max)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // Unsigned values above the signed range would wrap in a signed read.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::string> write_json_atomic(const std::string& path, const nlohmann::json& value, bool owner_only)
{
    const auto target = QString::fromStdString(path);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return "cannot create the folder of " + path;
    // QSaveFile writes beside the target, syncs and renames on commit.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString().toStdString();
    // Set on the temporary file before anything is written, so the text is never readable by others.
    if (owner_only && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return "cannot make " + path + " private: " + file.errorString().toStdString();
    }
    const auto text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return file.errorString().toStdString();
    }
    if (!file.commit())
        return file.errorString().toStdString();
    return std::nullopt;
}

} // namespace quillmere::platform
