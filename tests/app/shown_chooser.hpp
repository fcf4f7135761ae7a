#pragma once
// GTK's file choosers opened by the program in a display test's own process.
#include <chrono>
#include <string>

#include <gtk/gtk.h>

#include "pump.hpp"

// The chooser on screen with this title, once GTK has mapped it; null after 5 s without one.
inline GtkWidget* shown_chooser(const char* title) {
    GtkWidget* found = nullptr;
    pump_until(
        [&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* i = all; i; i = i->next)
                if (GTK_IS_FILE_CHOOSER(i->data) && gtk_widget_get_mapped(GTK_WIDGET(i->data)) &&
                    std::string(gtk_window_get_title(GTK_WINDOW(i->data))) == title)
                    found = GTK_WIDGET(i->data);
            g_list_free(all);
            return found != nullptr;
        },
        std::chrono::seconds(5));
    return found;
}
