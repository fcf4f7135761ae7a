// What the snip editor and the card ask of open snips, against the real store, files, Trash and
// clipboard of the test display: snip_save, snip_doc and reopening, edit_session, card_info,
// snip_text, and the snip actions that change which snips are open.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/core/settings.hpp"
#include "app/core/state.hpp"
#include "app/snipping/snip_action.hpp"
#include "app/snipping/snip_commands.hpp"
#include "app/snipping/snip_editing.hpp"
#include "app/snipping/snip_store.hpp"
#include "platform/desktop/file_actions.hpp"
#include "platform/desktop/main_thread.hpp"
#include "pump.hpp"
#include "scratch.hpp"
#include "shown_chooser.hpp"
#include "shown_window.hpp"
#include "snip/drawn_text.hpp"

namespace vexlo::app {
namespace {

// Set before GLib first reads it, which gtk_init or an earlier test in this process would do.
[[maybe_unused]] const auto& desktop_data = vexlo::test::own_desktop_data();

namespace fs = std::filesystem;
namespace desktop = platform::desktop;
using desktop::MainThread;
using nlohmann::json;
using snip::Picture;

// Runs `fn` on another thread, as the task pool runs the commands, while this thread keeps
// GTK's loop going.
template <typename F> auto off_main(F fn) {
    // std::launch::async forces a thread of its own. A deferred task would start only at get(),
    // and wait_for would report it as deferred for ever, so the loop below would not end.
    auto done = std::async(std::launch::async, fn);
    // The wait of 1 ms paces the loop, and the iteration doesn't block, so the end of fn is
    // noticed soon. Without these iterations, a command that needs GTK's thread would wait for
    // this one while this one waits for it.
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    // An exception thrown by fn comes out here, on the test's thread.
    return done.get();
}

// Whether the thread `tid` of this process sleeps on a lock or a condition (a futex wait).
bool sleeps_on_a_lock(pid_t tid) {
    // The file starts with the number of the system call the thread is blocked in, or with the
    // word "running".
    std::ifstream calls("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    // "running" isn't a number, so the read fails and the answer is false. A thread that is gone
    // or a file that can't be read gives false in the same way.
    return calls >> number && number == SYS_futex;
}

// Makes an opaque picture whose colour bytes step up from shade: filled(w, h, 40) repeats 40, 41,
// 42, 255. Unequal channels show up a swap, and different shades let a test tell which picture it
// got back.
Picture filled(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    Picture picture = snip::blank_picture(w, h);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(shade + i % 4);
    return picture;
}

// Gives each test a scratch folder, an emptied Trash and an App whose snips go to a Pictures
// folder inside the scratch one. The helpers that save and act run the commands off the main
// thread, so a test must not hold the state lock while it calls them.
class SnipEditing : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
        MainThread::adopt();
        root = test::scratch_dir("snip-editing");
        ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
        trash = test::empty_trash();
        ::unsetenv("VEXLO_OUTPUT_DIR");
        // The settings name this folder before the App is made from them, so saved snips land
        // where the tests look.
        folder = root / "Pictures";
        fs::create_directories(folder);
        Settings settings = settings_default();
        settings.snipOutputDir = folder.string();
        app = std::make_unique<App>(settings);
    }
    void TearDown() override {
        // SetUp may have stopped before there was an App. Otherwise the background jobs get up to
        // 10 s to end, then the App goes, then the folder, so that no job writes into a folder
        // being removed.
        if (app)
            pump_until([&] { return app->jobs.reap() == 0; }, std::chrono::seconds(10));
        app.reset();
        fs::remove_all(root);
    }

    // Opens a snip of a 20 × 10 source with a saved file "<id>.png" in the snips folder.
    OpenSnip& open(const std::string& id, bool saved = true, bool in_session = false) {
        // The sizes fit together: the crop starts at (2, 1) and covers 16 × 8 of the 20 × 10
        // source, and the flattened picture is 16 × 8. Its shade differs from the source's, so a
        // mix-up of the two would show.
        OpenSnip snip;
        snip.id = id;
        snip.source = std::make_shared<const Picture>(filled(20, 10, 40));
        snip.crop = {2, 1, 16, 8};
        snip.flat = std::make_shared<const Picture>(filled(16, 8, 90));
        snip.in_session = in_session;
        if (saved) {
            snip.path = folder / (id + ".png");
            EXPECT_TRUE(snip::save_image(*snip.path, *snip.flat));
        }
        auto st = app->state.lock();
        st->open_snips.push_back(std::move(snip));
        // The lock ends with this call but the reference lives on. Use it before another snip is
        // opened or removed, as a change to the list may move its elements.
        return st->open_snips.back();
    }

    // Keeps the order of the list, so comparing the result also checks that order.
    std::vector<std::string> open_ids() {
        std::vector<std::string> ids;
        for (const auto& s : app->state.lock()->open_snips)
            ids.push_back(s.id);
        return ids;
    }

    // Sends the picture as raw bytes with its size in the headers, written as text. "0" doesn't
    // ask for a copy to the clipboard, yet the answer may still say copied, when the clipboard
    // held this snip already.
    Result<json> save(const std::string& id, const Picture& picture, const char* copy = "0") {
        SnipSave request{.json_body = false,
                         .body = picture.rgba,
                         .headers = {{"id", id},
                                     {"w", std::to_string(picture.w)},
                                     {"h", std::to_string(picture.h)},
                                     {"copy", copy}}};
        return off_main([&] { return snip_save_cmd(*app, request); });
    }

    // Without an id the command acts on no snip, which some tests use to show that nothing is
    // touched.
    Result<void> act(const std::optional<std::string>& id, const std::string& action) {
        return off_main([&] { return snip_action_cmd(*app, id, action, std::nullopt); });
    }

    fs::path root, folder, trash;
    // Held by pointer so that TearDown can end it before the folder is removed.
    std::unique_ptr<App> app;
};

TEST_F(SnipEditing, SnipSaveReadsItsHeadersAndWritesTheSavedFile) {
    // The id is also the file's name, so the accent, the space and the markup characters must come
    // through both the header and the path unchanged.
    open("Café <&>");
    // The bytes of a picture 2 wide and 5 high, 4 to a pixel: 40 in all. Alpha is 200 like the
    // rest, so a save that dropped or applied it would change the bytes.
    const std::vector<std::uint8_t> six(2 * 5 * 4, 200);
    // Two widths are chosen to slip past careless arithmetic. 4294967298 is 2 to the power of 32
    // plus 2, so cut to 32 bits it would be 2 and fit the 40 bytes. 2147483648 squared times 4 is
    // 2 to the power of 64, which wraps to 0 and would match an empty body.
    const struct {
        const char* name;
        bool json_body;
        std::map<std::string, std::string> headers;
        // How much of the 40 bytes to send, so it must not be above 40.
        std::size_t body_bytes;
        std::optional<std::string> error; // none: saved
    } cases[] = {
        {"a name beyond ASCII, percent-decoded on the way",
         false,
         {{"id", "Café <&>"}, {"w", "2"}, {"h", "5"}},
         40,
         std::nullopt},
        {"a height with a plus sign", false, {{"id", "Café <&>"}, {"w", "2"}, {"h", "+5"}}, 40, std::nullopt},
        {"a width of 0",
         false,
         {{"id", "Café <&>"}, {"w", "0"}, {"h", "5"}},
         0,
         "The picture is the wrong size."},
        {"a negative width",
         false,
         {{"id", "Café <&>"}, {"w", "-2"}, {"h", "5"}},
         40,
         "The picture is the wrong size."},
        {"a width past 32 bits",
         false,
         {{"id", "Café <&>"}, {"w", "4294967298"}, {"h", "5"}},
         40,
         "The picture is the wrong size."},
        {"a size whose bytes wrap past 64 bits to an empty body's",
         false,
         {{"id", "Café <&>"}, {"w", "2147483648"}, {"h", "2147483648"}},
         0,
         "The picture is the wrong size."},
        {"a body of another size",
         false,
         {{"id", "Café <&>"}, {"w", "2"}, {"h", "5"}},
         36,
         "The picture is the wrong size."},
        {"a JSON body", true, {{"id", "Café <&>"}, {"w", "2"}, {"h", "5"}}, 40, "No picture came with it."},
        {"no id", false, {{"w", "2"}, {"h", "5"}}, 40, "No snip was named."},
        {"an id with a line break",
         false,
         {{"id", "Café\n"}, {"w", "2"}, {"h", "5"}},
         40,
         "No snip was named."},
        {"a snip that isn't open",
         false,
         {{"id", "Cafe"}, {"w", "2"}, {"h", "5"}},
         40,
         "That snip isn't open any more."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SnipSave request{.json_body = c.json_body,
                         .body = std::vector<std::uint8_t>(six.begin(), six.begin() + c.body_bytes),
                         .headers = c.headers};
        auto answer = off_main([&] { return snip_save_cmd(*app, request); });
        if (c.error) {
            // A save that wrongly succeeds is turned into the word "saved", so the failure message
            // shows what happened.
            EXPECT_EQ(answer ? "saved" : answer.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        // Compares the whole object, so an extra or missing field fails as well.
        EXPECT_EQ(*answer, (json{{"copied", false},
                                 {"path", (folder / "Café <&>.png").string()},
                                 {"olderOnClipboard", false}}));
        // Reads the file itself instead of relying on the answer. PNG loses nothing, so the bytes
        // must match exactly.
        auto written = snip::decode_picture(folder / "Café <&>.png");
        ASSERT_TRUE(written);
        EXPECT_EQ(written->w, 2u);
        EXPECT_EQ(written->rgba, six);
        // The open snip must hold the new picture too. Its height was 8 before the save.
        auto st = app->state.lock();
        EXPECT_EQ(find_open_snip_locked(*st, "Café <&>")->flat->h, 5u);
    }

    // A snip without a file keeps the picture in memory only.
    open("Unsaved", false);
    EXPECT_EQ(save("Unsaved", filled(3, 3, 1)),
              (json{{"copied", false}, {"path", nullptr}, {"olderOnClipboard", false}}));
    EXPECT_EQ(app->state.lock()->open_snips.back().flat->w, 3u);
}

TEST_F(SnipEditing, ASavedSnipIsCopiedAgainWhileTheClipboardStillHoldsIt) {
    open("Snip A");
    // "1" asks for a copy. The next save doesn't ask, and is copied because the clipboard still
    // holds this snip.
    auto first = save("Snip A", filled(4, 4, 10), "1");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["copied"], true);
    EXPECT_TRUE(app->state.lock()->open_snips.back().copied);

    auto again = save("Snip A", filled(4, 4, 20));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["copied"], true) << "nothing else was copied since";
    // xclip asks the clipboard's owner, which is this process, so GTK's loop must run to answer
    // it. Called on this thread, the paste would wait for itself.
    const std::string png = off_main([] { return output_of("xclip -selection clipboard -t image/png -o"); });
    std::ofstream(root / "pasted.png", std::ios::binary)
        .write(png.data(), static_cast<std::streamsize>(png.size()));
    // The stream above is a temporary and closes at the end of its statement, so the file is
    // complete by now.
    auto pasted = snip::decode_picture(root / "pasted.png");
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->rgba, filled(4, 4, 20).rgba) << "the newest picture";

    // Another program takes the clipboard: later saves leave it alone.
    const std::uint32_t ours = desktop::clipboard_sequence();
    // The trailing & and the redirected output let the shell return while xclip stays behind to
    // serve the text. With -loops 1 it serves one paste and then ends, so the text can be read
    // just once below.
    off_main(
        [] { return output_of("printf other | xclip -selection clipboard -loops 1 >/dev/null 2>&1 &"); });
    // The change of owner reaches this process through GTK's loop. Saving before it is seen would
    // find the clipboard still marked as ours and take it back.
    ASSERT_TRUE(pump_until([&] { return desktop::clipboard_sequence() != ours; }, std::chrono::seconds(5)));
    auto later = save("Snip A", filled(4, 4, 30));
    ASSERT_TRUE(later);
    EXPECT_EQ((*later)["copied"], false);
    // The one paste that xclip serves. It shows that the save left the other program's text in
    // place.
    EXPECT_EQ(off_main([] { return output_of("xclip -selection clipboard -o"); }), "other");

    // The Copy button copies the picture and makes the clipboard follow the snip again; Copy file
    // puts the saved file there for a file manager.
    ASSERT_TRUE(act("Snip A", "copy"));
    {
        // The inner block gives up the lock before the next command, which runs on another thread
        // and needs the state.
        auto st = app->state.lock();
        ASSERT_TRUE(st->last_copied);
        EXPECT_EQ(st->last_copied->id, "Snip A");
        EXPECT_EQ(st->last_copied->sequence, desktop::clipboard_sequence());
    }
    // Not asked to copy, so this succeeds just because the Copy action made the clipboard follow
    // the snip again.
    EXPECT_EQ((*save("Snip A", filled(4, 4, 40)))["copied"], true);
    ASSERT_TRUE(act("Snip A", "copyFile"));
    const std::string uris =
        off_main([] { return output_of("xclip -selection clipboard -t text/uri-list -o"); });
    // The folder in front depends on the scratch place, so the check looks for parts of the
    // address. The space in the name must be written as %20.
    EXPECT_NE(uris.find("file://"), std::string::npos) << uris;
    EXPECT_NE(uris.find("/Pictures/Snip%20A.png"), std::string::npos) << uris;
}

TEST_F(SnipEditing, CloseEditAndDeleteActOnlyOnTheSnipsTheyShould) {
    // "Card" isn't part of the editing session and "Editing" is. That flag decides below whether
    // closing a card also removes the snip.
    open("Card");
    open("Editing", true, true);

    // Closing the card of a snip that the editor shows too leaves it open.
    app->state.lock()->card_current = "Editing";
    ASSERT_TRUE(act("Editing", "close"));
    EXPECT_EQ(open_ids(), (std::vector<std::string>{"Card", "Editing"}));
    EXPECT_FALSE(app->state.lock()->card_current);

    // Actions on a snip that isn't open change nothing and touch no file.
    for (const char* action : {"delete", "edit", "close"}) {
        // "../Card" would name a path if an id were joined to a folder unchecked. It matches no
        // open snip, so the action succeeds without doing anything, as it does with no id at all.
        SCOPED_TRACE(action);
        EXPECT_TRUE(act("../Card", action));
        EXPECT_TRUE(act(std::nullopt, action));
        EXPECT_EQ(open_ids(), (std::vector<std::string>{"Card", "Editing"}));
        EXPECT_TRUE(fs::exists(folder / "Card.png"));
    }
    // Actions that must produce something from the snip answer with a sentence instead, each its
    // own.
    EXPECT_EQ(act("Gone", "copy").error(), "Nothing to copy yet.");
    EXPECT_EQ(act("Gone", "copyFile").error(), "This snip isn't saved as a file. Use Save as first.");
    EXPECT_EQ(act("Gone", "show").error(), "This snip isn't saved as a file.");
    EXPECT_EQ(act("Gone", "pin").error(), "Nothing to pin yet.");
    EXPECT_EQ(act("Gone", "saveAs").error(), "Nothing to save yet.");

    // Edit moves the card's snip into the editor.
    app->state.lock()->card_current = "Card";
    // Edit changes three things together: the snip joins the session, becomes the editor's current
    // one and leaves the card.
    ASSERT_TRUE(act("Card", "edit"));
    {
        auto st = app->state.lock();
        EXPECT_TRUE(find_open_snip_locked(*st, "Card")->in_session);
        EXPECT_EQ(st->editor_current, "Card");
        EXPECT_FALSE(st->card_current);
    }

    // Closing the card of a snip the editor doesn't show removes it.
    open("Card 2");
    app->state.lock()->card_current = "Card 2";
    // This snip was opened outside the session, so nothing else shows it once the card is closed.
    ASSERT_TRUE(act("Card 2", "close"));
    EXPECT_EQ(open_ids(), (std::vector<std::string>{"Card", "Editing"}));

    // Delete: the file goes to the Trash, the markup is forgotten, the editor moves on.
    snip_doc_cmd(*app, "Card", json::object());
    // The markup is written by a background job. It must be on disk before the delete, or finding
    // none afterwards would prove nothing.
    ASSERT_TRUE(pump_until([&] { return app->jobs.reap() == 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(load_markup("Card"));
    ASSERT_TRUE(act("Card", "delete"));
    EXPECT_EQ(open_ids(), (std::vector<std::string>{"Editing"}));
    // The editor was on "Card", so it moves to the one session snip that is left.
    EXPECT_EQ(app->state.lock()->editor_current, "Editing");
    EXPECT_FALSE(fs::exists(folder / "Card.png"));
    EXPECT_TRUE(fs::exists(trash / "files" / "Card.png"));
    EXPECT_FALSE(load_markup("Card"));

    // A file already removed by hand: the snip still goes.
    fs::remove(folder / "Editing.png");
    ASSERT_TRUE(act("Editing", "delete"));
    EXPECT_TRUE(open_ids().empty());
    // With no snip left the editor has no current one, rather than the id of a deleted snip.
    EXPECT_FALSE(app->state.lock()->editor_current);
}

TEST_F(SnipEditing, DeleteWaitsForTheSnipsQueuedSaveAndNothingWritesTheFileBack) {
    open("Busy", true, true);
    // Holds the first place in this snip's line, so whatever comes for the same id queues behind
    // it. Resetting the optional ends the turn.
    std::optional<SnipTurn> writing(std::in_place, "Busy"); // a save of this snip under way
    writing->wait();
    // 0 means the thread hasn't started, as a real thread id is not 0.
    std::atomic<pid_t> deleter = 0;
    // The future's destructor waits for this thread, and it runs before that of writing, which was
    // declared earlier. Leaving the test with the turn still held would hang there, which is why
    // queued gives the turn up on failure.
    auto deleting = std::async(std::launch::async, [&] {
        deleter = ::gettid();
        return snip_action_cmd(*app, "Busy", "delete", {});
    });
    // Each in its place in the snip's line before the next comes: the delete, then a later save.
    // The delete has its place once its thread sleeps, as nothing else here holds what it takes;
    // the save takes its place as it hands the snip its new picture. Stopped early, the test lets
    // the first save end, so the delete it holds up ends too.
    auto queued = [&](auto placed) {
        if (pump_until(placed))
            return true;
        writing.reset();
        return false;
    };
    // The id is tested first, so /proc isn't asked about thread 0 before the delete has started.
    ASSERT_TRUE(queued([&] { return deleter != 0 && sleeps_on_a_lock(deleter); }))
        << "the delete never waited";
    const Picture later = filled(5, 5, 7);
    SnipSave request{
        .json_body = false, .body = later.rgba, .headers = {{"id", "Busy"}, {"w", "5"}, {"h", "5"}}};
    auto saving = std::async(std::launch::async, [&] { return snip_save_cmd(*app, request); });
    // The new picture in the open snip is the sign that the save has come. It is a copy of the
    // bytes sent and differs in size from the 16 × 8 picture before it.
    ASSERT_TRUE(queued([&] {
        auto st = app->state.lock();
        const OpenSnip* snip = find_open_snip_locked(*st, "Busy");
        return snip && snip->flat && snip->flat->rgba == later.rgba;
    })) << "the save never came";
    // Both are queued now but neither may have acted: the file and the open snip are still as they
    // were.
    EXPECT_TRUE(fs::exists(folder / "Busy.png")) << "the delete waits for the save before it";
    EXPECT_EQ(open_ids(), (std::vector<std::string>{"Busy"}));

    // Lets the delete go first and the later save after it.
    writing.reset();
    // Polls with a wait of zero while GTK's loop runs, so the get() below returns at once and
    // doesn't stop the loop while the delete may need it.
    ASSERT_TRUE(
        pump_until([&] { return deleting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(deleting.get());
    ASSERT_TRUE(
        pump_until([&] { return saving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto saved = saving.get();
    // Two outcomes are right. The save may end with the picture kept in memory and no path, or
    // find that the snip has been closed. What it may not do is report a file.
    if (saved)
        EXPECT_EQ((*saved)["path"], nullptr) << "the file went to the Trash";
    else
        EXPECT_EQ(saved.error(), "That snip isn't open any more.");
    EXPECT_FALSE(fs::exists(folder / "Busy.png")) << "not written back";
    EXPECT_TRUE(fs::exists(trash / "files" / "Busy.png"));
}

TEST_F(SnipEditing, ASavedSnipsDocumentIsKeptAndReopensWithItsPointerAndMask) {
    // The reference is used for the fields below before the next open() changes the list.
    OpenSnip& snip = open("Kept");
    snip.mask = std::vector<snip::PointF>{{2, 1}, {18, 1}, {2, 9}};
    snip.pointer = std::make_shared<const Picture>(filled(3, 3, 250));
    snip.pointer_x = 5, snip.pointer_y = 4;
    snip.scale = 1.25;
    // The crop has fractions on purpose, to show how it is turned into whole pixels when the snip
    // is reopened.
    const json doc = {{"v", 1},
                      {"crop", {{"x", 1.5}, {"y", 0.4}, {"w", 17.2}, {"h", 9}}},
                      {"mask", {{2, 1}, {18, 1}, {2, 9}}},
                      {"objects", {{{"id", 1}, {"type", "pointer"}, {"x", 5}, {"y", 4}}}}};
    open("Unsaved", false);
    // No snip of this name is open, so there is nothing to attach the document to and no entry is
    // written.
    snip_doc_cmd(*app, "Nobody", doc);
    snip_doc_cmd(*app, "Unsaved", doc);
    // Two keeps in a row for one snip: if their jobs finished in the wrong order, the empty
    // document would be left on disk.
    snip_doc_cmd(*app, "Kept", json::object());
    snip_doc_cmd(*app, "Kept", doc); // the later keep wins
    ASSERT_TRUE(pump_until([&] { return app->jobs.reap() == 0; }, std::chrono::seconds(10)));
    // Index 0 is "Kept" and 1 is "Unsaved", in the order they were opened.
    EXPECT_EQ(app->state.lock()->open_snips[0].doc, doc);
    EXPECT_EQ(app->state.lock()->open_snips[1].doc, doc) << "kept in memory only";
    EXPECT_FALSE(load_markup("Unsaved"));
    EXPECT_FALSE(load_markup("Nobody"));

    // Builds the snip again from the file and its stored markup. The open snip still has its
    // document, but isn't used: once the entry is forgotten below, the document is gone from the
    // result too.
    auto reopened = reopen_snip(folder / "Kept.png", "Kept");
    ASSERT_TRUE(reopened) << reopened.error();
    EXPECT_EQ(reopened->doc, doc);
    // The document's crop goes to the nearest whole pixels: 1.5 becomes 2, 0.4 becomes 0 and 17.2
    // becomes 17.
    EXPECT_EQ(reopened->crop, (snip::Rect{2, 0, 17, 9}));
    EXPECT_EQ(reopened->scale, 1.25);
    ASSERT_TRUE(reopened->mask);
    EXPECT_EQ(reopened->mask->size(), 3u);
    ASSERT_TRUE(reopened->pointer);
    EXPECT_EQ(reopened->pointer->rgba, filled(3, 3, 250).rgba);
    EXPECT_EQ(reopened->pointer_x, 5);
    // 20 wide is the source before cropping. The saved file is 16 wide, so this can't have come
    // from there.
    EXPECT_EQ(reopened->source->w, 20u) << "the whole source's size";
    EXPECT_TRUE(reopened->flat) << "the saved file";
    EXPECT_TRUE(reopened->reopened && reopened->in_session);
    const json meta = snip_meta(*reopened);
    // The place comes from the pointer's own fields and the size from its 3 × 3 picture.
    EXPECT_EQ(meta["pointer"], (json{{"x", 5}, {"y", 4}, {"w", 3}, {"h", 3}}));
    EXPECT_EQ(meta["name"], "Kept.png");

    // Without an entry the file alone reopens; a file that isn't a picture then can't.
    forget_markup("Kept");
    reopened = reopen_snip(folder / "Kept.png", "Kept");
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(reopened->doc);
    // With no markup the picture in the file is all there is, so the crop covers the whole of its
    // 16 × 8 and the scale falls back to 1.
    EXPECT_EQ(reopened->crop, (snip::Rect{0, 0, 16, 8}));
    EXPECT_EQ(reopened->scale, 1.0);
    std::ofstream(folder / "Kept.png") << "not a picture";
    EXPECT_EQ(reopen_snip(folder / "Kept.png", "Kept").error(), "That picture can't be opened.");
    // With an entry, an unreadable saved file still reopens, without a flattened picture.
    snip_doc_cmd(*app, "Kept", doc);
    // Waits for the new entry to be on disk, since reopening without it would fail on the spoiled
    // file.
    ASSERT_TRUE(pump_until([&] { return app->jobs.reap() == 0; }, std::chrono::seconds(10)));
    reopened = reopen_snip(folder / "Kept.png", "Kept");
    ASSERT_TRUE(reopened);
    // The source comes from the entry, so only the flattened picture is missing.
    EXPECT_FALSE(reopened->flat);
}

TEST_F(SnipEditing, TheSessionAndTheCardDescribeTheirSnips) {
    // With nothing open the list is an empty array, not null, so a reader can go through it
    // without a check.
    EXPECT_EQ(edit_session_cmd(*app), (json{{"current", nullptr}, {"snips", json::array()}}));
    EXPECT_EQ(card_info_cmd(*app), nullptr);

    open("One", true, true);
    open("Card");
    open("Two", false, true);
    // No current snip has been set yet, so the last one in the session is taken.
    EXPECT_EQ(edit_session_cmd(*app)["current"], "Two");
    app->state.lock()->editor_current = "One";
    const json session = edit_session_cmd(*app);
    EXPECT_EQ(session["current"], "One");
    // "Card" stands between the other two in the open snips but is left out, as it isn't in the
    // session.
    ASSERT_EQ(session["snips"].size(), 2u);
    // A snip without a file still has a name to show, made from its id, while its path is null.
    EXPECT_EQ(session["snips"][1]["name"], "Two.png");
    EXPECT_EQ(session["snips"][1]["path"], nullptr);
    EXPECT_EQ(session["snips"][0]["crop"], (json{{"x", 2}, {"y", 1}, {"w", 16}, {"h", 8}}));

    app->state.lock()->card_current = "Card";
    json card = card_info_cmd(*app);
    EXPECT_EQ(card["id"], "Card");
    EXPECT_EQ(card["flat"], (json{{"w", 16}, {"h", 8}}));
    EXPECT_EQ(card["folder"], folder.string());
    // Index 1 is "Card", the second one opened. Its picture is taken away while it is still the
    // current card.
    app->state.lock()->open_snips[1].flat.reset();
    EXPECT_EQ(card_info_cmd(*app), nullptr) << "no flattened picture";
}

TEST_F(SnipEditing, SnipTextReadsTheWordsAndTagsACardNumber) {
    // Dark letters on a light ground. The number passes the check sum of card numbers: the doubled
    // digits give 8 + 7 × 2 = 22, the others 8, and 30 is a multiple of 10.
    const auto drawing = snip::test::draw({{"Pay with 4111 1111 1111 1111 today", 28, 20, 20}}, 700, 80,
                                          {1, 1, 1, 1}, {0.1, 0.1, 0.1, 1});
    OpenSnip& snip = open("Text", false);
    // Only the source is replaced. The area to read is given to the command below in the source's
    // pixels, 700 × 80, so the old crop doesn't limit it.
    snip.source = std::make_shared<const Picture>(drawing.picture);
    auto read = off_main([&] {
        return snip_text_cmd(*app, "Text", json{{"x", 0}, {"y", 0}, {"w", 700}, {"h", 80}});
    });
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ((*read)["lines"].size(), 1u);
    EXPECT_EQ((*read)["lines"][0]["text"], "Pay with 4111 1111 1111 1111 today");
    ASSERT_EQ((*read)["found"].size(), 1u);
    EXPECT_EQ((*read)["found"][0]["kind"], "card");
    // words[2] is "4111", after "Pay" and "with". The find must start at that word's left edge,
    // within 4 pixels, not at the start of the line.
    EXPECT_NEAR((*read)["found"][0]["x"].get<double>(), drawing.words[2].x, 4);

    // An area of no width has nothing to read, which gives empty lists rather than an error.
    EXPECT_EQ(snip_text_cmd(*app, "Text", json{{"w", 0}}),
              (json{{"lines", json::array()}, {"found", json::array()}}));
    EXPECT_EQ(snip_text_cmd(*app, "Closed", json::object()).error(), "That snip isn't open any more.");
}

// Calls one of GTK's getters that return a string the caller must free, and copies it first. Null,
// which GTK gives when there is no value yet, becomes an empty text.
std::string chooser_text(GtkWidget* dialog, gchar* (*read)(GtkFileChooser*)) {
    gchar* text = read(GTK_FILE_CHOOSER(dialog));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Save as: the chooser opens in the snips folder on the snip's name with its type chosen; a name
// typed without an extension gets the chosen type's; cancelling writes nothing.
TEST_F(SnipEditing, SaveAsWritesACopyWhereTheUserChooses) {
    open("Snip 3");
    open("Photo");
    // Only the path changes, and no file of that name exists. The JPEG type must follow from the
    // path, and the picture from memory.
    app->state.lock()->open_snips.back().path = folder / "Photo.jpg";
    const struct {
        const char* name;
        std::string id, suggested, filter, typed;
        bool accept;
        std::optional<fs::path> written;
    } cases[] = {
        {"a PNG snip saved under a new name", "Snip 3", "Snip 3.png", "PNG picture", "copy", true,
         folder / "copy.png"},
        {"a JPEG snip suggests JPEG", "Photo", "Photo.jpg", "JPEG picture", "other", true,
         folder / "other.jpg"},
        {"an extension typed is kept", "Snip 3", "Snip 3.png", "PNG picture", "typed.JPEG", true,
         folder / "typed.JPEG"},
        {"cancelled", "Snip 3", "Snip 3.png", "PNG picture", "never", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command doesn't return until the chooser is answered, so it runs on a thread of its
        // own while this one plays the user.
        auto saving = std::async(std::launch::async,
                                 [&] { return snip_action_cmd(*app, c.id, "saveAs", std::nullopt); });
        GtkWidget* dialog = shown_chooser("Save as");
        ASSERT_NE(dialog, nullptr) << "no chooser on screen";
        // GTK loads the chooser's folder in the background, so it may not be known as soon as the
        // window shows.
        pump_until(
            [&] { return chooser_text(dialog, gtk_file_chooser_get_current_folder) == folder.string(); });
        EXPECT_EQ(chooser_text(dialog, gtk_file_chooser_get_current_folder), folder.string());
        EXPECT_EQ(chooser_text(dialog, gtk_file_chooser_get_current_name), c.suggested);
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : "", c.filter.c_str());
        // Typed only after the suggested name was checked, as this replaces it.
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), c.typed.c_str());
        gtk_dialog_response(GTK_DIALOG(dialog), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(
            pump_until([&] { return saving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       std::chrono::seconds(10)));
        auto done = saving.get();
        // Cancelling counts as success as well, so the file checks below have to tell the two
        // apart.
        EXPECT_TRUE(done) << done.error();
        if (!c.written) {
            EXPECT_FALSE(fs::exists(folder / c.typed));
            continue;
        }
        auto copy = snip::decode_picture(*c.written);
        ASSERT_TRUE(copy) << "no picture at " << *c.written;
        // 16 is the width of the flattened picture. The source would give 20.
        EXPECT_EQ(copy->w, 16u);
    }
    EXPECT_TRUE(fs::exists(folder / "Snip 3.png")) << "the snip keeps its own file";
}

// Snips in the snips folder are the user's files: saved again from the editor they keep the
// mode they have, and a copy saved as a new file follows the umask.
TEST_F(SnipEditing, SavedSnipsKeepTheirModeAndNewCopiesFollowTheUmask) {
    // The umask belongs to the whole process, so the old one is kept here and put back at the end
    // for the tests that follow.
    const mode_t was = ::umask(027);
    auto mode = [](const fs::path& file) {
        struct stat st {};
        // Keeps just the permission bits. A missing file gives 0, which matches neither mode
        // expected below.
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    open("Snip 3");
    ::chmod((folder / "Snip 3.png").c_str(), 0644);
    auto saved = save("Snip 3", filled(16, 8, 120));
    ASSERT_TRUE(saved) << saved.error();
    // A file made anew under this umask would get 0640, so 0644 shows that the mode of the old
    // file was carried over.
    EXPECT_EQ(mode(folder / "Snip 3.png"), 0644u) << "saved over";

    auto saving = std::async(std::launch::async,
                             [&] { return snip_action_cmd(*app, "Snip 3", "saveAs", std::nullopt); });
    GtkWidget* dialog = shown_chooser("Save as");
    ASSERT_NE(dialog, nullptr) << "no chooser on screen";
    pump_until([&] { return chooser_text(dialog, gtk_file_chooser_get_current_folder) == folder.string(); });
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "copy.png");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(
        pump_until([&] { return saving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(60)));
    auto copied = saving.get();
    ASSERT_TRUE(copied) << copied.error();
    // A new file starts from 0666, and the umask 027 takes away the group's write and all access
    // for others, which leaves 0640.
    EXPECT_EQ(mode(folder / "copy.png"), 0640u) << "Save as";
    ::umask(was);
}

// A name typed without an extension whose ".png" name is taken is not replaced unasked: the
// chooser comes back on the full name, where GTK asks before replacing.
TEST_F(SnipEditing, SaveAsNeverReplacesAFileTheChooserDidNotAskAbout) {
    open("Snip 3");
    std::ofstream(folder / "taken.png") << "kept";
    auto saving = std::async(std::launch::async,
                             [&] { return snip_action_cmd(*app, "Snip 3", "saveAs", std::nullopt); });
    GtkWidget* dialog = shown_chooser("Save as");
    ASSERT_NE(dialog, nullptr) << "no chooser on screen";
    // No file is called "taken", so GTK has nothing to ask about when this name is accepted. The
    // clash appears only once ".png" is added.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "taken");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // A failed check doesn't stop the test here, so the cancel below is still sent and the waiting
    // command can end.
    EXPECT_TRUE(
        pump_until([&] { return chooser_text(dialog, gtk_file_chooser_get_current_name) == "taken.png"; }));
    EXPECT_TRUE(gtk_widget_get_mapped(dialog)) << "the chooser should be showing again";
    // The command must still be waiting for an answer, neither finished nor failed.
    EXPECT_NE(saving.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(
        pump_until([&] { return saving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   std::chrono::seconds(10)));
    EXPECT_TRUE(saving.get());
    std::string kept;
    // Reads back the one word written at the start, so a picture saved over it would show.
    std::ifstream(folder / "taken.png") >> kept;
    EXPECT_EQ(kept, "kept");
}

} // namespace
} // namespace vexlo::app
