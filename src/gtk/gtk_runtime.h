#pragma once
// The GTK build's application framework: GTK 3, WebKitGTK and GLib's main loop.

#include "ports/runtime.h"

namespace quillmere::platform {

class GtkRuntime final : public Runtime {
public:
    int run(const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args,
        Callbacks callbacks) override;
    [[nodiscard]] const FileOwners& file_owners() const override;
    [[nodiscard]] std::string engine() const override;

private:
    // The single instance, the application and its main loop, all gone when it returns.
    int run_application(const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args,
        Callbacks callbacks);
};

} // namespace quillmere::platform
