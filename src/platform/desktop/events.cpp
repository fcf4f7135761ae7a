#include "platform/desktop/events.hpp"

#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop {

namespace {

// A pointer that left the window while another window lay over it (a snip overlay opened under
// the pointer and closed with the pointer elsewhere) leaves the page thinking it is still there:
// X told the window nothing. The page hears it has gone from a crossing out of the window.
void replay_leave(GtkWidget* widget, GdkWindow* window, GdkDevice* pointer, double x, double y) {
    GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
    leave->crossing.window = GDK_WINDOW(g_object_ref(window));
    leave->crossing.send_event = TRUE;
    leave->crossing.time = GDK_CURRENT_TIME;
    leave->crossing.x = x;
    leave->crossing.y = y;
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    leave->crossing.x_root = root_x;
    leave->crossing.y_root = root_y;
    leave->crossing.mode = GDK_CROSSING_NORMAL;
    leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
    gdk_event_set_device(leave, pointer);
    gtk_widget_event(widget, leave);
    gdk_event_free(leave);
}

// A page that handled an event may have changed what lies under a resting pointer, but the web
// view hears of that (its tooltip, above all) only from a pointer motion: one is replayed where
// the pointer rests, unless a button is held (a drag or a stroke goes on by itself). A pointer
// outside the window is replayed as leaving it.
void replay_motion(WebKitWebView* view) {
    auto* widget = GTK_WIDGET(view);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gtk_widget_get_mapped(widget))
        return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    double x = 0, y = 0;
    GdkModifierType state{};
    gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
    const auto buttons =
        GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
    if ((state & buttons) != 0)
        return;
    if (x < 0 || y < 0 || x >= gdk_window_get_width(window) || y >= gdk_window_get_height(window)) {
        replay_leave(widget, window, pointer, x, y);
        return;
    }
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(window));
    motion->motion.send_event = TRUE;
    motion->motion.time = GDK_CURRENT_TIME;
    motion->motion.x = x;
    motion->motion.y = y;
    int root_x = 0, root_y = 0;
    gdk_window_get_root_coords(window, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
    motion->motion.x_root = root_x;
    motion->motion.y_root = root_y;
    motion->motion.state = state;
    gdk_event_set_device(motion, pointer);
    gtk_widget_event(widget, motion);
    gdk_event_free(motion);
}

void replay_pointer_after(GObject* source, GAsyncResult* result, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error))
        g_object_unref(value);
    if (error) {
        g_error_free(error);
        return;
    }
    replay_motion(view);
}

} // namespace

namespace detail {

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
    // Name and payload travel as arguments; no script text is pasted together.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__vexloEvent) window.__vexloEvent(name, payload);", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr, replay_pointer_after, nullptr);
}

} // namespace detail

void emit_all(const std::string& name, nlohmann::json payload) {
    emit_all_text(name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void emit_all_text(const std::string& name, std::string payload_json) {
    MainThread::post([name, text = std::move(payload_json)] {
        for (auto& [label, entry] : detail::windows())
            detail::deliver_event(entry.view, name, text);
    });
}

void emit_to(const std::string& label, const std::string& name, nlohmann::json payload) {
    MainThread::post(
        [label, name, text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
            if (auto* entry = detail::find(label))
                detail::deliver_event(entry->view, name, text);
        });
}

void replay_pointer(const std::string& label) {
    MainThread::post([label] {
        if (auto* entry = detail::find(label))
            replay_motion(entry->view);
    });
}

} // namespace vexlo::platform::desktop
