#pragma once
// Ownership of GLib's objects, strings, errors and variants in C++: each holder gives back what
// it holds with the GLib call that matches, so no path through the adapter forgets one.

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace quillmere::platform {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};

// A reference to a GObject the holder owns (a "transfer full" return, or one taken with g_object_ref).
template <class T> using GOwned = std::unique_ptr<T, GObjectUnref>;
// A string GLib allocated for the caller.
using GOwnedString = std::unique_ptr<gchar, GFree>;
using GOwnedError = std::unique_ptr<GError, GErrorFree>;
// A variant with a full reference (a floating one is sunk first: see take_variant).
using GOwnedVariant = std::unique_ptr<GVariant, GVariantUnref>;

// A variant as GLib returns it, floating or not, owned from now on.
[[nodiscard]] inline GOwnedVariant take_variant(GVariant* variant)
{
    return GOwnedVariant(variant ? g_variant_ref_sink(variant) : nullptr);
}

// A string GLib returned "transfer full", copied out and freed; empty for nullptr.
[[nodiscard]] inline std::string take_string(gchar* text)
{
    const GOwnedString owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

// An error's message for one log line; "unknown error" when GLib gave none.
[[nodiscard]] inline std::string error_text(const GError* error)
{
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

} // namespace quillmere::platform
