// Editor documents as the program meets them: sent by the editor page (`snip_doc`) and read back
// from the snip store, fed as seeded mutations of a sound document. The program reads only the
// crop from a document; everything else is kept as it came, for the page to check.
#include <algorithm>
#include <gtest/gtest.h>

#include "generator.hpp"
#include "scratch.hpp"
#include "snip/picture.hpp"
#include "snip/store.hpp"

using namespace vexlo;
using nlohmann::json;
using test::fuzz::Generator;

namespace {

const json kSound = json::parse(R"({"v":1,"source":{"w":64,"h":48,"scale":1.5},
  "crop":{"x":4,"y":6,"w":40,"h":30},"mask":[[4,6],[44,6],[20,36]],"frame":{"pad":"S","bg":"sky",
  "radius":10,"shadow":true,"fit":"16:9"},"nextId":4,"tipDone":true,"objects":[
  {"id":1,"type":"rect","x":1,"y":2,"w":30,"h":20,"rot":0.5,"style":{"color":"#FF3B30","size":"L"}},
  {"id":2,"type":"text","x":5,"y":5,"w":50,"h":20,"rot":0,"text":"hi\nthere","style":{}},
  {"id":3,"type":"pen","pts":[[1,1],[60,2],[30,40]],"style":{}}]})");

} // namespace

// Whatever a document holds, its crop is the fallback or a rectangle at least a pixel wide and
// high, the kept picture never outgrows the source, and the store gives the document back as
// it was written.
TEST(FuzzDocuments, CropAndStore) {
    Generator gen(0xd0c5);
    const auto dir = test::scratch_dir("fuzz-documents");
    auto source = std::make_shared<const snip::Picture>(snip::blank_picture(64, 48));
    const snip::Rect fallback{0, 0, 64, 48};
    for (int i = 0; i < 400; ++i) {
        json doc = i % 8 == 0 ? gen.json() : gen.mutate(kSound);
        SCOPED_TRACE(test::fuzz::shown(test::fuzz::dump(doc)));
        const snip::Rect crop = snip::crop_of_doc(doc, fallback);
        ASSERT_TRUE(crop == fallback || (crop.w >= 1 && crop.h >= 1));
        const snip::Picture kept = snip::crop_picture(*source, crop.x, crop.y, crop.w, crop.h);
        ASSERT_LE(kept.w, source->w);
        ASSERT_LE(kept.h, source->h);

        // Writing the store is slow (a PNG and two synced files), so only some documents go there.
        if (i % 40 != 0)
            continue;
        snip::KeptSnip snip{.id = "Snip 1", .doc = doc, .source = source, .scale = 1.5, .crop = crop};
        ASSERT_TRUE(snip::keep_markup(dir, snip));
        auto back = snip::load_markup(dir, "Snip 1");
        ASSERT_TRUE(back);
        // Text that isn't UTF-8 is written with replacement characters, as the page would read it.
        EXPECT_EQ(back->doc, json::parse(test::fuzz::dump(doc)));
        EXPECT_EQ(back->canvas->w, 64u);
        EXPECT_EQ(back->canvas->h, 48u);
    }
}
