/*
 * Turns one open snip into the JSON object the pages get, reading nothing but the snip handed in.
 * Parts the snip lacks go out as null, while the name and the source size have fallbacks.
 */
#include "app/core/snips.hpp"

#include <algorithm>
#include <cmath>

namespace vexlo::app {

nlohmann::json snip_meta(const OpenSnip& snip) {
    using nlohmann::json;
    // JSON has no NaN or infinity, so such a coordinate or scale becomes null.
    const auto number = [](double v) { return std::isfinite(v) ? json(v) : json(nullptr); };
    json mask = nullptr;
    if (snip.mask) {
        mask = json::array();
        for (const auto& p : *snip.mask)
            mask.push_back({number(p.x), number(p.y)});
    }
    json pointer = nullptr;
    if (snip.pointer)
        pointer = {
            {"x", snip.pointer_x}, {"y", snip.pointer_y}, {"w", snip.pointer->w}, {"h", snip.pointer->h}};
    // A path ending in a slash has no file name; the name is then built from the id, so "a" gives
    // "a.png".
    const bool named = snip.path && snip.path->has_filename();
    return {{"at", snip.at},
            {"copied", snip.copied},
            {"crop", {{"x", snip.crop.x}, {"y", snip.crop.y}, {"w", snip.crop.w}, {"h", snip.crop.h}}},
            {"doc", snip.doc.value_or(nullptr)},
            {"id", snip.id},
            {"mask", mask},
            {"name", named ? snip.path->filename().string() : snip.id + ".png"},
            {"path", snip.path ? json(snip.path->string()) : json(nullptr)},
            {"pointer", pointer},
            {"reopened", snip.reopened},
            {"scale", number(snip.scale)},
            {"source", {{"w", snip.source ? snip.source->w : 0}, {"h", snip.source ? snip.source->h : 0}}}};
}

} // namespace vexlo::app
