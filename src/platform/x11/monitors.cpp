/*
 * Turns the RandR monitor list of a connection into root-pixel rectangles, and gives an empty list
 * when the query can't be made or fails.
 */
#include "platform/x11/monitors.hpp"

#include <X11/extensions/Xrandr.h>

#include "platform/x11/connection_queries.hpp"

namespace vexlo::platform::x11 {

std::vector<Monitor> list_monitors(Display* display) {
    std::vector<Monitor> out;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // XRRGetMonitors came with RandR 1.5: version 1.4 gives 104 and is refused, 1.5 gives 105 and
    // passes.
    if (!display || !XRRQueryExtension(display, &event_base, &error_base) ||
        !XRRQueryVersion(display, &major, &minor) || major * 100 + minor < 105)
        return out;
    ErrorTrap trap(display);
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    if (!info || trap.failed()) {
        if (info)
            XRRFreeMonitors(info);
        return out;
    }
    for (int i = 0; i < count; ++i) {
        Monitor m;
        m.handle = info[i].name;
        m.name = atom_name(display, info[i].name).value_or("");
        m.bounds = {info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
        m.primary = info[i].primary;
        out.push_back(std::move(m));
    }
    XRRFreeMonitors(info);
    // Runs once the list is complete, because the choice can fall back from one monitor to
    // another.
    settle_primary(out);
    return out;
}

std::vector<Monitor> list_monitors() {
    return list_monitors(thread_display());
}

} // namespace vexlo::platform::x11
