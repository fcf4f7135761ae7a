// Saved snips as the bar's Recent menu lists them and acts on them, on a snips folder, a snip
// store and a Trash of the test's own; copies are read back with xclip and pins are real
// windows on the test display.
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "app/core/windows.hpp"
#include "app/snipping/saved_snips.hpp"
#include "app/snipping/snip_store.hpp"
#include "fixtures.hpp"
#include "platform/desktop/main_thread.hpp"
#include "review/recording_paths.hpp"
#include "scratch.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

using namespace vexlo;
using namespace vexlo::app;
using vexlo::platform::desktop::MainThread;
namespace fs = std::filesystem;

namespace {

// Set before GLib first reads it, which gtk_init or an earlier test in this process would do.
[[maybe_unused]] const auto& desktop_data = vexlo::test::own_desktop_data();

// Runs `fn` on another thread, as the task pool runs a command, while this thread keeps GTK's
// loop going for the clipboard and windows.
template <typename F> auto off_main(F fn) {
    auto done = std::async(std::launch::async, fn);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return done.get();
}

snip::Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t red) {
    snip::Picture p = snip::blank_picture(w, h);
    for (std::size_t i = 0; i < p.rgba.size(); i += 4)
        p.rgba[i] = red, p.rgba[i + 3] = 255;
    return p;
}

void save(const fs::path& path, const snip::Picture& picture, int age_s) {
    ASSERT_TRUE(snip::save_image(path, picture));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
}

class SavedSnips : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
        MainThread::adopt();
        root = test::scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
        snips = root / "out" / "Snips";
        fs::create_directories(snips);
        ::setenv("VEXLO_OUTPUT_DIR", (root / "out").c_str(), 1);
        ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
        trash = test::empty_trash();
        app = std::make_unique<App>(settings_default());
    }

    // The App's threads (a pin's window, for one) may still need the main loop as they end.
    void TearDown() override {
        off_main([&] { app.reset(); });
    }

    Result<void> act(const std::string& action, const fs::path& path) {
        return off_main([&] { return recent_snip_cmd(*app, action, review::path_key(path)); });
    }

    std::vector<OpenSnip> open_snips() { return app->state.lock()->open_snips; }

    fs::path root, snips, trash;
    std::unique_ptr<App> app;
};

} // namespace

TEST_F(SavedSnips, TheTwelveNewestPictureFilesAreListedWithThumbnails) {
    for (int i = 1; i <= 30; ++i)
        save(snips / fmt::format("Snip {:02}.png", i), solid(4, 2, static_cast<std::uint8_t>(i)), 1000 - i);
    // Newer than all of those, yet no snips: a folder, another kind of picture, a link.
    fs::create_directories(snips / "x.png");
    save(snips / "a.bmp", solid(1, 1, 0), 0);
    fs::create_symlink(snips / "Snip 30.png", snips / "link.png");
    // A wide one with its extension in capitals, and a PNG that says it is 40000 × 40000
    // pixels in a few bytes (its header chunk whole, checksum and all).
    save(snips / "Wide.PNG", solid(300, 150, 200), 10);
    test::write_bytes(
        snips / "huge.png",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x9c\x40\0\0\x9c\x40\x08\x06\0\0\0\x51\x0c\x0e\x05",
                    33));
    fs::last_write_time(snips / "huge.png", fs::file_time_type::clock::now() - std::chrono::seconds(20));

    const auto items = list_saved_snips(snips);
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(item.name);
    std::vector<std::string> expected{"Wide", "huge"};
    for (int i = 30; i > 20; --i)
        expected.push_back(fmt::format("Snip {:02}", i));
    EXPECT_EQ(names, expected);
    ASSERT_EQ(items.size(), 12u);

    EXPECT_EQ(items[0].path, (snips / "Wide.PNG").string());
    ASSERT_TRUE(items[0].thumb);
    EXPECT_EQ(items[0].thumb->w, 144u);
    EXPECT_EQ(items[0].thumb->h, 72u);
    EXPECT_FALSE(items[1].thumb) << "the huge one is listed without a picture";
    ASSERT_TRUE(items[2].thumb);
    EXPECT_EQ(items[2].thumb->rgba_base64, review::base64_encode(solid(4, 2, 30).rgba));
    EXPECT_FALSE(items[2].seconds);
    EXPECT_FALSE(items[2].transcript);

    // The command answers the same list; an unreadable folder answers none.
    EXPECT_EQ(list_snips_cmd(*app).size(), 12u);
    fs::remove_all(snips);
    EXPECT_TRUE(list_snips_cmd(*app).empty());
}

TEST_F(SavedSnips, OnlyAPictureFileDirectlyInTheSnipsFolderIsActedOn) {
    save(snips / "Snip.png", solid(2, 2, 9), 0);
    fs::create_directories(snips / "sub" / "x.png");
    save(snips / "sub" / "Inner.png", solid(2, 2, 9), 0);
    save(snips / "Old.bmp", solid(2, 2, 9), 0);
    save(root / "Elsewhere.png", solid(2, 2, 9), 0);
    const fs::path cases[] = {snips / "sub" / "Inner.png", snips / "Old.bmp",
                              snips / "Gone.png",          snips / "sub" / "x.png",
                              root / "Elsewhere.png",      snips / "sub" / ".." / "Snip.png"};
    for (const auto& path : cases) {
        for (const char* action : {"open", "copy", "pin", "delete", "show", "whatever"}) {
            SCOPED_TRACE(path.string() + " " + action);
            auto done = act(action, path);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), "That snip isn't there any more.");
        }
    }
    EXPECT_TRUE(act("whatever", snips / "Snip.png")) << "an unknown action on a snip does nothing";
    EXPECT_TRUE(fs::exists(snips / "Snip.png"));
    EXPECT_TRUE(open_snips().empty());
}

// A FIFO named like a snip, in the snips folder or in the store, would hang a blocking open and
// with it a worker for good; every command answers instead and the menus still list.
TEST_F(SavedSnips, FifosNamedLikeSnipsNeverHangACommand) {
    save(snips / "Snip A.png", solid(4, 2, 10), 0);
    save(snips / "Snip B.png", solid(4, 2, 20), 0);
    ASSERT_EQ(::mkfifo((snips / "Fifo.png").c_str(), 0600), 0);
    auto store = snip::store_dir();
    ASSERT_TRUE(store);
    fs::create_directories(*store);
    for (const char* id : {"Snip A", "Snip B"}) {
        test::write_bytes(*store / fmt::format("{}.json", id),
                          R"({"doc":{},"origin":[0,0],"scale":2,"size":[4,2]})");
        ASSERT_EQ(::mkfifo((*store / fmt::format("{}.png", id)).c_str(), 0600), 0);
    }

    // Each call runs on a thread of its own; one that hangs fails the test instead of blocking it.
    auto answers = [&](auto fn) {
        auto done = std::async(std::launch::async, fn);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            g_main_context_iteration(nullptr, FALSE);
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "a command hung on a FIFO";
                std::quick_exit(1); // the hung thread can't be joined
            }
        }
        return done.get();
    };
    auto listed = answers([&] { return list_saved_snips(snips); });
    ASSERT_EQ(listed.size(), 2u) << "the FIFO is no snip";
    EXPECT_TRUE(listed[0].thumb && listed[1].thumb);
    auto fifo = answers([&] { return recent_snip_cmd(*app, "copy", review::path_key(snips / "Fifo.png")); });
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), "That snip isn't there any more.");

    // The store's FIFOs count as no entry: the snip opens and pins from its saved file alone.
    EXPECT_TRUE(
        answers([&] { return recent_snip_cmd(*app, "open", review::path_key(snips / "Snip A.png")); }));
    EXPECT_TRUE(answers([&] { return saved_snip_scale("Snip B"); }) == 1.0);
    ASSERT_EQ(open_snips().size(), 1u);
    EXPECT_EQ(open_snips()[0].source->w, 4u);
    EXPECT_EQ(answers([&] { return list_saved_snips(snips); }).size(), 2u);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST_F(SavedSnips, OpenReusesTheOpenSnipOfThatIdSoTwoNeverShareOne) {
    save(snips / "Snip 1.png", solid(3, 2, 50), 0);
    save(snips / "Card.png", solid(3, 2, 60), 0);
    test::write_bytes(snips / "Broken.png", "not a picture");
    {
        // The card shows "Card", out of the editor's session.
        auto st = app->state.lock();
        OpenSnip card;
        card.id = "Card";
        card.path = snips / "Card.png";
        card.flat = std::make_shared<const snip::Picture>(solid(3, 2, 60));
        st->open_snips.push_back(card);
        st->card_current = "Card";
    }

    ASSERT_TRUE(act("open", snips / "Snip 1.png"));
    ASSERT_TRUE(act("open", snips / "Snip 1.png")) << "the second open only makes it current";
    ASSERT_TRUE(act("open", snips / "Card.png"));
    auto open = open_snips();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].id, "Card");
    EXPECT_TRUE(open[0].in_session) << "the card's snip joins the editor, so the card's close leaves it";
    EXPECT_FALSE(open[0].reopened);
    EXPECT_EQ(open[1].id, "Snip 1");
    EXPECT_TRUE(open[1].in_session);
    EXPECT_TRUE(open[1].reopened);
    EXPECT_EQ(open[1].path, snips / "Snip 1.png");
    ASSERT_TRUE(open[1].flat);
    EXPECT_EQ(open[1].flat->rgba, solid(3, 2, 50).rgba);
    EXPECT_EQ(app->state.lock()->editor_current, "Card");

    auto broken = act("open", snips / "Broken.png");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "That picture can't be opened.");
    EXPECT_EQ(open_snips().size(), 2u);
    EXPECT_EQ(app->state.lock()->editor_current, "Card") << "a failed open changes nothing";
}

TEST_F(SavedSnips, CopyPutsThePictureOnTheClipboardAndPinPinsItAtItsKeptScale) {
    const snip::Picture picture = solid(5, 3, 77);
    save(snips / "Snip 1.png", picture, 0);
    test::write_bytes(snips / "Broken.png", "not a picture");

    ASSERT_TRUE(act("copy", snips / "Snip 1.png"));
    const fs::path pasted = root / "pasted.png";
    auto png = off_main([] {
        return test::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"});
    });
    ASSERT_TRUE(png);
    test::write_bytes(pasted, *png);
    auto back = snip::decode_picture(pasted);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->rgba, picture.rgba);
    EXPECT_FALSE(app->state.lock()->last_copied) << "copying a file is not copying an open snip";

    for (const char* action : {"copy", "pin"}) {
        SCOPED_TRACE(action);
        auto broken = act(action, snips / "Broken.png");
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error(), "That picture can't be opened.");
    }

    ASSERT_TRUE(act("pin", snips / "Snip 1.png"));
    // The pin's window is made on a thread of its own that needs this loop.
    EXPECT_TRUE(off_main([] {
        for (int i = 0; i < 1200 && !window_exists("pin-1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return window_exists("pin-1");
    }));
    {
        auto st = app->state.lock();
        ASSERT_EQ(st->pins.size(), 1u);
        EXPECT_EQ(st->pins.begin()->second->rgba, picture.rgba);
    }
    EXPECT_EQ(saved_snip_scale("Snip 1"), 1.0) << "no store entry";
    auto store = snip::store_dir();
    ASSERT_TRUE(store);
    snip::KeptSnip kept{.id = "Snip 1",
                        .doc = nlohmann::json::object(),
                        .source = std::make_shared<const snip::Picture>(picture),
                        .scale = 1.5,
                        .crop = {0, 0, 5, 3}};
    ASSERT_TRUE(snip::keep_markup(*store, kept));
    EXPECT_EQ(saved_snip_scale("Snip 1"), 1.5);
}

TEST_F(SavedSnips, DeleteMovesTheFileToTheTrashAndForgetsItsMarkup) {
    const snip::Picture picture = solid(5, 3, 77);
    save(snips / "Snip 1.png", picture, 0);
    auto store = snip::store_dir();
    ASSERT_TRUE(store);
    ASSERT_TRUE(snip::keep_markup(*store, {.id = "Snip 1",
                                           .doc = nlohmann::json::object(),
                                           .source = std::make_shared<const snip::Picture>(picture),
                                           .scale = 1.0,
                                           .crop = {0, 0, 5, 3}}));
    ASSERT_TRUE(load_markup("Snip 1"));
    {
        // The editor has it open: deleting the file leaves it there.
        auto st = app->state.lock();
        OpenSnip open;
        open.id = "Snip 1";
        open.path = snips / "Snip 1.png";
        open.in_session = true;
        st->open_snips.push_back(open);
    }

    ASSERT_TRUE(act("delete", snips / "Snip 1.png"));
    EXPECT_FALSE(fs::exists(snips / "Snip 1.png"));
    auto trashed = snip::decode_picture(trash / "files" / "Snip 1.png");
    ASSERT_TRUE(trashed) << "the desktop's Trash holds it";
    EXPECT_EQ(trashed->rgba, picture.rgba);
    EXPECT_FALSE(load_markup("Snip 1"));
    EXPECT_EQ(open_snips().size(), 1u);

    auto again = act("delete", snips / "Snip 1.png");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "That snip isn't there any more.");
}
