#pragma once
// Bringing a GTK window forward with what the desktop handed over: on X11 a startup id (its
// time stands for the user's request, the window names it, the launch is ended), on Wayland an
// xdg-activation token, which GDK hands the compositor with the window's next focus request.

#include "ports/activation.h"

#include <gtk/gtk.h>

#include <functional>

namespace quillmere::platform {

class GtkActivator final : public Activator {
public:
    // `native_of` gives the GtkWindow behind one of the shell's windows (the window owner's).
    explicit GtkActivator(std::function<GtkWindow*(Window&)> native_of);

    [[nodiscard]] DisplayKind display() const override;
    void activate(Window& window, const std::optional<std::string>& token) override;

private:
    std::function<GtkWindow*(Window&)> m_native_of;
};

} // namespace quillmere::platform
