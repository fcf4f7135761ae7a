// The snip editor's window, opened by the program's own open_editor on the test display with the
// real edit page in WebKitGTK: one window however quickly it is asked for, brought back when
// hidden, and the session it ends when it is destroyed.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/core/state.hpp"
#include "app/snipping/editor_window.hpp"
#include "desktop_app.hpp"
#include "platform/desktop/window.hpp"
#include "pump.hpp"

using namespace vexlo;
using namespace vexlo::app;
namespace windows = platform::desktop::windows;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

OpenSnip open_snip(const std::string& id, bool in_session) {
    OpenSnip s;
    s.id = id;
    s.in_session = in_session;
    return s;
}

std::vector<std::string> ids(const AppState& st) {
    std::vector<std::string> out;
    for (const auto& s : st.open_snips)
        out.push_back(s.id + (s.in_session ? "+" : ""));
    return out;
}

class EditorWindow : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("vexlo-editor-" + std::to_string(::getpid()));
        start_desktop_app(s_dir);
    }
    static void TearDownTestSuite() { end_desktop_app(s_dir); }
    void TearDown() override {
        windows::destroy("edit");
        pump_until([] { return !windows::exists("edit"); });
    }
    static inline fs::path s_dir;
};

} // namespace

TEST(EditorSession, ClosingKeepsOnlyTheCardsSnipOutOfTheSession) {
    struct Case {
        const char* name;
        std::optional<std::string> card;
        std::vector<std::string> left;
    } cases[] = {
        {"the card shows A", "A", {"A"}},
        {"no card", std::nullopt, {}},
        {"the card's snip is gone", "Z", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState st{Settings{}};
        st.open_snips = {open_snip("A", true), open_snip("B", true), open_snip("C", false)};
        st.card_current = c.card;
        st.editor_current = "B";
        end_editor_session_locked(st);
        EXPECT_EQ(ids(st), c.left);
        EXPECT_EQ(st.editor_current, std::nullopt);
        EXPECT_EQ(st.card_current, c.card);
    }
}

TEST_F(EditorWindow, TwoQuickCallsOpenOneWindowWhoseDestructionEndsTheSession) {
    App& app = the_app();
    {
        auto st = app.state.lock();
        st->open_snips = {open_snip("A", false), open_snip("B", true), open_snip("C", true)};
        st->card_current = "A";
        st->editor_current = "C";
    }
    open_editor(app);
    open_editor(app);
    // Shown once its page has drawn.
    ASSERT_TRUE(pump_until([] { return windows::visible("edit") && !titled("Edit snip").empty(); }, 60s));
    pump_until([] { return false; }, 500ms);
    const auto shown = titled("Edit snip");
    ASSERT_EQ(shown.size(), 1u);
    // Left out of captures only while it was mapped unseen: shown, it records as the desktop does.
    namespace x11 = platform::x11;
    EXPECT_FALSE(x11::long_property(xd(), shown[0], x11::atom(xd(), x11::no_capture_property), XA_CARDINAL));
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(xd(), shown[0], &a));
    const double scale = windows::scale_factor("edit");
    EXPECT_EQ(a.width, static_cast<int>(1280 * scale));
    EXPECT_EQ(a.height, static_cast<int>(820 * scale));
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(xd(), shown[0], &hints, &supplied));
    EXPECT_EQ(std::pair(hints.min_width, hints.min_height),
              std::pair(static_cast<int>(760 * scale), static_cast<int>(520 * scale)));

    windows::destroy("edit");
    ASSERT_TRUE(pump_until([] { return !windows::exists("edit"); }));
    auto st = app.state.lock();
    EXPECT_EQ(ids(*st), std::vector<std::string>{"A"});
    EXPECT_EQ(st->editor_current, std::nullopt);
}

TEST_F(EditorWindow, AHiddenEditorIsShownAgain) {
    open_editor(the_app());
    ASSERT_TRUE(pump_until([] { return windows::visible("edit"); }, 60s));
    windows::hide("edit");
    ASSERT_TRUE(pump_until([] { return !windows::visible("edit"); }));
    open_editor(the_app());
    EXPECT_TRUE(pump_until([] { return windows::visible("edit"); }));
    // The server has the shown window's title a moment after GTK calls it visible.
    EXPECT_TRUE(pump_until([] { return titled("Edit snip").size() == 1u; })) << titled("Edit snip").size();
}

// The editor made ahead (hidden) is being created when a snip asks for the editor: the request
// is kept and the window shows once made. The gap is held open by not running the main loop
// until the creation waits on it.
TEST_F(EditorWindow, AnEditorAskedForWhileOneIsMadeAheadShowsOnceMade) {
    App& app = the_app();
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    std::thread ahead([&app] { prepare_editor(app); });
    // prepare_editor has taken the creation once its work waits on the main loop.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(windows::exists("edit"));
    open_editor(app);
    EXPECT_TRUE(pump_until([] { return windows::visible("edit"); }, 60s)) << "the editor never showed";
    ahead.join();
    EXPECT_TRUE(pump_until([] { return titled("Edit snip").size() == 1u; })) << titled("Edit snip").size();
}
