#pragma once
// The snip page commands answered inline, on the main thread: what an overlay window shows
// (snip_overlay, snip_frame) and the pictures of an open snip (snip_pixels). Pictures cross as
// raw RGBA bytes without a header; the pages know the sizes from the JSON answers. snip_doc
// stores the editor's document of an open snip. Each takes
// the state lock once, for the look-up and the copy.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// The OverlayInfo of the overlay window `label`: its screen, size, the windows on it, the
// pointer and the pick mode; none when the label is no overlay's or no snapshot holds its screen.
std::optional<nlohmann::ordered_json> snip_overlay_cmd(App& app, std::string_view label);

// The frozen picture of the overlay's screen; empty when there is none.
std::vector<std::uint8_t> snip_frame_cmd(App& app, std::string_view label);

// The part "source", "pointer", "flat" or "crop" (the source within the crop, clamped to the
// source) of the open snip `id`; empty for an unknown snip or part, or a picture the snip
// doesn't have.
std::vector<std::uint8_t> snip_pixels_cmd(App& app, std::string_view id, std::string_view part);

// Stores the editor's document of the open snip `id` (an unknown id stores nothing) and, when
// the snip has a saved file, keeps its markup in the snip store on a thread of its own, cut to
// the document's crop or, without a usable one, to the snip's own.
void snip_doc_cmd(App& app, std::string_view id, const nlohmann::json& doc);

} // namespace vexlo::app
