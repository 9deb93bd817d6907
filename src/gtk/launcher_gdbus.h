#pragma once
// The shell's launcher entry over GDBus: the Unity launcher API
// (com.canonical.Unity.LauncherEntry), which the docks and panels of most Linux desktops read.
//
//     GdbusLauncher(session_bus, identity.identifier)

#include "gtk/glib_ptr.h"
#include "ports/launcher.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::platform {

class GdbusLauncher final : public Launcher {
public:
    GdbusLauncher(GDBusConnection* session, const std::string& identifier);

    void show_waiting(std::uint32_t count) override;
    void show_progress(std::optional<double> fraction) override;

private:
    void send();

    GOwned<GDBusConnection> m_bus;
    // application://<desktop file id>
    std::string m_uri;
    std::uint32_t m_count = 0;
    std::optional<double> m_progress;
};

} // namespace quillmere::platform
