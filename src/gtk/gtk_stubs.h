#pragma once
// Stand-ins for the ports the GTK build does not implement yet: each does nothing, or answers
// that it cannot, so that the shell runs and says so in its log instead of failing.

#include "ports/launcher.h"
#include "ports/notifier.h"
#include "ports/spellcheck.h"

#include <memory>

namespace quillmere::platform {

class QuietNotifier final : public Notifier {
public:
    void post(const DesktopNotification& notification, PostResult done) override;
    void withdraw(const std::optional<std::string>&) override { }
    [[nodiscard]] NotifierStatus status() const override { return {true, false, false, false}; }
    void recheck() override;
    std::function<void()> on_status;
};

class QuietLauncher final : public Launcher {
public:
    void show_waiting(std::uint32_t) override { }
    void show_progress(std::optional<double>) override { }
};

class AbsentSpellcheck final : public Spellcheck {
public:
    [[nodiscard]] bool has_dictionary(const std::string&) override { return false; }
    void set_languages(const std::vector<std::string>&) override { }
    std::optional<std::string> add_word(const std::string&) override { return "no spelling check in this build"; }
    void on_first_edit(std::function<void()>) override { }
};

} // namespace quillmere::platform
