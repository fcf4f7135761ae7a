// The command snip_action as the overlays use it: a colour code put on the clipboard, read back
// by another program (xclip) on the test display.
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "app/snipping/snip_action.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/fixtures.hpp"

using namespace vexlo::app;
using vexlo::platform::desktop::MainThread;

namespace {

// Runs `fn` on another thread, as the task pool runs the command, while this thread keeps
// GTK's loop going; then what xclip pastes as UTF-8 text.
template <typename F> auto run_off_main(F fn) {
    auto done = std::async(std::launch::async, fn);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return done.get();
}

std::optional<std::string> paste() {
    return run_off_main([] {
        return vexlo::test::run({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
    });
}

} // namespace

TEST(SnipAction, CopyTextPutsTheTextOnTheClipboard) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    MainThread::adopt();
    App app(settings_default());
    const struct {
        const char* name;
        std::optional<std::string> id;
        std::string action;
        std::optional<std::string> text;
        std::string pasted;
    } cases[] = {
        {"a colour without a snip", std::nullopt, "copyText", "#0AABB5", "#0AABB5"},
        {"an empty id is no snip either", "", "copyText", "ünïcode ✓", "ünïcode ✓"},
        {"no text copies an empty one", std::nullopt, "copyText", std::nullopt, ""},
        {"names match exactly", std::nullopt, "copytext", "not copied", ""},
        {"an unknown action does nothing", "Snip 1", "copyAll", "not copied", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = run_off_main([&] { return snip_action_cmd(app, c.id, c.action, c.text); });
        EXPECT_TRUE(done) << (done ? "" : done.error());
        EXPECT_EQ(paste(), c.pasted);
    }
}
