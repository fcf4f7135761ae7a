// The tray on the test session bus, read and clicked as a panel would: a StatusNotifierWatcher
// stands in for the panel, the menu is read over com.canonical.dbusmenu.
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/control/tray_choices.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "app/desktop/tray_menu.hpp"
#include "platform/desktop/main_thread.hpp"
#include "pump.hpp"
#include "tray_bus.hpp"

using namespace vexlo::app;
namespace desktop = vexlo::platform::desktop;
using namespace std::chrono_literals;
using namespace tray_bus;

namespace {

// Runs `work` on a thread of its own while the main loop serves the tray; answers its result.
template <typename F> auto on_bus(F work) {
    auto future = std::async(std::launch::async, work);
    pump_until([&] { return future.wait_for(0ms) == std::future_status::ready; }, 60000ms);
    return future.get();
}

// The texts of the labels inside `widget`, in order.
void label_texts(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_LABEL(widget))
        out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_foreach(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer texts) {
                label_texts(child, *static_cast<std::vector<std::string>*>(texts));
            },
            &out);
}

// The texts of the program's own menu item labelled `label`, as a tray without a panel shows
// it; empty when no menu has one.
std::vector<std::string> menu_item_texts(const std::string& label) {
    std::vector<std::string> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l && found.empty(); l = l->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (!child || !GTK_IS_MENU(child))
            continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i && found.empty(); i = i->next) {
            std::vector<std::string> texts;
            label_texts(GTK_WIDGET(i->data), texts);
            if (!texts.empty() && texts.front() == label)
                found = texts;
        }
        g_list_free(items);
    }
    g_list_free(all);
    return found;
}

class Tray : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || !gtk_init_check(nullptr, nullptr))
            return;
        desktop::MainThread::adopt();
        watcher = new Watcher();
    }
    void SetUp() override {
        if (!watcher)
            GTEST_SKIP() << "needs the test display and session bus";
    }
    // The item at `path` once it has registered with the panel.
    std::string sender_of(const std::string& path) {
        EXPECT_TRUE(pump_until([&] { return watcher->sender_of(path).has_value(); }, 60000ms))
            << path << " registers";
        return watcher->sender_of(path).value_or("");
    }
    static inline Watcher* watcher = nullptr;
};

TEST_F(Tray, MenuIsExportedAndStartRecordingReachesItsHandler) {
    const auto entries = tray_entries(Settings{});
    std::vector<std::string> chosen;
    auto tray = desktop::Tray::create({.id = "vexlo-test",
                                       .picture_dir = testing::TempDir() + "tray-pictures",
                                       .entries = entries,
                                       .picture = desktop::TrayPicture::Ready,
                                       .title = tray_ready_tooltip(),
                                       .on_choice = [&](std::string_view id) { chosen.emplace_back(id); }});
    ASSERT_TRUE(tray.has_value()) << tray.error();
    const std::string path = "/org/ayatana/NotificationItem/vexlo_test";
    const std::string sender = sender_of(path);

    Item item = on_bus([&] { return read_item(sender, path); });
    EXPECT_EQ(item.title, "Vexlo · Ready");
    EXPECT_EQ(item.icon, "vexlo-tray-ready");
    EXPECT_TRUE(std::filesystem::exists(testing::TempDir() + "tray-pictures/vexlo-tray-recording.png"));
    ASSERT_EQ(item.menu.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].id);
        const auto& shown = item.menu[i];
        if (entries[i].kind == desktop::TrayEntry::Kind::Separator) {
            EXPECT_EQ(shown.type, "separator");
            continue;
        }
        // The panel gets an item's shortcut as the item's own.
        EXPECT_EQ(shown.label, entries[i].text.label);
        EXPECT_EQ(shown.shortcut.empty(), !entries[i].text.shortcut) << shown.shortcut;
        EXPECT_EQ(shown.enabled, entries[i].enabled);
        if (entries[i].kind == desktop::TrayEntry::Kind::Check) {
            EXPECT_EQ(shown.toggle_type, "checkmark");
            EXPECT_EQ(shown.toggle_state, entries[i].checked ? 1 : 0);
        }
    }

    const MenuItem* record = find(item, "Start recording");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->shortcut, "Control+Alt+r");
    // The menu shown without a panel writes the keys as the bar does, not in GTK's order.
    EXPECT_EQ(menu_item_texts("Start recording"),
              (std::vector<std::string>{"Start recording", "Ctrl+Alt+R"}));
    EXPECT_EQ(menu_item_texts("Snip in 5 s"), (std::vector<std::string>{"Snip in 5 s", ""}));
    on_bus([&] { click(sender, item.menu_path, record->id); });
    EXPECT_TRUE(pump_until([&] { return !chosen.empty(); }));
    EXPECT_EQ(chosen, std::vector<std::string>{"record"});

    // A check item keeps its mark until the program's state sets it.
    const MenuItem* mic = find(item, "Microphone");
    ASSERT_NE(mic, nullptr);
    on_bus([&] { click(sender, item.menu_path, mic->id); });
    EXPECT_TRUE(pump_until([&] { return chosen.size() == 2; }));
    EXPECT_EQ(chosen.back(), "mic");
    EXPECT_EQ(find(on_bus([&] { return read_item(sender, path); }), "Microphone")->toggle_state, 1);
}

// The app's own tray: a choice goes through on_tray_menu to the setting, and publish brings
// the menu, title and picture in line with the new state.
TEST_F(Tray, ChoicesChangeTheStateAndPublishUpdatesTheTray) {
    static App app{Settings{}};
    ASSERT_TRUE(build_tray(app, [](std::string_view id) { on_tray_menu(app, id); }).has_value());
    const std::string path = "/org/ayatana/NotificationItem/tray";
    const std::string sender = sender_of(path);
    Item item = on_bus([&] { return read_item(sender, path); });
    ASSERT_EQ(find(item, "Microphone")->toggle_state, 1);

    on_bus([&] { click(sender, item.menu_path, find(item, "Microphone")->id); });
    EXPECT_TRUE(pump_until([&] {
        auto st = app.state.lock();
        return !st->settings.mic;
    }));
    EXPECT_TRUE(pump_until([&] {
        return on_bus([&] { return read_item(sender, path); }).menu.size() &&
               find(on_bus([&] { return read_item(sender, path); }), "Microphone")->toggle_state == 0;
    }));

    {
        auto st = app.state.lock();
        st->phase = Phase::Recording;
    }
    publish(app);
    EXPECT_TRUE(pump_until(
        [&] { return on_bus([&] { return read_item(sender, path); }).title == "Vexlo · Recording"; }));
    item = on_bus([&] { return read_item(sender, path); });
    EXPECT_EQ(item.icon, "vexlo-tray-recording");
    ASSERT_NE(find(item, "Stop and save"), nullptr);
    EXPECT_EQ(find(item, "Stop and save")->shortcut, "Control+Alt+r") << "a new text keeps its shortcut";
}

} // namespace
