#include "qt/system_parts.h"
#include "ports/window.h"

namespace quillmere::platform {
namespace {

// Windows hands no tokens: the shell's own request to come forward is all there is.
class WindowsActivator final : public Activator {
public:
    [[nodiscard]] DisplayKind display() const override { return DisplayKind::Other; }
    void activate(Window& window, const std::optional<std::string>&) override { window.set_focus(); }
};

} // namespace

std::unique_ptr<Activator> make_activator()
{
    return std::make_unique<WindowsActivator>();
}

} // namespace quillmere::platform
