#include "qt/system_parts.h"

namespace quillmere::platform {
namespace {

// The passive Windows installer is not carried by this build yet (see installer_windows.md),
// so update checks say so instead of offering an update they could not install.
class UnavailableInstaller final : public Installer {
public:
    std::string program_file() override { return {}; }
    std::optional<std::string> unavailable_reason() override
    {
        return "this build cannot run the Windows installer yet";
    }
    std::variant<std::shared_ptr<StagedUpdate>, std::string> stage() override
    {
        return "this build cannot run the Windows installer yet";
    }
    void remove_leftovers() override { }
    void restart() override { }
};

} // namespace

std::unique_ptr<Installer> make_installer(std::string, std::vector<std::string>)
{
    return std::make_unique<UnavailableInstaller>();
}

void run_pending_restart() { }

} // namespace quillmere::platform
