#include "platform/x11/panels.hpp"

#include <X11/Xatom.h>
#include <string>

#include "platform/x11/connection_queries.hpp"
#include "platform/x11/windows.hpp"

namespace vexlo::platform::x11 {

std::vector<Rect> panel_frames() {
    Display* d = thread_display();
    if (!d)
        return {};
    std::vector<Rect> out;
    const Atom type = atom(d, "_NET_WM_WINDOW_TYPE"), dock = atom(d, "_NET_WM_WINDOW_TYPE_DOCK");
    for (std::uint64_t id : client_windows()) {
        const auto w = static_cast<Window>(id);
        auto types = long_property(d, w, type, XA_ATOM);
        if (!types || types->empty() || types->front() != dock || !viewable(d, w))
            continue;
        if (auto frame = frame_bounds(d, w))
            out.push_back(*frame);
    }
    // A tray need not be a dock window (some are ordinary or override-redirect ones), and the
    // window manager need not list it.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    if (const Window owner = XGetSelectionOwner(d, atom(d, selection.c_str())); owner != None)
        if (auto top = top_level_of(d, owner); top && viewable(d, *top))
            if (auto frame = frame_bounds(d, *top))
                out.push_back(*frame);
    return out;
}

} // namespace vexlo::platform::x11
