// Reads the text in a picture file with the program's own text recognition, so that page tests
// can check what a saved snip still shows. Prints one recognised line a line.
//
//     vexlo_read_text <picture.png>
#include <cstdio>

#include "snip/ocr.hpp"

int main(int argc, char** argv) {
    using namespace vexlo;
    if (argc != 2)
        return 2;
    auto picture = snip::decode_picture(argv[1]);
    if (!picture) {
        std::fprintf(stderr, "%s\n", picture.error().c_str());
        return 1;
    }
    auto result = snip::read_text(
        *picture, {0, 0, static_cast<std::int32_t>(picture->w), static_cast<std::int32_t>(picture->h)});
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    for (const snip::OcrLine& line : result->lines)
        std::printf("%s\n", line.text.c_str());
}
