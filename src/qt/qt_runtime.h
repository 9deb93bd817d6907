#pragma once
// The real application framework: Qt Widgets and Qt WebEngine.

#include "ports/runtime.h"

namespace quillmere::platform {

class QtRuntime final : public Runtime {
public:
    int run(const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args,
        Callbacks callbacks) override;
    [[nodiscard]] const FileOwners& file_owners() const override;
    [[nodiscard]] std::string engine() const override;

private:
    // The single instance, the application and its event loop, all gone when it returns.
    int run_application(const AppConfig& config, const AppIdentity& identity, const std::vector<std::string>& args,
        Callbacks callbacks);
};

} // namespace quillmere::platform
