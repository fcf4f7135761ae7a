/*
 * Runs one keyboard capture at a time, held in a single static object. Each press is judged by
 * capture_step, which touches no state, and on_press acts on the verdict by waiting, refusing,
 * cancelling or storing. Whatever ends a capture goes through finish, which releases the keyboard
 * and hands back the setting's name for the closing event.
 */
#include "app/desktop/shortcut_capture.hpp"

#include <memory>

#include "app/core/events.hpp"

namespace vexlo::app {

namespace desktop = platform::desktop;

namespace {

// A page that went away mid-capture must not leave the keyboard taken.
constexpr std::chrono::seconds kCaptureLimit{60};

struct Capture {
    std::unique_ptr<desktop::KeyCapture> keys;
    std::string setting;
    StoreShortcut store;
};

Capture& current() {
    static Capture capture;
    return capture;
}

void tell(const std::string& setting, std::string_view state, const std::string& text = {}) {
    nlohmann::json payload{{"key", setting}, {"state", state}};
    if (!text.empty())
        payload["text"] = text;
    emit(Event::ShortcutCapture, payload);
}

// The running capture's setting, after letting the keyboard go.
std::string finish() {
    // With no capture running this changes nothing and returns an empty name, so callers needn't
    // check first.
    auto& c = current();
    c.keys.reset();
    return std::exchange(c.setting, {});
}

bool is_f_key(std::string_view text) {
    // The digit tells "f5" from the plain letter "f", which needs Ctrl or Alt.
    return text.size() >= 2 && text[0] == 'f' && text[1] >= '0' && text[1] <= '9';
}

void on_press(App& app, const desktop::PressedKey& press) {
    auto step = capture_step(press);
    switch (step.kind) {
    case CaptureStep::Kind::Wait:
        return;
    case CaptureStep::Kind::Refuse:
        tell(current().setting, "refused");
        return;
    case CaptureStep::Kind::Cancel:
        tell(finish(), "cancelled");
        return;
    case CaptureStep::Kind::Done: {
        // Copied out first, so the call doesn't run from the shared capture, which a new start
        // would overwrite.
        const StoreShortcut store = current().store;
        // The keyboard is free again before the shortcut is stored and the page is told.
        const std::string setting = finish();
        store(app, setting, step.text);
        tell(setting, "done", step.text);
        return;
    }
    }
}

} // namespace

CaptureStep capture_step(const desktop::PressedKey& press) {
    using Kind = CaptureStep::Kind;
    using Role = desktop::KeyRole;
    // A press without a known key gives no name to write into a shortcut.
    if (!press.key)
        return {Kind::Refuse};
    switch (press.key->role) {
    case Role::Escape:
        return {Kind::Cancel};
    case Role::Control:
    case Role::Alt:
    case Role::Shift:
    case Role::Super:
        return {Kind::Wait};
    case Role::Key:
        break;
    }
    const std::string_view key = press.key->text;
    // Print Screen has a setting of its own.
    if (key == "printscreen" || press.super || (!press.ctrl && !press.alt && !is_f_key(key)))
        return {Kind::Refuse};
    std::string text;
    // The order is fixed whatever was pressed first: Shift, Ctrl and then C gives "ctrl+shift+c".
    // Shift alone with C was refused above, while Shift with F5 gives "shift+f5".
    for (auto [held, name] : {std::pair{press.ctrl, "ctrl+"}, {press.alt, "alt+"}, {press.shift, "shift+"}})
        if (held)
            text += name;
    text += key;
    return {Kind::Done, std::move(text)};
}

Result<void> start_shortcut_capture(App& app, std::string_view key, StoreShortcut store) {
    if (key != "clipHotkey" && key != "snipHotkey")
        return fail("Only the clip and snip shortcuts can be changed.");
    // The old capture must let go before the new one asks for the keyboard. If the new one then
    // fails, none is running.
    finish();
    auto keys = desktop::KeyCapture::start([&app](const desktop::PressedKey& press) { on_press(app, press); },
                                           kCaptureLimit, [] { tell(finish(), "cancelled"); });
    if (!keys)
        return fail(keys.error());
    current() = {std::move(*keys), std::string(key), std::move(store)};
    return {};
}

void end_shortcut_capture() {
    finish();
}

} // namespace vexlo::app
