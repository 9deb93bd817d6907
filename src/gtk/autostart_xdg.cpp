/*
 * Turns launch at login on and off by writing or removing one desktop entry in the user's
 * autostart folder, at a path fixed on construction. The file is the only state: nothing about it
 * is remembered here, so a change made from outside shows at the next query. Both calls hand a
 * failure back as text.
 */
#include "gtk/autostart_xdg.h"

#include "gtk/glib_ptr.h"
#include "shared/desktop_entry.h"

#include <glib/gstdio.h>

#include <cerrno>

namespace quillmere::platform {

XdgAutostartFile::XdgAutostartFile(std::string identifier, std::string product, std::string program)
    : m_identifier(std::move(identifier)), m_product(std::move(product)), m_program(std::move(program)),
      m_path(std::string(g_get_user_config_dir()) + "/autostart/" + m_identifier + ".desktop")
{
}

std::variant<bool, std::string> XdgAutostartFile::enabled()
{
    if (!g_file_test(m_path.c_str(), G_FILE_TEST_EXISTS))
        return false;
    gchar* raw = nullptr;
    gsize length = 0;
    GError* failure = nullptr;
    if (!g_file_get_contents(m_path.c_str(), &raw, &length, &failure)) {
        const GOwnedError error(failure);
        return error_text(error.get());
    }
    const GOwnedString text(raw);
    // An entry the user switched off in the session's settings stays, marked so.
    return autostart_entry_enabled(QByteArray(text.get(), static_cast<qsizetype>(length)));
}

std::optional<std::string> XdgAutostartFile::set_enabled(bool on)
{
    if (!on) {
        // A file that is already gone counts as removed, so switching off twice succeeds.
        if (g_unlink(m_path.c_str()) != 0 && errno != ENOENT)
            return "cannot remove " + m_path;
        return std::nullopt;
    }
    const auto folder = take_string(g_path_get_dirname(m_path.c_str()));
    // A folder that exists already is a success too.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return "cannot create the folder of " + m_path;
    // The new text replaces the whole file, so a mark the session's settings had put in the old
    // one is gone afterwards.
    const auto text = autostart_entry_text(
        QString::fromStdString(m_product), QString::fromStdString(m_program), QString::fromStdString(m_identifier));
    // Written whole and renamed into place: the session never reads half an entry.
    GError* failure = nullptr;
    if (!g_file_set_contents_full(
            m_path.c_str(), text.constData(), text.size(), G_FILE_SET_CONTENTS_CONSISTENT, 0644, &failure)) {
        const GOwnedError error(failure);
        return error_text(error.get());
    }
    return std::nullopt;
}

} // namespace quillmere::platform
