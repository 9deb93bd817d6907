#pragma once
// The question for a proxy's user name and password: never modal, over the main window while
// that is shown, gone once answered.

#include <gtk/gtk.h>

#include "ports/proxy_challenge.h"

#include <functional>

namespace quillmere::platform {

class GtkProxyLoginDialog final : public ProxyLoginDialog {
public:
    // `parent` names what the dialog stands over when it opens (nullptr: on its own).
    explicit GtkProxyLoginDialog(std::function<GtkWindow*()> parent) : m_parent(std::move(parent)) { }

    void ask(const ProxyLoginPrompt& prompt, std::function<void(std::optional<ProxyLoginAnswer>)> on_answer) override;

private:
    std::function<GtkWindow*()> m_parent;
};

} // namespace quillmere::platform
