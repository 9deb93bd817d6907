#pragma once
// Every part the Qt adapter makes or asks for by a factory. Those of the first half each system
// fills its own way, src/linux/ and src/windows/ defining all of them (one file a part); the last
// ones are the Qt adapter's own, the same on every system.

#include "ports/activation.h"
#include "ports/assistive_tech.h"
#include "ports/autostart.h"
#include "ports/chime.h"
#include "ports/file_owners.h"
#include "ports/installer.h"
#include "ports/launcher.h"
#include "ports/notifier.h"
#include "ports/secrets.h"
#include "ports/system_events.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Named only: the D-Bus parts include GLib's headers, whose fields Qt's keywords would clash with.
class QObject;
class QString;

namespace quillmere::platform {

// --- Filled by each system ---------------------------------------------------------------------

// The per-user folder of "settings.json", the web view's data and later flag files.
[[nodiscard]] QString app_data_dir(const QString& identifier);
// The per-user folder of ".window-state.json".
[[nodiscard]] QString app_config_dir(const QString& identifier);

// The file system's owners and modes.
[[nodiscard]] const FileOwners& system_file_owners();

// Turns the desktop's polite stop requests (SIGTERM and SIGINT at log-out or from a terminal)
// into the shell's orderly exit: `on_stop` runs on the UI thread. Call once the application
// object exists.
void install_exit_signals(std::function<void()> on_stop);

// Hands a URL to the desktop's default handler, with no shell in between: the error text when
// the handler cannot be started. A text that could be read as an option (leading "-") is refused.
std::optional<std::string> open_with_default_handler(const std::string& url);

// Ends the process `pid` (a page's renderer that does not yield) at once; it gets no chance to
// finish what it is doing.
void end_process(qint64 pid);

// Makes the page's engine trust the certificate authorities of `paths` (files or folders of PEM
// certificates), as the system allows. Before the engine's first profile: its first TLS
// connection must see them. Failures are logged; the engine then trusts its own store only.
void trust_in_engine(const std::vector<std::string>& paths);

// Picks how windows compose the engine's frames: through OpenGL where a GPU draws, in software
// where OpenGL itself would draw on the CPU. Call after the QApplication is made and before the
// first profile or window.
void choose_composition();

// From now on every top-level window the shell makes carries `entry_id` (the desktop entry's id)
// as its class, where the desktop reads one from the window itself.
void name_windows_after_entry(const QString& entry_id);

// Before the application object exists: lets the pages' accessibility be turned on and off while
// the shell runs, whatever the desktop said at start.
void prepare_accessibility();
// Once Qt and the engine have read it: what the shell starts gets the user's own environment back.
void restore_accessibility_environment();
// Calls `on_status` on the UI thread with the desktop's assistive-technology status once known
// and on each change, for as long as `owner` lives; false when this desktop cannot tell.
bool watch_accessibility_status(QObject& owner, std::function<void(AssistiveTechStatus)> on_status);

// Calls `on_resume` on the UI thread each time the machine has woken from sleep, for as long as
// `owner` lives; false when this desktop cannot tell.
bool watch_sleep(QObject& owner, std::function<void()> on_resume);

// Learns, without waiting, which kind of tray Qt makes; call as the tray is made.
void learn_tray_kind();
// Whether the tray Qt made draws its messages itself rather than posting them as notifications.
[[nodiscard]] bool tray_draws_own_messages();
// The activation token the tray's host handed for the click or menu entry being handled, taken
// so that it serves once; none where the host handed none.
[[nodiscard]] std::optional<std::string> take_host_activation_token();

// Focus for a window the shell shows, with the launcher's token where the display has a kind.
[[nodiscard]] std::unique_ptr<Activator> make_activator();
// Launch at login of the running program, registered under `identifier`.
[[nodiscard]] std::unique_ptr<Autostart> make_autostart(std::string identifier, std::string product);
// The desktop's player for the embedded chime.
[[nodiscard]] std::unique_ptr<Chime> make_chime();
// The desktop's installer: it replaces `program` and restarts it with `restart_args` (the
// arguments after the program path).
[[nodiscard]] std::unique_ptr<Installer> make_installer(std::string program, std::vector<std::string> restart_args);
// Called once the application has shut down: starts the installed program when an update asked
// for a restart. Returns only when there is nothing to restart.
void run_pending_restart();
// The desktop's launcher entry of the application `identifier`.
[[nodiscard]] std::unique_ptr<Launcher> make_launcher(std::string identifier);
// The desktop's notification service, posting as `app_name` for the application `identifier`.
[[nodiscard]] std::unique_ptr<Notifier> make_notifier(
    std::string app_name, std::string identifier, NotifierHandlers handlers);
// The store of the application `identifier`, whose items carry that name as their schema. A
// lookup or removal the store has not answered within `time_limit_ms` fails; storing may take up
// to ten times as long, since the desktop may first ask the user to create or unlock its keyring.
[[nodiscard]] std::unique_ptr<SecretStore> make_secret_store(std::string identifier, int time_limit_ms = 5000);

// --- The Qt adapter's own ----------------------------------------------------------------------

// Sleep and the network's return, from watch_sleep and Qt's network information.
[[nodiscard]] std::unique_ptr<SystemEvents> make_system_events();
// Screen readers, from watch_accessibility_status, and the pages' accessibility tree.
[[nodiscard]] std::unique_ptr<AssistiveTech> make_assistive_tech();

} // namespace quillmere::platform
