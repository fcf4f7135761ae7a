// Reads every page of the cover corpus and prints how much of what the panel lists Cover hides.
//
//     vexlo_bench_cover [-v]
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "snip/ink_corpus.hpp"
#include "snip/ocr.hpp"

// Runs read_text over the full rectangle of each corpus picture, has test::score_cover compare the
// items found with the page, and adds the page scores into one total from which the closing
// figures are printed. The clock runs around read_text alone, so scoring and printing stay out of
// the reported seconds. A recognition failure on one page ends the run with 1 before any summary,
// while a poor score leaves the exit code at 0.
int main(int argc, char** argv) {
    using namespace vexlo::snip;
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    test::CoverScore total;
    double seconds = 0;
    const std::vector<test::CorpusPage> pages = test::corpus_pages();
    for (const test::CorpusPage& page : pages) {
        const auto& p = page.drawing.picture;
        const auto start = std::chrono::steady_clock::now();
        auto result = read_text(p, Rect{0, 0, int(p.w), int(p.h)});
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            fmt::print(stderr, "{}: {}\n", page.name, result.error());
            return 1;
        }
        const test::CoverScore s = test::score_cover(page, result->found);
        total.items += s.items;
        total.found += s.found;
        total.whole += s.whole;
        total.pixels_left += s.pixels_left;
        total.neighbours_touched += s.neighbours_touched;
        // Pages without faults stay silent even with -v; for the others the found boxes and the
        // recognised words follow, so a fault can be traced to either.
        if (verbose && !s.faults.empty()) {
            for (const std::string& fault : s.faults)
                fmt::print("{}: {}\n", page.name, fault);
            for (const Found& f : result->found)
                fmt::print("    found {} {:.0f},{:.0f} {:.0f}x{:.0f}\n", kind_name(f.kind), f.x, f.y, f.w,
                           f.h);
            for (const OcrLine& line : result->lines) {
                fmt::print("    |");
                for (const OcrWord& w : line.words)
                    fmt::print(" {}@{:.0f}+{:.0f}", w.text, w.x, w.w);
                fmt::print("\n");
            }
        }
    }
    // A total of zero items divides by 1 instead of 0. The double also keeps the fraction: 45
    // found of 50 prints 90.0.
    const double n = total.items > 0 ? total.items : 1;
    fmt::print("cover: {} items on {} pictures, {:.1f} s of recognition\n", total.items, pages.size(),
               seconds);
    fmt::print("  items found: {:.1f} %\n", 100 * total.found / n);
    fmt::print("  items covered whole: {:.1f} %\n", 100 * total.whole / n);
    fmt::print("  ink pixels left in found items: {}\n", total.pixels_left);
    fmt::print("  neighbours at a word space touched: {}\n", total.neighbours_touched);
    return 0;
}
