#pragma once
#include "ports/store.h"

#include <string>

namespace quillmere::platform {

// A KeyValueStore over one JSON file; a corrupt file reads as empty.
class FileStore final : public KeyValueStore {
public:
    explicit FileStore(std::string path);

    [[nodiscard]] std::optional<nlohmann::json> get(std::string_view key) const override;
    void set(std::string_view key, nlohmann::json value) override;
    std::optional<std::string> save() override;

private:
    std::string m_path;
    nlohmann::json m_values;
};

} // namespace quillmere::platform
