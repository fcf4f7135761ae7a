// The snip store's files: what a keep writes and reads back, pruning, and entries that were
// damaged or made up by hand.
#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "scratch.hpp"
#include "snip/store.hpp"

namespace vexlo::snip {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Picture pattern(std::uint32_t w, std::uint32_t h) {
    Picture picture = blank_picture(w, h);
    for (std::size_t i = 0; i < picture.rgba.size(); ++i)
        picture.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 + i / 13);
    return picture;
}

const std::uint8_t* pixel(const Picture& picture, std::uint32_t x, std::uint32_t y) {
    return picture.rgba.data() + (std::size_t{y} * picture.w + x) * 4;
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

const json kDoc = {{"v", 1},
                   {"crop", {{"x", 10}, {"y", 5}, {"w", 20}, {"h", 15}}},
                   {"objects", json::array({{{"id", 1}, {"type", "rect"}, {"x", 12}, {"y", 6}}})},
                   {"nextId", 2}};

KeptSnip sample(const std::string& id) {
    Picture pointer = pattern(4, 4);
    return {.id = id,
            .doc = kDoc,
            .source = std::make_shared<const Picture>(pattern(40, 30)),
            .scale = 1.5,
            .crop = {10, 5, 20, 15},
            .mask = std::nullopt,
            .pointer = std::make_shared<const Picture>(pointer),
            .pointer_x = 12,
            .pointer_y = -2};
}

TEST(SnipStore, AKeptSnipReadsBackWithTheSameDocumentSourceAndPointer) {
    const auto dir = test::scratch_dir("snip-store-round-trip") / "snips";
    const KeptSnip kept = sample("Snip 2026-12-15 at 08.19.17");
    ASSERT_TRUE(keep_markup(dir, kept));

    const std::string text = read_text(dir / "Snip 2026-12-15 at 08.19.17.json");
    EXPECT_TRUE(text.starts_with(R"({"doc":{)")) << text.substr(0, 40);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    EXPECT_NE(text.find(R"("origin":[10,5],)"), std::string::npos);
    EXPECT_NE(text.find(R"("scale":1.5,"size":[40,30])"), std::string::npos);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    auto markup = load_markup(dir, kept.id);
    ASSERT_TRUE(markup);
    EXPECT_EQ(markup->doc, kDoc);
    EXPECT_EQ(markup->scale, 1.5);
    ASSERT_TRUE(markup->canvas);
    ASSERT_EQ(markup->canvas->w, 40u);
    ASSERT_EQ(markup->canvas->h, 30u);
    static constexpr std::uint8_t kClear[4] = {};
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            const bool kept_region = x >= 10 && x < 30 && y >= 5 && y < 20;
            ASSERT_TRUE(std::equal(pixel(*markup->canvas, x, y), pixel(*markup->canvas, x, y) + 4,
                                   kept_region ? pixel(*kept.source, x, y) : kClear))
                << x << "," << y;
        }
    ASSERT_TRUE(markup->pointer);
    EXPECT_EQ(markup->pointer->rgba, kept.pointer->rgba);
    EXPECT_EQ(markup->pointer_x, 12);
    EXPECT_EQ(markup->pointer_y, -2);
    EXPECT_FALSE(markup->mask);

    // Forgetting takes both files; forgetting again is no error.
    forget_markup(dir, kept.id);
    EXPECT_FALSE(fs::exists(dir / (kept.id + ".json")));
    EXPECT_FALSE(fs::exists(dir / (kept.id + ".png")));
    forget_markup(dir, kept.id);
    EXPECT_FALSE(load_markup(dir, kept.id));
}

TEST(SnipStore, ACrashBeforeTheRenameLeavesTheEarlierEntry) {
    const auto dir = test::scratch_dir("snip-store-crash");
    KeptSnip kept = sample("Snip 1");
    ASSERT_TRUE(keep_markup(dir, kept));
    // What a keep killed between writing and renaming leaves behind.
    write_text(dir / "Snip 1.part", R"({"doc":{"v":1,"objects":[{"id)");
    auto markup = load_markup(dir, "Snip 1");
    ASSERT_TRUE(markup);
    EXPECT_EQ(markup->doc, kDoc);

    kept.doc["nextId"] = 3;
    ASSERT_TRUE(keep_markup(dir, kept));
    markup = load_markup(dir, "Snip 1");
    ASSERT_TRUE(markup);
    EXPECT_EQ(markup->doc["nextId"], 3);
    EXPECT_FALSE(fs::exists(dir / "Snip 1.part"));
}

TEST(SnipStore, AFreehandSnipKeepsNothingOutsideItsOutline) {
    const auto dir = test::scratch_dir("snip-store-freehand");
    KeptSnip kept = sample("Free");
    kept.crop = {10, 5, 20, 20};
    kept.mask = std::vector<PointF>{{10, 5}, {30, 5}, {10, 25}}; // the upper-left half of the crop
    ASSERT_TRUE(keep_markup(dir, kept));

    auto stored = decode_picture(dir / "Free.png");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->w, 20u);
    EXPECT_EQ(pixel(*stored, 2, 2)[3], 255) << "inside";
    EXPECT_TRUE(std::equal(pixel(*stored, 2, 2), pixel(*stored, 2, 2) + 4, pixel(*kept.source, 12, 7)));
    static constexpr std::uint8_t kClear[4] = {};
    EXPECT_TRUE(std::equal(kClear, kClear + 4, pixel(*stored, 18, 18))) << "colour gone too";

    auto markup = load_markup(dir, "Free");
    ASSERT_TRUE(markup && markup->mask);
    ASSERT_EQ(markup->mask->size(), 3u);
    EXPECT_EQ((*markup->mask)[1].x, 30);
}

TEST(SnipStore, PruningKeepsThe200NewestDocumentsOnly) {
    const auto dir = test::scratch_dir("snip-store-prune");
    const auto now = fs::file_time_type::clock::now();
    auto entry = [&](const std::string& stem, const char* ext, int age_s) {
        write_text(dir / (stem + ext), "{}");
        write_text(dir / (stem + ".png"), "x");
        fs::last_write_time(dir / (stem + ext), now - std::chrono::seconds(age_s));
    };
    for (int i = 0; i < 201; ++i)
        entry("Snip " + std::to_string(i), ".json", i + 1); // "Snip 200" is the oldest
    entry("Shouted", ".JSON", 5000);                        // not counted, never pruned
    write_text(dir / "Orphan.png", "x");                    // a picture alone is left as it is

    prune_store(dir);
    EXPECT_FALSE(fs::exists(dir / "Snip 200.json"));
    EXPECT_FALSE(fs::exists(dir / "Snip 200.png"));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(fs::exists(dir / ("Snip " + std::to_string(i) + ".json"))) << i;
    EXPECT_TRUE(fs::exists(dir / "Snip 199.png"));
    EXPECT_TRUE(fs::exists(dir / "Shouted.JSON"));
    EXPECT_TRUE(fs::exists(dir / "Orphan.png"));
}

// A hand-made entry: the JSON text and a small stored picture of 4 × 3.
struct Entry {
    const char* name;
    std::string json_text;
    std::uint32_t canvas_w, canvas_h;
    std::int32_t at_x = 0, at_y = 0; // where the stored picture's top-left lands
    double scale = 1.0;
};

TEST(SnipStore, TheCanvasHoldsTheStoredPictureAtItsOrigin) {
    const auto dir = test::scratch_dir("snip-store-canvas");
    const Picture stored = pattern(4, 3);
    const Entry cases[] = {
        {"inside the source", R"({"doc":{"v":1},"origin":[2,1],"scale":2,"size":[10,8]})", 10, 8, 2, 1, 2},
        {"origin and picture beyond the size", R"({"origin":[5,5],"scale":1,"size":[6,6]})", 9, 8, 5, 5},
        {"a size of zero", R"({"origin":[2,1],"scale":1,"size":[0,0]})", 6, 4, 2, 1},
        {"negative or missing sizes count as zero", R"({"origin":[0,0],"size":[-7]})", 4, 3},
        {"an origin that is no integer counts as zero", R"({"origin":[1.5,"3"],"size":[5,5]})", 5, 5},
        {"a null scale reads as 1", R"({"origin":[0,0],"scale":null,"size":[4,3]})", 4, 3},
        {"a scale that is no number reads as 1", R"({"scale":"big","size":[4,3]})", 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "E.json", c.json_text);
        ASSERT_TRUE(save_image(dir / "E.png", stored));
        auto markup = load_markup(dir, "E");
        ASSERT_TRUE(markup);
        EXPECT_EQ(markup->canvas->w, c.canvas_w);
        EXPECT_EQ(markup->canvas->h, c.canvas_h);
        EXPECT_EQ(markup->scale, c.scale);
        EXPECT_TRUE(std::equal(
            stored.rgba.begin(), stored.rgba.begin() + 4,
            pixel(*markup->canvas, static_cast<std::uint32_t>(c.at_x), static_cast<std::uint32_t>(c.at_y))));
        EXPECT_EQ(markup->doc.is_null(), c.json_text.find("\"doc\"") == std::string::npos);
    }
}

// `depth` arrays, one inside the other.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(SnipStore, DamagedOrCraftedEntriesAreSkippedWithALogLine) {
    const auto dir = test::scratch_dir("snip-store-crafted");
    const Picture stored = pattern(4, 3);
    // A PNG header that claims 100000 × 100000 pixels (its checksum right, so the size is what
    // refuses it), with nothing after it.
    const std::string huge_png(
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0\xa8\x52\x0b\xc8", 33);
    const struct {
        const char* name;
        std::string json_text;
        std::optional<std::string> png; // none: a real small picture
        bool logged;
    } cases[] = {
        {"half a document", R"({"doc":{"v":1,"obj)", std::nullopt, true},
        {"a document that is no object", R"([1,2])", std::nullopt, true},
        {"a size far past any screen", R"({"origin":[0,0],"size":[100000,100000]})", std::nullopt, true},
        {"a size past a gigabyte of pixels", R"({"origin":[0,0],"size":[32767,32767]})", std::nullopt, true},
        {"an origin that pushes the picture past the limits", R"({"origin":[2147483647,0],"size":[4,3]})",
         std::nullopt, true},
        {"a picture that is no PNG", R"({"size":[4,3]})", std::string("not a picture"), true},
        {"a picture header past the limits", R"({"size":[4,3]})", huge_png, true},
        // Walked over by recursion once read, which ran out of stack.
        {"a document nested 100,000 deep", R"({"size":[4,3],"doc":)" + nested(100'000) + "}", std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / "E.json", c.json_text);
        if (c.png)
            write_text(dir / "E.png", *c.png);
        else
            ASSERT_TRUE(save_image(dir / "E.png", stored));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_markup(dir, "E"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("snip store: skipped the entry of E") != std::string::npos, c.logged) << log;
    }

    // What the store never holds itself: a FIFO, whose blocking open would hang the reading
    // thread for good, or a link, planted at either name. Each is skipped at once.
    ASSERT_TRUE(save_image(dir / "real.png", stored));
    write_text(dir / "real.json", R"({"size":[4,3]})");
    const struct {
        const char* name;
        const char* at;
        std::function<void(const fs::path&)> plant;
    } planted[] = {
        {"a FIFO for the picture", "E.png",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a FIFO for the document", "E.json",
         [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link for the picture", "E.png",
         [&](const fs::path& p) { fs::create_symlink(dir / "real.png", p); }},
        {"a link for the document", "E.json",
         [&](const fs::path& p) { fs::create_symlink(dir / "real.json", p); }},
    };
    for (const auto& c : planted) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "E.png");
        fs::remove(dir / "E.json");
        ASSERT_TRUE(save_image(dir / "E.png", stored));
        write_text(dir / "E.json", R"({"size":[4,3]})");
        ASSERT_TRUE(load_markup(dir, "E")) << "the entry as the store writes it";
        fs::remove(dir / c.at);
        c.plant(dir / c.at);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_markup(dir, "E"));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("snip store: skipped the entry of E"), std::string::npos) << log;
    }
    fs::remove(dir / "E.png");
    fs::remove(dir / "E.json");

    // A picture deleted by hand: no entry, and nothing worth a log line.
    write_text(dir / "E.json", R"({"size":[4,3]})");
    fs::remove(dir / "E.png");
    EXPECT_FALSE(load_markup(dir, "E"));

    // A damaged pointer picture costs only the pointer.
    ASSERT_TRUE(save_image(dir / "E.png", stored));
    write_text(dir / "E.json", R"({"pointer":{"x":1,"y":1,"w":2,"h":2,"rgba":"AAAA"},"size":[4,3]})");
    auto markup = load_markup(dir, "E");
    ASSERT_TRUE(markup);
    EXPECT_FALSE(markup->pointer);

    // The deepest document a page can send reads back whole.
    KeptSnip deep = sample("Deep");
    deep.doc = json::parse(nested(kMaxJsonDepth - 1));
    ASSERT_TRUE(keep_markup(dir, deep));
    markup = load_markup(dir, "Deep");
    ASSERT_TRUE(markup);
    EXPECT_EQ(markup->doc, deep.doc);
}

TEST(SnipStore, OnlyPlainFileNamesAreIds) {
    const struct {
        std::string id;
        bool ok;
    } cases[] = {
        {"Snip 2026-12-15 at 08.19.17", true},
        {"Snip 2026-12-15 at 08.19.17 (2)", true},
        {"Café <&> été", true},
        {"", false},
        {"../settings", false},
        {"a/b", false},
        {"..", false},
        {"a..b", false},
        {".hidden", false},
        {std::string("a\0b", 3), false},
        {std::string(240, 'x'), true},
        {std::string(241, 'x'), false},
    };
    const fs::path dir = "/nowhere";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store_id_ok(c.id), c.ok);
        EXPECT_EQ(markup_paths(dir, c.id).has_value(), c.ok);
    }
    EXPECT_FALSE(keep_markup(test::scratch_dir("snip-store-ids"), sample("../escape")));
}

} // namespace
} // namespace vexlo::snip
