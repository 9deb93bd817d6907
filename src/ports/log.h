#pragma once
// The one process-wide logger as every module of either side writes to it: a record has a
// level, a target and a message. Where records go and which pass is the log sink's business.

#include "ports/text_format.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quillmere::log {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

namespace target {
inline constexpr std::string_view lib = "quillmere_desktop_lib";
inline constexpr std::string_view accessibility = "quillmere_desktop_lib::accessibility";
inline constexpr std::string_view commands = "quillmere_desktop_lib::commands";
inline constexpr std::string_view install = "quillmere_desktop_lib::install";
inline constexpr std::string_view links = "quillmere_desktop_lib::links";
inline constexpr std::string_view menu = "quillmere_desktop_lib::menu";
inline constexpr std::string_view network = "quillmere_desktop_lib::network";
inline constexpr std::string_view push = "quillmere_desktop_lib::push";
inline constexpr std::string_view spelling = "quillmere_desktop_lib::spelling";
inline constexpr std::string_view trace = "quillmere_desktop_lib::trace";
inline constexpr std::string_view updater = "quillmere_desktop_lib::updater";
inline constexpr std::string_view window = "quillmere_desktop_lib::window";
} // namespace target

// Whether a record of this level and target would be written.
[[nodiscard]] bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// `text` with its control characters (C0, DEL and C1) written as escapes ("\n", "\x1b",
// "\u0085"), so that a value from a page can never start a record of its own.
[[nodiscard]] std::string escape_controls(std::string_view text);

// `text` with the user name and password of every URL in it left out
// ("http://user:secret@proxy/x.pac" → "http://proxy/x.pac"). The sink applies it to every
// record, the engine's and Qt's own included: a proxy's or PAC script's login must never
// reach the log, wherever the URL was written.
[[nodiscard]] std::string without_user_info(std::string_view text);

namespace detail {
template <class T> auto loggable(const T& value)
{
    if constexpr (std::is_convertible_v<const T&, std::string_view>)
        return escape_controls(value);
    else
        return value;
}
} // namespace detail

// One record per line: every value is escaped, the template is the shell's own.
template <class... Args> void error(std::string_view target, std::string_view templ, const Args&... args)
{
    if (enabled(Level::Error, target))
        write(Level::Error, target, format(templ, detail::loggable(args)...));
}
template <class... Args> void warn(std::string_view target, std::string_view templ, const Args&... args)
{
    if (enabled(Level::Warn, target))
        write(Level::Warn, target, format(templ, detail::loggable(args)...));
}
template <class... Args> void info(std::string_view target, std::string_view templ, const Args&... args)
{
    if (enabled(Level::Info, target))
        write(Level::Info, target, format(templ, detail::loggable(args)...));
}
template <class... Args> void debug(std::string_view target, std::string_view templ, const Args&... args)
{
    if (enabled(Level::Debug, target))
        write(Level::Debug, target, format(templ, detail::loggable(args)...));
}

} // namespace quillmere::log
