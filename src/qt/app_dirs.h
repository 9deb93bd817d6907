#pragma once
// The per-user folders the shell keeps its files in; one definition per OS.

#include <QString>

namespace quillmere::platform {

// "settings.json", the web view's data and later flag files.
[[nodiscard]] QString app_data_dir(const QString& identifier);
// ".window-state.json".
[[nodiscard]] QString app_config_dir(const QString& identifier);

} // namespace quillmere::platform
