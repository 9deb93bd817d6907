/*
 * Unpacks the embedded notification sound into a file in the user's runtime folder and builds the
 * chime that plays it. The chime is handed the writing function itself and not a finished path, so
 * making one writes nothing here. A failure to unpack is logged and comes back as an empty path.
 */
#include "gtk/chime_gtk.h"

#include "gtk/glib_ptr.h"
#include "ports/log.h"
#include "shared/chime_canberra.h"

#include <gio/gio.h>

// glib-compile-resources' own (gtk_resources.gresource.xml): referenced, so a static link keeps it.
extern "C" GResource* quillmere_gtk_get_resource(void);

namespace quillmere::platform {
namespace {

constexpr std::string_view kTarget = "quillmere_desktop_lib::sound";
constexpr auto kResource = "/quillmere/sounds/notification.wav";

} // namespace

std::string write_gtk_chime_sound(const std::string& application)
{
    GError* failure = nullptr;
    GBytes* bytes
        = g_resource_lookup_data(quillmere_gtk_get_resource(), kResource, G_RESOURCE_LOOKUP_FLAGS_NONE, &failure);
    // Taken over at once, even when null, so the error is freed on both ways out and the variable
    // can serve again below.
    const GOwnedError missing(failure);
    if (!bytes) {
        log::warn(kTarget, "no notification sound: {} is missing", kResource);
        return {};
    }
    gsize length = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes, &length));
    // An empty name gives quillmere-chime.wav, the name "Notes" gives Notes-chime.wav.
    const auto name = application.empty() ? std::string("quillmere") : application;
    const auto folder = std::string(g_get_user_runtime_dir());
    g_mkdir_with_parents(folder.c_str(), 0700);
    const auto path = folder + "/" + name + "-chime.wav";
    // Written whole and renamed into place: another instance may be playing the old one.
    failure = nullptr;
    const bool written = g_file_set_contents_full(
        path.c_str(), data, static_cast<gssize>(length), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &failure);
    // The data pointer leads into these bytes, so they are let go only after the write.
    g_bytes_unref(bytes);
    const GOwnedError error(failure);
    if (!written) {
        log::warn(kTarget, "no notification sound: cannot write {}: {}", path, error_text(error.get()));
        return {};
    }
    return path;
}

std::unique_ptr<Chime> make_gtk_chime(std::string application, std::string desktop_id)
{
    return make_canberra_chime([application = std::move(application), desktop_id = std::move(desktop_id)] {
        return ChimeIdentity{application, desktop_id, write_gtk_chime_sound};
    });
}

} // namespace quillmere::platform
