#pragma once
// Launch at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<identifier>.desktop),
// which every freedesktop session reads at login.

#include "ports/autostart.h"

#include <string>

namespace quillmere::platform {

class XdgAutostartFile final : public Autostart {
public:
    // `program` is the file the entry starts (running_program_file()).
    XdgAutostartFile(std::string identifier, std::string product, std::string program);

    [[nodiscard]] std::variant<bool, std::string> enabled() override;
    std::optional<std::string> set_enabled(bool on) override;

private:
    std::string m_identifier;
    std::string m_product;
    std::string m_program;
    std::string m_path;
};

} // namespace quillmere::platform
