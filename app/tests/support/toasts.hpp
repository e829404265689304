// The toasts on screen, found as a person finds them: by their title.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace pimo_capture_lib::testing {

// Whether a shown window is the toast titled `title` (its panel is named by its title).
inline bool toast_shown(std::string_view title) {
    bool found = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* each = windows; each && !found; each = each->next) {
        auto* widget = GTK_WIDGET(each->data);
        if (!gtk_widget_get_mapped(widget))
            continue;
        const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
        found = name && std::string_view(name) == title;
    }
    g_list_free(windows);
    return found;
}

}  // namespace pimo_capture_lib::testing
