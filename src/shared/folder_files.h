#pragma once
// Owner-only JSON files in one folder (the application data folder).

#include "ports/private_files.h"

#include <string>

namespace quillmere::platform {

class FolderPrivateFiles final : public PrivateFiles {
public:
    explicit FolderPrivateFiles(std::string folder) : m_folder(std::move(folder)) { }

    [[nodiscard]] std::optional<nlohmann::json> read(std::string_view name) override;
    std::optional<std::string> write(std::string_view name, const nlohmann::json& value) override;
    std::optional<std::string> remove(std::string_view name) override;

private:
    [[nodiscard]] std::string path(std::string_view name) const;
    std::string m_folder;
};

} // namespace quillmere::platform
