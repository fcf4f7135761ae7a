// The test desktop (scripts/desktop) holds what the tests put there and nothing that the machine
// has installed: a file manager, a player or a font package there must not answer in place of a
// test's stand-in, nor change what a test draws.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::vector<std::string> activatable_names(GDBusConnection* bus) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::vector<std::string> names;
    if (!reply)
        return names;
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_loop(iter, "&s", &name))
        names.emplace_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The session bus starts the services of the desktop's own folder, which a test fills, and none
// of the machine's (such as an installed file manager's).
TEST(TestDesktop, TheBusStartsOnlyTheServicesTheTestsGiveIt) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "run on the test desktop";
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr) << "needs the test session bus";
    const fs::path service = fs::path(data) / "dbus-1" / "services" / "app.vexlo.TestStandIn.service";
    std::ofstream(service) << "[D-BUS Service]\nName=app.vexlo.TestStandIn\nExec=/bin/false\n";
    g_autoptr(GVariant) reloaded = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    const auto names = activatable_names(bus);
    fs::remove(service);
    EXPECT_EQ(names, (std::vector<std::string>{"app.vexlo.TestStandIn", "org.freedesktop.DBus"}));
}

// No program opens any kind of file the program hands to the desktop until a test installs one.
TEST(TestDesktop, NoProgramOpensFilesUnlessATestInstallsOne) {
    for (const char* type :
         {"inode/directory", "video/mp4", "image/png", "image/jpeg", "text/plain", "application/x-subrip"}) {
        SCOPED_TRACE(type);
        g_autoptr(GAppInfo) app = g_app_info_get_default_for_type(type, FALSE);
        EXPECT_EQ(app, nullptr) << (app ? g_app_info_get_id(app) : "");
    }
}

// Each generic font family draws with the same font whichever fonts are installed.
TEST(TestDesktop, TheGenericFontsAreNamedOnes) {
    ASSERT_TRUE(FcInit());
    struct Case {
        const char* generic;
        const char* font;
    } cases[] = {{"monospace", "DejaVu Sans Mono"},
                 {"sans-serif", "Noto Sans"},
                 {"serif", "Noto Serif"},
                 {"system-ui", "Noto Sans"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.generic);
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(c.generic));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* family = nullptr;
        ASSERT_NE(match, nullptr);
        ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
        EXPECT_STREQ(reinterpret_cast<const char*>(family), c.font);
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
}

} // namespace
