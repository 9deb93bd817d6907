/*
 * Asks OpenGL for its renderer's name through a throwaway window that is realized but never shown,
 * and returns an empty string when a context cannot be made or realized.
 */
#include "gtk/gl_renderer_gtk.h"

#include "gtk/glib_ptr.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

namespace quillmere::platform {

std::string gl_renderer_name()
{
    auto* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Only a realized widget has the GdkWindow that the context is made from.
    gtk_widget_realize(probe);
    std::string name;
    GError* failure = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gtk_widget_get_window(probe), &failure);
    const GOwnedError error(failure);
    if (context) {
        const GOwned<GdkGLContext> owned(context);
        GError* realize_failure = nullptr;
        if (gdk_gl_context_realize(context, &realize_failure)) {
            // glGetString answers for the current context only.
            gdk_gl_context_make_current(context);
            if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                name = text;
            gdk_gl_context_clear_current();
        }
        const GOwnedError realize_error(realize_failure);
    }
    gtk_widget_destroy(probe);
    return name;
}

} // namespace quillmere::platform
