/*
 * Reads the default display's monitors through GDK into plain Monitor values, and passes GDK's
 * added and removed signals on to registered callbacks. Nothing is cached: each monitors() call
 * queries GDK afresh, so a caller that keeps the result calls again when its callback runs. The
 * callbacks get no details of the change.
 */
#include "platform/desktop/monitors.hpp"

#include <gtk/gtk.h>

namespace vexlo::platform::desktop {

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        int scale = gdk_monitor_get_scale_factor(m);
        GdkRectangle g, w;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &w);
        Monitor mon;
        // GDK may know no model; the name then stays empty, since a std::string can't be built
        // from null.
        if (const char* model = gdk_monitor_get_model(m))
            mon.name = model;
        mon.scale = scale;
        // GDK answers in logical pixels: at scale 2, x 1920 becomes 3840.
        mon.bounds = Rect::at(g.x * scale, g.y * scale, g.width * scale, g.height * scale);
        mon.workarea = Rect::at(w.x * scale, w.y * scale, w.width * scale, w.height * scale);
        mon.primary = gdk_monitor_is_primary(m);
        out.push_back(mon);
    }
    settle_primary(out);
    return out;
}

void on_monitors_changed(std::function<void()> changed) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    // Held for the program's life, as the display is: nothing disconnects these.
    static std::vector<std::function<void()>> listeners;
    static bool connected = false;
    listeners.push_back(std::move(changed));
    // One pair of signal handlers serves the whole list; connecting again would run each listener
    // twice per change.
    if (connected)
        return;
    connected = true;
    auto call_all = +[](GdkDisplay*, GdkMonitor*, gpointer) {
        for (const auto& listener : listeners)
            listener();
    };
    g_signal_connect(display, "monitor-added", G_CALLBACK(call_all), nullptr);
    g_signal_connect(display, "monitor-removed", G_CALLBACK(call_all), nullptr);
}

} // namespace vexlo::platform::desktop
