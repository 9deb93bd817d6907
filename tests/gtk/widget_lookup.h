#pragma once
// Finding the shell's widgets the way its tests name them: by widget name (an entry's id).

#include <gtk/gtk.h>

#include <string_view>

namespace quillmere::test {

// The first widget named `name` in `widget`, its children and the submenus of its menu entries;
// nullptr when there is none.
inline GtkWidget* find_widget(GtkWidget* widget, std::string_view name)
{
    if (gtk_widget_get_name(widget) == name)
        return widget;
    if (GTK_IS_MENU_ITEM(widget))
        if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            if (auto* found = find_widget(submenu, name))
                return found;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && !found; child = child->next)
            found = find_widget(GTK_WIDGET(child->data), name);
        g_list_free(children);
    }
    return found;
}

} // namespace quillmere::test
