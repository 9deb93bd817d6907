#include "platform/installer.h"

namespace quillmere::platform {
namespace {

// The passive Windows installer is not carried by this build yet (see installer_windows.md),
// so update checks say so instead of offering an update they could not install.
class UnavailableInstaller final : public Installer {
public:
    std::optional<std::string> unavailable_reason() override
    {
        return "this build cannot run the Windows installer yet";
    }
    std::optional<std::string> install(const std::string&, const std::string&, const std::string&) override
    {
        return "this build cannot run the Windows installer yet";
    }
    void restart() override {}
};

} // namespace

std::unique_ptr<Installer> make_installer(std::vector<std::string>)
{
    return std::make_unique<UnavailableInstaller>();
}

void run_pending_restart() {}

} // namespace quillmere::platform
