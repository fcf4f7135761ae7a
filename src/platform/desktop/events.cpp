#include "platform/desktop/events.hpp"

#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop {

namespace detail {

void deliver_event(WebKitWebView* view, const std::string& name, const std::string& payload_json) {
    // Name and payload travel as arguments; no script text is pasted together.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", name.c_str());
    g_variant_dict_insert(&args, "payload", "s", payload_json.c_str());
    webkit_web_view_call_async_javascript_function(
        view, "if (window.__vexloEvent) window.__vexloEvent(name, payload);", -1, g_variant_dict_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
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

} // namespace vexlo::platform::desktop
