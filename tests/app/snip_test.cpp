// Snipping's own rules without the desktop: the overlay labels, reading a pick, cutting each
// kind of pick out of a snapshot, flattening, the overlays' inline commands, and the countdown
// and start rules of delayed snips.
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/core/state.hpp"
#include "app/snipping/snip_commands.hpp"
#include "app/snipping/snip_finish.hpp"
#include "app/snipping/snip_start.hpp"

using namespace vexlo;
using namespace vexlo::app;
using nlohmann::json;
using snip::Picture;
using snip::PointF;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A picture whose every pixel tells where it is: red = x, green = y (mod 256), blue = tag.
snip::SharedPicture marked(std::uint32_t w, std::uint32_t h, std::uint8_t tag) {
    // Filled while still mutable, then moved into a shared const picture, so a test can check by
    // pointer that a cut holds this very picture and not a copy.
    Picture p = snip::blank_picture(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Rows follow one another without padding, four bytes to a pixel. The index is widened
            // to size_t before it is multiplied.
            std::uint8_t* px = p.rgba.data() + (std::size_t{y} * w + x) * 4;
            // The casts wrap on purpose: x = 300 is stored as 44, so red and green tell positions
            // apart only within 256 pixels. Alpha is 255 throughout, so a lower alpha in a result
            // was put there by the code under test.
            px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = tag,
            px[3] = 255;
        }
    return std::make_shared<const Picture>(std::move(p));
}

// 1920 × 1080 at (0, 0) and 1280 × 1024 at (1920, 0), windows top first.
snip::Snapshot two_screens() {
    // The screens differ in height, which leaves a gap below the second one from y = 1024 to 1080.
    // These rectangles hold left, top, right and bottom, while the snip::Rect of a crop holds x,
    // y, width and height. Many expected numbers below rest on this layout.
    snip::Snapshot s;
    s.screens.push_back({marked(1920, 1080, 1), 11, "DP-1", Rect{0, 0, 1920, 1080}, true});
    s.screens.push_back({marked(1280, 1024, 2), 22, "DP-2", Rect{1920, 0, 3200, 1024}, false});
    s.windows.push_back({"Inside", 101, Rect{2000, 100, 2400, 400}, false});
    s.windows.push_back({"Over the left edge", 102, Rect{1800, 50, 2100, 250}, false});
    s.windows.push_back({"Maximized", 103, Rect{1920, 0, 3200, 1024}, true});
    // Its right edge, 1920, is the second screen's left edge. They share no pixel, so it must not
    // count as being on that screen.
    s.windows.push_back({"Touching", 104, Rect{1900, 0, 1920, 100}, false});
    return s;
}

// Alpha is the fourth byte of a pixel. The coordinates are not checked, so they must lie inside
// the picture.
std::uint8_t alpha_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    return p.rgba[(std::size_t{y} * p.w + x) * 4 + 3];
}

// Passed wherever the picture should come out of the snapshot. If such a cut asked for a grab
// after all, this error would come back and fail the test.
const WindowGrabber no_grab = [](std::uint64_t) -> Result<Picture> { return fail("no grab here"); };

// The json parameter lets the tests write a pick as a braced list right in the call.
SnipPick pick(const json& arg) {
    return read_snip_pick(arg);
}

} // namespace

TEST(Snip, OverlayLabelsAndPictureNames) {
    // What follows "snip-" must be a whole number with at most one plus before it; a minus, a
    // trailing space or a second sign gives no index. The last label holds twenty digits, more
    // than 64 bits can hold, and must give nothing instead of a wrapped number.
    const struct {
        const char* label;
        std::optional<std::size_t> index;
    } labels[] = {{"snip-0", 0},
                  {"snip-12", 12},
                  {"snip-+12", 12},
                  {"snip-", {}},
                  {"snip-x", {}},
                  {"pin-1", {}},
                  {"snip-+", {}},
                  {"snip--1", {}},
                  {"snip-1 ", {}},
                  {"snip-+-1", {}},
                  {"snip-99999999999999999999", {}}};
    for (const auto& c : labels) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(overlay_index(c.label), c.index);
    }
    // Case doesn't matter, and just the last extension counts: "f.png.part" ends in ".part" and is
    // no image.
    const struct {
        const char* name;
        bool image;
    } names[] = {{"a.PNG", true},  {"b.Jpeg", true},        {"c.jpg", true},
                 {"d.gif", false}, {"no extension", false}, {"f.png.part", false}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_image_ext(c.name), c.image);
    }
}

TEST(Snip, PicksAreReadForgivingly) {
    // A field that is absent or of the wrong type takes its default and doesn't spoil the rest of
    // the pick: index 0, kind "rect", position 0, size 1. Numbers are rounded, so 2.5 gives 3,
    // -2.5 gives -3, 10.4 gives 10 and 3.6 gives 4.
    const struct {
        const char* name;
        json arg;
        std::size_t index;
        std::string kind;
        // Positions are clamped to the 32-bit range before they are narrowed: 1e12 becomes
        // 2147483647 and -1e12 the lowest value. That one is spelled -2147483647 - 1 because
        // 2147483648 does not fit an int.
        std::int32_t x, y, w, h;
        bool video;
    } cases[] = {
        {"null", nullptr, 0, "rect", 0, 0, 1, 1, false},
        {"halves away from zero",
         {{"index", 1}, {"x", 2.5}, {"y", -2.5}, {"w", 10.4}, {"h", 3.6}},
         1,
         "rect",
         3,
         -3,
         10,
         4,
         false},
        {"sizes below 1 become 1", {{"kind", "free"}, {"w", 0.2}, {"h", -5}}, 0, "free", 0, 0, 1, 1, false},
        {"texts are no numbers", {{"x", "5"}, {"w", "9"}, {"kind", 3}}, 0, "rect", 0, 0, 1, 1, false},
        {"far off clamps to 32 bits",
         {{"x", 1e12}, {"y", -1e12}},
         0,
         "rect",
         2147483647,
         -2147483647 - 1,
         1,
         1,
         false},
        {"a negative index is 0", {{"index", -1}, {"video", true}}, 0, "rect", 0, 0, 1, 1, true},
        {"video only when true", {{"video", 1}}, 0, "rect", 0, 0, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = pick(c.arg);
        EXPECT_EQ(p.index, c.index);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.w, c.w);
        EXPECT_EQ(p.h, c.h);
        EXPECT_EQ(p.video, c.video);
    }
}

TEST(Snip, VideoPicksNameWhatTheyRecord) {
    // Copied by value, since the snapshot it is taken from is gone at the end of this statement.
    const auto screen = two_screens().screens[1];
    // An area names the monitor's id and its edges on the desktop: x = 10 on a screen that starts
    // at 1920 gives 1930, and a width of 40 puts the right edge at 1970. Both sides need at least
    // 32 pixels. A window's id goes into the name just as it was sent, sign and leading zero
    // included, but it has to be text.
    const struct {
        const char* name;
        json arg;
        std::optional<std::string> source;
    } cases[] = {
        {"40 × 40 records", {{"x", 10}, {"y", 20}, {"w", 40}, {"h", 40}}, "area:22:1930,20,1970,60"},
        {"32 × 32 records", {{"w", 32}, {"h", 32}}, "area:22:1920,0,1952,32"},
        {"31 × 200 doesn't", {{"w", 31}, {"h", 200}}, std::nullopt},
        {"screen", {{"kind", "screen"}}, "screen:DP-2"},
        {"all screens record the picked one", {{"kind", "all"}}, "screen:DP-2"},
        {"window as sent", {{"kind", "window"}, {"hwnd", "+0101"}}, "window:+0101"},
        {"window without its id", {{"kind", "window"}, {"hwnd", 101}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video_source_id(screen, pick(c.arg)), c.source);
    }
}

TEST(Snip, RectanglePicksCutTheirScreenAndLeaveTheLastArea) {
    auto snapshot = two_screens();
    auto cut =
        cut_snip(snapshot, pick({{"index", 1}, {"x", 100}, {"y", 50}, {"w", 300}, {"h", 300}}), 1.0, no_grab);
    ASSERT_TRUE(cut) << cut.error();
    // Compares pointers: the snip shares the snapshot's picture and keeps its crop beside it, so
    // no pixels are copied here.
    EXPECT_EQ(cut->snip.source, snapshot.screens[1].picture);
    // The crop counts from the corner of the picked screen, not of the desktop.
    EXPECT_EQ(cut->snip.crop, (snip::Rect{100, 50, 300, 300}));
    EXPECT_EQ(cut->snip.monitor, 22u);
    EXPECT_FALSE(cut->snip.mask);
    ASSERT_TRUE(cut->last_area);
    // The last area is kept as desktop edges: 1920 + 100 = 2020 on the left, 2020 + 300 = 2320 on
    // the right and 50 + 300 = 350 at the bottom.
    EXPECT_EQ(*cut->last_area, (SnipArea{"screen:DP-2", 2020, 50, 2320, 350}));

    // Past the picture's edge the flat picture is cut there; wholly outside it is empty.
    auto flat = flatten_snip(
        cut_snip(snapshot, pick({{"x", 1900}, {"y", 1000}, {"w", 50}, {"h", 50}}), 1, no_grab)->snip, false);
    // From x = 1900 just 20 columns are left before 1920, while the rows 1000 to 1049 all lie
    // within the 1080.
    EXPECT_EQ(flat.w, 20u);
    EXPECT_EQ(flat.h, 50u);
    auto outside = flatten_snip(
        cut_snip(snapshot, pick({{"x", 5000}, {"y", 0}, {"w", 50}, {"h", 50}}), 1, no_grab)->snip, false);
    // The product is 0 as soon as either side is, so the test doesn't settle which one.
    EXPECT_EQ(outside.w * outside.h, 0u);
}

TEST(Snip, WindowPicks) {
    auto snapshot = two_screens();
    struct Case {
        const char* name;
        json arg;
        // An empty text marks a case that must succeed; otherwise it is the exact message
        // expected.
        std::string error;
        snip::Rect crop;
        bool rounded;
    } cases[] = {
        {"letters in the id", {{"hwnd", "10a"}}, "No window was picked.", {}, false},
        {"a lone sign", {{"hwnd", "+"}}, "No window was picked.", {}, false},
        {"an id as a number", {{"hwnd", 101}}, "No window was picked.", {}, false},
        {"not in the snapshot", {{"hwnd", "999"}}, "That window has gone.", {}, false},
        {"inside the screen: rounded", {{"hwnd", "101"}}, "", {80, 100, 400, 300}, true},
        {"over the screen's left edge: cut, square", {{"hwnd", "102"}}, "", {0, 50, 180, 200}, false},
        {"maximized: square", {{"hwnd", "103"}}, "", {0, 0, 1280, 1024}, false},
    };
    // Not const, because the fields shared by the cases are added to each pick below.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arg["kind"] = "window";
        c.arg["index"] = 1;
        // A scale other than 1 shows that the corner radius grows with it.
        auto cut = cut_snip(snapshot, pick(c.arg), 1.5, no_grab);
        if (!c.error.empty()) {
            ASSERT_FALSE(cut);
            EXPECT_EQ(cut.error(), c.error);
            continue;
        }
        ASSERT_TRUE(cut) << cut.error();
        // Window edges less the screen's origin: 2000 - 1920 = 80 for the first window. The second
        // runs from 1800 to 2100, so its part left of 1920 goes and the columns 0 to 180 remain.
        EXPECT_EQ(cut->snip.crop, c.crop);
        EXPECT_EQ(cut->snip.source, snapshot.screens[1].picture);
        // A rectangle pick leaves a last area, but a window pick must not.
        EXPECT_FALSE(cut->last_area);
        // An ASSERT, because the mask is dereferenced below and has to be there.
        ASSERT_EQ(cut->snip.mask.has_value(), c.rounded);
        if (c.rounded) {
            // 28 points, radius 8 × 1.5, starting at the top of the top-right corner.
            const auto& mask = *cut->snip.mask;
            // Points 0 to 6 run along the top-right corner, from (468, 100) to (480, 112), and 28
            // is four such runs of seven. They are measured in the source picture, like the crop,
            // and not from the crop's own corner.
            ASSERT_EQ(mask.size(), 28u);
            EXPECT_NEAR(mask[0].x, 80 + 400 - 12, 1e-9);
            EXPECT_NEAR(mask[0].y, 100, 1e-9);
            EXPECT_NEAR(mask[6].x, 80 + 400, 1e-9);
            EXPECT_NEAR(mask[6].y, 100 + 12, 1e-9);
        }
    }

    // Alone: the window's own picture, whole, with the pointer measured from the window.
    snapshot.cursor = marked(16, 16, 9);
    // The window starts at (2000, 100), so the pointer ends up at (390, -10) from its corner. A
    // negative offset must come through as it is.
    snapshot.cursor_x = 2390, snapshot.cursor_y = 90;
    auto alone =
        cut_snip(snapshot, pick({{"kind", "window"}, {"index", 1}, {"hwnd", "101"}, {"alone", true}}), 1.0,
                 [](std::uint64_t window) -> Result<Picture> {
                     // The grabber gets the id as a number, read from the text "101".
                     EXPECT_EQ(window, 101u);
                     // Dereferencing returns a copy of the picture, so the cut's source is the
                     // grabbed picture and not a screen.
                     return *marked(400, 300, 7);
                 });
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->snip.crop, (snip::Rect{0, 0, 400, 300}));
    EXPECT_EQ(alone->snip.mask->size(), 28u);
    EXPECT_EQ(alone->snip.pointer_x, 390);
    EXPECT_EQ(alone->snip.pointer_y, -10);
    // The grabber's own error must reach the caller unchanged, with no fallback to cutting the
    // window out of the screen's picture.
    auto failed =
        cut_snip(snapshot, pick({{"kind", "window"}, {"hwnd", "101"}, {"alone", true}}), 1.0, no_grab);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no grab here");
}

TEST(Snip, FreehandPicksCropToTheirOutlineAndClearWhatLiesOutside) {
    auto snapshot = two_screens();
    auto cut =
        cut_snip(snapshot,
                 pick({{"kind", "free"}, {"points", {{10.4, 20.6}, {30.2, 20.6}, "skipped", {20, 40.9, 1}}}}),
                 1.0, no_grab);
    ASSERT_TRUE(cut) << cut.error();
    // The outline's bounds are widened to whole pixels: x from 10.4 to 30.2 becomes 10 to 31, and
    // y from 20.6 to 40.9 becomes 20 to 41, so both sides are 21.
    EXPECT_EQ(cut->snip.crop, (snip::Rect{10, 20, 21, 21}));
    // The text among the points is dropped, while the point with a third number still counts by
    // its first two.
    ASSERT_EQ(cut->snip.mask->size(), 3u);
    Picture flat = flatten_snip(cut->snip, false);
    ASSERT_EQ(flat.w, 21u);
    EXPECT_EQ(alpha_at(flat, 0, 0), 0) << "the centre (10.5, 20.5) lies above the top edge";
    EXPECT_EQ(alpha_at(flat, 0, 20), 0) << "left of the tip";
    EXPECT_EQ(alpha_at(flat, 10, 5), 255) << "inside";
    // Flat pixel (10, 5) plus the crop's corner (10, 20) is source pixel (20, 25), whose red holds
    // its x, 20. This shows that the crop's offset was applied and the colour left alone.
    EXPECT_EQ(flat.rgba[(5 * 21 + 10) * 4], 20) << "the screen's own pixel (20, 25)";

    // Three usable points are the least that encloses an area. The last list has three entries,
    // but the middle one has no y, so two points remain.
    for (const json& points :
         {json::array({{0, 0}, {50, 50}}), json("not points"), json::array({{0, 0}, {1}, {2, 2}})}) {
        auto few = cut_snip(snapshot, pick({{"kind", "free"}, {"points", points}}), 1.0, no_grab);
        ASSERT_FALSE(few);
        EXPECT_EQ(few.error(), "Draw around what you want to snip.");
    }
}

TEST(Snip, AllScreensJoinOnTransparency) {
    auto snapshot = two_screens();
    auto cut = cut_snip(snapshot, pick({{"kind", "all"}, {"index", 1}}), 1.0, no_grab);
    ASSERT_TRUE(cut) << cut.error();
    const Picture& all = *cut->snip.source;
    ASSERT_EQ(all.w, 3200u);
    // The joined picture spans the bounds of both screens, so the taller one sets the height.
    ASSERT_EQ(all.h, 1080u);
    EXPECT_EQ(cut->snip.crop, (snip::Rect{0, 0, 3200, 1080}));
    // The joined picture belongs to no single monitor; the index of the pick decides which one is
    // named.
    EXPECT_EQ(cut->snip.monitor, 22u);
    // Row 1024 is the first below the second screen and row 1023 its last, so these checks pin the
    // seam to the pixel.
    EXPECT_EQ(alpha_at(all, 1920, 1024), 0);
    EXPECT_EQ(alpha_at(all, 3199, 1079), 0);
    EXPECT_EQ(alpha_at(all, 3199, 1023), 255);
    EXPECT_EQ(all.rgba[(1000 * 3200 + 1930) * 4 + 2], 2) << "the second screen's pixel";
    EXPECT_EQ(all.rgba[(1079 * 3200 + 1919) * 4 + 2], 1) << "the first screen's pixel";
}

TEST(Snip, ThePointerIsKeptWhereItOverlapsAndDrawnInWhenAsked) {
    auto snapshot = two_screens();
    // Opaque white, so its blue of 255 can't be mistaken for the first screen's tag, 1.
    snapshot.cursor =
        std::make_shared<const Picture>(Picture{std::vector<std::uint8_t>(16 * 16 * 4, 255), 16, 16});
    const auto rect = pick({{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}});
    const struct {
        const char* name;
        std::int32_t x, y;
        // The pointer is 16 wide. At x = -8 it reaches to 8 and overlaps the screen; at -16 it
        // ends at 0 and shares no pixel with it.
        bool kept;
    } cases[] = {{"partly off the screen's corner", -8, -8, true},
                 {"touching the left edge from outside", -16, 5, false},
                 {"on the other screen", 1930, 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot.cursor_x = c.x, snapshot.cursor_y = c.y;
        auto cut = cut_snip(snapshot, rect, 1.0, no_grab);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->snip.pointer != nullptr, c.kept);
    }
    snapshot.cursor_x = snapshot.cursor_y = -8;
    auto snip = cut_snip(snapshot, rect, 1.0, no_grab)->snip;
    // Drawing the pointer is decided at flattening, so one snip gives both pictures. Placed at -8,
    // it covers the pixels 0 to 7 in both directions, which makes (7, 7) its last pixel and (8, 8)
    // the first one past it.
    Picture with = flatten_snip(snip, true), without = flatten_snip(snip, false);
    EXPECT_EQ(with.rgba[(7 * 10 + 7) * 4 + 2], 255) << "under the pointer";
    EXPECT_EQ(with.rgba[(8 * 10 + 8) * 4 + 2], 1) << "past the pointer";
    EXPECT_EQ(without.rgba[(7 * 10 + 7) * 4 + 2], 1);

    // The editor draws its document over the source: the pointer is one of its marks.
    json doc = pointer_doc(snip);
    EXPECT_EQ(doc["v"], 1);
    // The whole source's size, not the crop's: the document keeps the crop as a separate field.
    EXPECT_EQ(doc["source"], (json{{"w", 1920}, {"h", 1080}, {"scale", 1.0}}));
    EXPECT_EQ(doc["crop"], (json{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}));
    EXPECT_EQ(doc["mask"], nullptr);
    ASSERT_EQ(doc["objects"].size(), 1u);
    EXPECT_EQ(doc["objects"][0], (json{{"id", 1},
                                       {"type", "pointer"},
                                       {"x", -8},
                                       {"y", -8},
                                       {"w", 16},
                                       {"h", 16},
                                       {"rot", 0},
                                       {"style", json::object()}}));
    // Must be above the ids in use; the pointer already took 1.
    EXPECT_EQ(doc["nextId"], 2);
}

TEST(Snip, OverlayCommandsAnswerFromTheStoredSnapshot) {
    App app{Settings{}};
    EXPECT_EQ(snip_overlay_cmd(app, "snip-0"), std::nullopt) << "no snapshot";
    EXPECT_TRUE(snip_frame_cmd(app, "snip-0").empty());
    {
        // The scope gives the lock back before the commands below read the same state.
        auto st = app.state.lock();
        st->snapshot = SnipOverlays{two_screens(), false, false};
        st->settings.snipMode = "window";
    }
    // "snip-2" reads as a number but lies past the two screens, and the others don't read as an
    // index at all. They get the same answer as when there is no snapshot.
    for (const char* label : {"snip-2", "snip-x", "snip-", "card"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(snip_overlay_cmd(app, label), std::nullopt);
        EXPECT_TRUE(snip_frame_cmd(app, label).empty());
    }
    auto info = snip_overlay_cmd(app, "snip-1");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["index"], 1);
    EXPECT_EQ((*info)["w"], 1280);
    EXPECT_EQ((*info)["h"], 1024);
    // The name shown counts from 1, the index from 0.
    EXPECT_EQ((*info)["screen"], "Screen 2");
    EXPECT_EQ((*info)["main"], false);
    EXPECT_EQ((*info)["screens"], 2);
    EXPECT_EQ((*info)["mode"], "window");
    EXPECT_EQ((*info)["video"], false);
    EXPECT_EQ((*info)["canRecord"], true);
    EXPECT_EQ((*info)["pointer"], nullptr);
    // The window that only touches the screen's edge is left out; one over it is listed.
    ASSERT_EQ((*info)["windows"].size(), 3u);
    EXPECT_EQ((*info)["windows"][1]["hwnd"], "102");
    // 1800 - 1920 = -120: the list gives the window's true place, whereas a cut would trim it to
    // the screen.
    EXPECT_EQ((*info)["windows"][1]["x"], -120);
    // A fresh set of screens is as good here, since the bytes are compared and not the pointers.
    EXPECT_EQ(snip_frame_cmd(app, "snip-1"), two_screens().screens[1].picture->rgba);

    {
        auto st = app.state.lock();
        st->snapshot->video = true;
        // With video overlays during a recording, the answer must say "rect" although the setting
        // still says "window", and must no longer offer to record.
        st->phase = Phase::Recording;
        st->snapshot->snapshot.cursor = std::make_shared<const Picture>(snip::blank_picture(4, 4));
        st->snapshot->snapshot.cursor_x = 100, st->snapshot->snapshot.cursor_y = 7;
        st->snapshot->snapshot.hot_x = 3, st->snapshot->snapshot.hot_y = 2;
    }
    info = snip_overlay_cmd(app, "snip-+1");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["mode"], "rect");
    EXPECT_EQ((*info)["video"], true);
    EXPECT_EQ((*info)["canRecord"], false);
    // 100 + 3 - 1920 = -1817 and 7 + 2 = 9. The pointer is on the other screen, and its place is
    // still reported, as a negative x.
    EXPECT_EQ((*info)["pointer"], (json{{"x", -1817}, {"y", 9}})) << "the hot spot, not the picture's corner";
}

TEST(Snip, PixelsOfOpenSnips) {
    App app{Settings{}};
    auto source = marked(3, 2, 4), flat = marked(1, 1, 5);
    // The crop reaches past the source's right edge: its part is cut to the source.
    auto crop = std::make_shared<const snip::Picture>(snip::crop_picture(*source, 1, 0, 2, 2));
    {
        auto st = app.state.lock();
        st->open_snips.push_back({.id = "Snip A", .source = source, .crop = {1, 0, 5, 2}, .flat = flat});
        // A second snip with the same id but other pixels: the answers must come from the first
        // one.
        st->open_snips.push_back({.id = "Snip A", .source = marked(1, 1, 6)});
    }
    // Part names are matched exactly, case included. A part the snip lacks, an unknown part and an
    // unknown id all give an empty answer and no error.
    const struct {
        const char* id;
        const char* part;
        snip::SharedPicture answer;
    } cases[] = {{"Snip A", "source", source},   {"Snip A", "flat", flat},      {"Snip A", "crop", crop},
                 {"Snip A", "pointer", nullptr}, {"Snip A", "Source", nullptr}, {"Snip A", "", nullptr},
                 {"Snip B", "source", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.part);
        EXPECT_EQ(snip_pixels_cmd(app, c.id, c.part),
                  c.answer ? c.answer->rgba : std::vector<std::uint8_t>{});
    }
}

namespace {

// An App whose snapshots are counted and fail, so that a snip that starts leaves no overlays.
struct CountingApp {
    // The process id keeps test programs that run side by side apart. Several of these objects
    // alive in one process share the folder, and the first to be destroyed removes it.
    fs::path dir = fs::temp_directory_path() / ("vexlo-snip-" + std::to_string(::getpid()));
    // Atomic because it can be raised on another thread while the test reads it. It is declared
    // before the App and so outlives it, which matters as the App's callback writes to it.
    std::atomic<int> snapshots{0};
    App app{Settings{}};
    // The App member is built before this body runs, so the folder set here applies to what is
    // looked up later.
    CountingApp() {
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        // The callback holds this object's address, so the object must stay where it is for as
        // long as a snip may start.
        app.take_snapshot = [this]() -> Result<snip::Snapshot> {
            ++snapshots;
            return fail("counted");
        };
    }
    ~CountingApp() {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir);
    }
    // The lock is held to the end of this statement, and the value is copied out under it.
    std::optional<std::uint32_t> countdown() { return app.state.lock()->snipCountdown; }
};

} // namespace

// The countdown's states as they come, (seconds shown, snapshots taken), each once, until a
// snip was taken and the countdown is gone; then a while more, for a late second snip. A
// countdown that has just ended may show nothing a moment before its snip is counted.
using CountdownState = std::pair<std::optional<std::uint32_t>, int>;
std::vector<CountdownState> countdown_states(CountingApp& f) {
    std::vector<CountdownState> seen;
    auto look = [&] {
        CountdownState now{f.countdown(), f.snapshots.load()};
        // Repeats are dropped, so what is compared is the order of the states and not how long
        // each one lasted.
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        return now;
    };
    // The deadline turns a countdown that never ends into a failed comparison instead of a hung
    // test.
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        auto now = look();
        // Both are needed: the countdown alone may be gone a moment before the snapshot is
        // counted.
        if (!now.first && now.second > 0)
            break;
        std::this_thread::sleep_for(5ms);
    }
    // Longer than one tick of a second, so a replaced countdown that still snipped would show up
    // as a further state.
    for (auto end = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < end;) {
        look();
        std::this_thread::sleep_for(5ms);
    }
    // Drops the in-between state, so {1, 0}, {none, 0}, {none, 1} reads as {1, 0}, {none, 1}.
    // After a second snip the list would end in {none, 2}; nothing is dropped then, and the
    // comparison fails.
    if (seen.size() >= 2 && seen[seen.size() - 2] == CountdownState{std::nullopt, 0} &&
        seen.back() == CountdownState{std::nullopt, 1})
        seen.erase(seen.end() - 2);
    return seen;
}

TEST(Snip, OnlyTheNewestCountdownCountsAndSnips) {
    // A 2-second delay replaced by a 3-second one: the view follows the newer, and exactly one
    // snip starts, when the newer one ends: the older one's last tick neither clears the newer
    // nor snips. Read in order of what happened, however late a busy machine runs the ticks.
    using S = CountdownState;
    CountingApp f;
    // The first state expected below is 3 seconds with no snapshot, so the countdown must already
    // be set when the call returns.
    snip_later(f.app, 2);
    snip_later(f.app, 3);
    EXPECT_EQ(countdown_states(f), (std::vector<S>{{3u, 0}, {2u, 0}, {1u, 0}, {std::nullopt, 1}}));

    // Cancelled, then delayed again at once: the first countdown ends without a snip.
    CountingApp g;
    snip_later(g.app, 1);
    g.app.state.lock()->snipCountdown.reset(); // "snipCountdownCancel"
    // The cancelled countdown runs out about when this one goes from 2 to 1. It finds a countdown
    // that isn't its own and has to leave it alone, so finding one set at all is not enough to go
    // on.
    snip_later(g.app, 2);
    EXPECT_EQ(countdown_states(g), (std::vector<S>{{2u, 0}, {1u, 0}, {std::nullopt, 1}}));
}

TEST(Snip, StartsAreRefusedWhileOverlaysAreOpenOrARecordingCountsDown) {
    const struct {
        const char* name;
        Phase phase;
        bool overlays_open;
        SnipFor what;
        bool starts;
    } cases[] = {
        {"idle picture", Phase::Idle, false, SnipFor::Picture, true},
        {"picture while recording", Phase::Recording, false, SnipFor::Picture, true},
        {"video while idle", Phase::Idle, false, SnipFor::Video, true},
        {"video while recording", Phase::Recording, false, SnipFor::Video, false},
        {"countdown", Phase::Countdown, false, SnipFor::Picture, false},
        {"overlays open", Phase::Idle, true, SnipFor::Picture, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each case, so neither the count nor the phase carries over.
        CountingApp f;
        {
            auto st = f.app.state.lock();
            st->phase = c.phase;
            if (c.overlays_open)
                st->snapshot = SnipOverlays{two_screens(), false, false};
        }
        start_snip(f.app, c.what, SnipFrom::Elsewhere);
        // Waits at most 6000 × 10 ms, a minute. The start has to be over before this App goes,
        // since its callback points into it. A refused start leaves nothing to wait for.
        for (int i = 0; i < 6000 && snip_starting(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(f.snapshots, c.starts ? 1 : 0);
        EXPECT_FALSE(snip_starting()) << "a failed snapshot ends the start";
    }
}

// Two snips in one second, saved or not, never share an id; a saved one is named after its
// file, and a name an unsaved snip holds is skipped in the folder too.
// A saved snip is the user's file: it follows the umask like any other program's.
TEST(Snip, ASavedSnipFollowsTheUmask) {
    CountingApp f;
    // Inside the App's folder, so the destructor removes the saved files as well.
    const fs::path out = f.dir / "out";
    ::setenv("VEXLO_OUTPUT_DIR", out.c_str(), 1);
    auto cut = cut_snip(two_screens(), pick({{"w", 4}, {"h", 4}}), 1.0, no_grab);
    ASSERT_TRUE(cut);
    f.app.state.lock()->settings.snipCopy = false;
    // The umask belongs to the whole process, so it is changed just around the save and put back
    // at once.
    const mode_t was = ::umask(027);
    finish_snip(f.app, cut->snip);
    ::umask(was);
    ::unsetenv("VEXLO_OUTPUT_DIR");
    // Copied out under the lock; at() throws if the snip was not added.
    const auto path = f.app.state.lock()->open_snips.at(0).path;
    ASSERT_TRUE(path);
    // The usual 0666 for new files less the umask 027 leaves 0640. A file made with private
    // permissions and then moved into place would show 0600 here.
    EXPECT_EQ(fs::status(*path).permissions(), fs::perms(0640));
}

TEST(Snip, IdsAreUniqueAmongOpenSnips) {
    CountingApp f;
    const fs::path out = f.dir / "out";
    ::setenv("VEXLO_OUTPUT_DIR", out.c_str(), 1);
    auto cut = cut_snip(two_screens(), pick({{"w", 4}, {"h", 4}}), 1.0, no_grab);
    ASSERT_TRUE(cut);
    {
        auto st = f.app.state.lock();
        st->settings.snipCopy = false;
        st->settings.snipSave = false;
    }
    // The same snip is finished again and again in quick succession, so names built from the time
    // alone would collide: twice unsaved, once saved, then twice saved at the same moment.
    finish_snip(f.app, cut->snip);
    finish_snip(f.app, cut->snip);
    f.app.state.lock()->settings.snipSave = true;
    finish_snip(f.app, cut->snip);
    // Runs against the call below, so choosing a name and taking it must hold between threads too.
    // It captures locals by reference and has to be joined before they go.
    std::thread other([&] { finish_snip(f.app, cut->snip); });
    finish_snip(f.app, cut->snip);
    other.join();
    ::unsetenv("VEXLO_OUTPUT_DIR");

    // Taken after the join, as finishing a snip changes this same state and would wait for the
    // lock, which is held from here to the end of the test.
    auto st = f.app.state.lock();
    ASSERT_EQ(st->open_snips.size(), 5u);
    std::set<std::string> ids;
    for (const auto& snip : st->open_snips) {
        SCOPED_TRACE(snip.id);
        EXPECT_TRUE(snip.id.starts_with("Snip "));
        EXPECT_TRUE(ids.insert(snip.id).second) << "a second snip with this id";
        // The id was inserted on the line above, so the size is this snip's place in the list,
        // counted from 1: the first two were not saved, the third to fifth were.
        EXPECT_EQ(snip.path.has_value(), ids.size() > 2);
        if (snip.path) {
            EXPECT_EQ(snip.path->stem().string(), snip.id);
            EXPECT_GT(fs::file_size(*snip.path), 0u);
        }
    }
    // Counted from the folder itself, so a file that belongs to no open snip would show up as
    // well.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(out / "Snips")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_GT(entry.file_size(), 0u) << "a name held back and not given back";
        ++files;
    }
    EXPECT_EQ(files, 3);
    // The snip that was added last is the editor's current one, whichever of the two threads added
    // it.
    EXPECT_EQ(st->editor_current, st->open_snips.back().id);
}
