#pragma once
// The real application framework: Qt Widgets and Qt WebEngine.

#include "platform/runtime.h"

namespace quillmere::platform {

class QtRuntime final : public Runtime {
public:
    int run(const AppConfig& config, const std::vector<std::string>& args, Callbacks callbacks) override;
};

} // namespace quillmere::platform
