#pragma once
// The graphics adapters of this machine as the video encoder sees them: VAAPI render nodes
// (/dev/dri/renderD128, ...) whose driver starts. Any thread; each call opens and closes the nodes.
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::platform::media {

struct RenderNode {
    std::string path;                // "/dev/dri/renderD128"
    std::uint32_t index = 0;         // the node's number less 128, so renderD128 is 0
    std::string name;                // the driver's vendor text, trailing blanks removed
    std::int64_t driver_version = 0; // the VA-API version the driver speaks, major × 65536 + minor
};

// Render nodes whose VAAPI driver initialises, in the order of their numbers. Empty without any.
std::vector<RenderNode> vaapi_render_nodes();

// The path of the render node with that index.
std::string render_node_path(std::uint32_t index);

} // namespace vexlo::platform::media
