#include "platform/x11/input_hold.hpp"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <poll.h>
#include <system_error>
#include <xcb/xcb.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/x11/connection_queries.hpp"
#include "platform/x11/display.hpp"

namespace vexlo::platform::x11 {

struct InputHold::Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Window> watch; // let go once it is viewable
    // Let go by then in any case: kHoldLimit past the start.
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kHoldLimit;
    bool escaped = false; // Escape was pressed: let go at once
    bool done = false;    // let go; `held` and `shown` are complete
    bool shown = false;
    std::vector<HeldInput> held;
};

namespace {

constexpr unsigned kPointerEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;

// A key as a page names it (KeyboardEvent.key), or empty for one the pages have no use for.
std::string key_name(XKeyEvent& event) {
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int length = XLookupString(&event, text, sizeof text - 1, &sym, nullptr);
    switch (sym) {
    case XK_Escape:
        return "Escape";
    case XK_Return:
    case XK_KP_Enter:
        return "Enter";
    case XK_Tab:
    case XK_ISO_Left_Tab:
        return "Tab";
    case XK_space:
        return " ";
    case XK_Left:
        return "ArrowLeft";
    case XK_Right:
        return "ArrowRight";
    case XK_Up:
        return "ArrowUp";
    case XK_Down:
        return "ArrowDown";
    case XK_Shift_L:
    case XK_Shift_R:
        return "Shift";
    case XK_Control_L:
    case XK_Control_R:
        return "Control";
    case XK_Alt_L:
    case XK_Alt_R:
        return "Alt";
    default:
        break;
    }
    // With Ctrl held the text is a control character: the key's own letter is what counts.
    if (sym >= XK_space && sym <= XK_asciitilde)
        return std::string(1, static_cast<char>(sym));
    if (length == 1 && text[0] > ' ' && text[0] < 0x7F)
        return std::string(1, text[0]);
    return {};
}

void record(XEvent& event, std::vector<HeldInput>& held) {
    HeldInput in;
    unsigned state = 0;
    switch (event.type) {
    case ButtonPress:
    case ButtonRelease:
        in.kind = event.type == ButtonPress ? HeldInput::Kind::Press : HeldInput::Kind::Release;
        in.x = event.xbutton.x_root, in.y = event.xbutton.y_root;
        in.button = static_cast<int>(event.xbutton.button);
        state = event.xbutton.state;
        // The state is from before the event: a press holds the button from then on.
        in.left_down = in.button == 1 ? event.type == ButtonPress : (state & Button1Mask) != 0;
        break;
    case MotionNotify:
        in.kind = HeldInput::Kind::Move;
        in.x = event.xmotion.x_root, in.y = event.xmotion.y_root;
        state = event.xmotion.state;
        in.left_down = (state & Button1Mask) != 0;
        break;
    case KeyPress:
    case KeyRelease:
        in.kind = event.type == KeyPress ? HeldInput::Kind::KeyDown : HeldInput::Kind::KeyUp;
        in.key = key_name(event.xkey);
        if (in.key.empty())
            return;
        in.x = event.xkey.x_root, in.y = event.xkey.y_root;
        state = event.xkey.state;
        in.left_down = (state & Button1Mask) != 0;
        break;
    default:
        return;
    }
    in.shift = state & ShiftMask, in.ctrl = state & ControlMask, in.alt = state & Mod1Mask;
    held.push_back(std::move(in));
}

bool is_escape(const HeldInput& in) {
    return in.kind == HeldInput::Kind::KeyDown && in.key == "Escape";
}

// `grab`: take the mouse and keyboard here; otherwise another connection holds them and this
// only waits for the window, the hold's time or an Escape that connection saw.
void hold(InputHold::Shared& shared, bool grab, std::stop_token stop) {
    std::vector<HeldInput> held;
    bool escaped = false, shown = false;
    auto display = open_display();
    if (display) {
        Display* d = display->get();
        const Window root = DefaultRootWindow(d);
        bool pointer = !grab, keyboard = !grab;
        std::optional<Window> watch;
        while (!stop.stop_requested()) {
            // Whatever another program holds (a menu's grab, the shortcut's key still down) is
            // taken the moment it lets go.
            if (!pointer)
                pointer = XGrabPointer(d, root, False, kPointerEvents, GrabModeAsync, GrabModeAsync, None,
                                       None, CurrentTime) == GrabSuccess;
            if (!keyboard)
                keyboard =
                    XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
            while (XPending(d) > 0 && !escaped) {
                XEvent event;
                XNextEvent(d, &event);
                record(event, held);
                escaped = !held.empty() && is_escape(held.back());
            }
            {
                std::scoped_lock l(shared.lock);
                watch = shared.watch;
                escaped = escaped || shared.escaped;
            }
            if (escaped || (watch && viewable(d, *watch)) ||
                std::chrono::steady_clock::now() >= shared.deadline)
                break;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            ::poll(&p, 1, 2);
        }
        if (grab) {
            XUngrabPointer(d, CurrentTime);
            XUngrabKeyboard(d, CurrentTime);
        }
        XSync(d, False);
        // What came before the grabs ended is the window's too.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            record(event, held);
        }
        shown = watch && viewable(d, *watch);
    }
    {
        std::scoped_lock l(shared.lock);
        shared.held = std::move(held);
        shared.escaped = shared.escaped || escaped;
        shared.shown = shown;
        shared.done = true;
    }
    shared.changed.notify_all();
}

// Starts the hold's thread; without one nothing waits, and release_when_viewable answers at once.
void start_hold_thread(std::jthread& thread, const std::shared_ptr<InputHold::Shared>& shared, bool grab) {
    try {
        thread = start_thread("input-hold",
                              [shared, grab](std::stop_token stop) { hold(*shared, grab, std::move(stop)); });
    } catch (const std::system_error& e) {
        log_line("input hold", "no thread to hold the mouse and keyboard: {}", e.what());
        std::scoped_lock l(shared->lock);
        shared->done = true;
    }
}

} // namespace

std::unique_ptr<InputHold> InputHold::start() {
    std::unique_ptr<InputHold> out(new InputHold());
    out->m_shared = std::make_shared<Shared>();
    start_hold_thread(out->m_thread, out->m_shared, true);
    if (!out->m_thread.joinable())
        return nullptr;
    return out;
}

std::unique_ptr<InputHold> InputHold::adopt(const std::function<bool(std::function<void()> escaped)>& take,
                                            std::function<std::vector<HeldInput>()> release) {
    std::unique_ptr<InputHold> out(new InputHold());
    out->m_shared = std::make_shared<Shared>();
    // The connection may see Escape after the hold is gone.
    std::weak_ptr<Shared> weak = out->m_shared;
    const bool taken = take([weak] {
        if (auto shared = weak.lock()) {
            {
                std::scoped_lock l(shared->lock);
                shared->escaped = true;
            }
            shared->changed.notify_all();
        }
    });
    if (!taken)
        return nullptr;
    out->m_release = std::move(release);
    start_hold_thread(out->m_thread, out->m_shared, false);
    return out;
}

InputHold::Held InputHold::release_when_viewable(std::uint64_t window) {
    std::unique_lock l(m_shared->lock);
    m_shared->watch = static_cast<Window>(window);
    m_shared->changed.wait(l, [&] { return m_shared->done; });
    Held out{std::move(m_shared->held), m_shared->escaped, m_shared->shown};
    l.unlock();
    if (m_release)
        out.input = std::exchange(m_release, nullptr)();
    return out;
}

bool InputHold::escaped() const {
    std::scoped_lock l(m_shared->lock);
    return m_shared->escaped;
}

InputHold::~InputHold() {
    m_thread.request_stop();
    // An adopted hold is let go whatever happened: nothing may keep the mouse and keyboard.
    if (m_release) {
        m_thread = {};
        m_release();
    }
}

bool wait_until_viewable(std::uint64_t window, std::chrono::milliseconds limit, std::stop_token stop) {
    Display* d = thread_display();
    if (!d)
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!viewable(d, static_cast<Window>(window))) {
        if (std::chrono::steady_clock::now() >= end || stopped_within(stop, std::chrono::milliseconds(50)))
            return false;
    }
    return true;
}

void record_xcb_event(_XDisplay* display, const void* xcb_event, std::vector<HeldInput>& held) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(xcb_event);
    // Presses, releases, moves and keys share one layout in the protocol.
    const auto* e = static_cast<const xcb_key_press_event_t*>(xcb_event);
    XEvent event{};
    switch (generic->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        event.type = (generic->response_type & 0x7f) == XCB_BUTTON_PRESS ? ButtonPress : ButtonRelease;
        event.xbutton.x_root = e->root_x, event.xbutton.y_root = e->root_y;
        event.xbutton.button = e->detail, event.xbutton.state = e->state;
        break;
    case XCB_MOTION_NOTIFY:
        event.type = MotionNotify;
        event.xmotion.x_root = e->root_x, event.xmotion.y_root = e->root_y, event.xmotion.state = e->state;
        break;
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        event.type = (generic->response_type & 0x7f) == XCB_KEY_PRESS ? KeyPress : KeyRelease;
        event.xkey.display = display;
        event.xkey.keycode = e->detail, event.xkey.state = e->state;
        event.xkey.x_root = e->root_x, event.xkey.y_root = e->root_y;
        break;
    default:
        return;
    }
    record(event, held);
}

} // namespace vexlo::platform::x11
