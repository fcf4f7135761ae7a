/*
 * Walks /dev/dri for render nodes and starts the VAAPI driver on each candidate, keeping those
 * that initialise. The directory scan fills in a node's path and index, then the probe adds its
 * name and version before the list is sorted. No state outlives a call.
 */
#include "platform/media/vaapi.hpp"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

namespace vexlo::platform::media {

namespace {

constexpr std::uint32_t first_render_minor = 128;

// Opens the node's VAAPI driver and reads what identifies it; false when it doesn't start.
bool probe_node(RenderNode& node) {
    int fd = ::open(node.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    if (VADisplay display = vaGetDisplayDRM(fd)) {
        // libva writes its own notes to standard error, which is our log.
        vaSetInfoCallback(display, nullptr, nullptr);
        int major = 0;
        int minor = 0;
        if (vaInitialize(display, &major, &minor) == VA_STATUS_SUCCESS) {
            const char* vendor = vaQueryVendorString(display);
            // The vendor text belongs to the driver, so it is copied before vaTerminate; a null
            // becomes an empty name, replaced below.
            node.name = vendor ? vendor : "";
            while (!node.name.empty() && (node.name.back() == ' ' || node.name.back() == '\0'))
                node.name.pop_back();
            if (node.name.empty())
                node.name = "VAAPI device";
            // VA-API 1.20 gives 1 × 65536 + 20 = 65556, so versions compare as plain integers.
            node.driver_version = static_cast<std::int64_t>(major) * 65536 + minor;
            ok = true;
        }
        // Runs after a failed vaInitialize too, to release the display, and before the close
        // because the driver works through fd.
        vaTerminate(display);
    }
    ::close(fd);
    return ok;
}

} // namespace

std::string render_node_path(std::uint32_t index) {
    return fmt::format("/dev/dri/renderD{}", first_render_minor + index);
}

std::vector<RenderNode> vaapi_render_nodes() {
    std::vector<RenderNode> nodes;
    std::error_code ec;
    // With the error code, a missing /dev/dri gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        std::string file = entry.path().filename().string();
        constexpr std::string_view prefix = "renderD";
        if (!file.starts_with(prefix))
            continue;
        std::uint32_t minor = 0;
        auto digits = std::string_view(file).substr(prefix.size());
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), minor);
        // The whole suffix must be a number: "renderD129x" stops early at the x and is skipped.
        // Numbers below 128 would wrap around in the unsigned subtraction below.
        if (err != std::errc() || end != digits.data() + digits.size() || minor < first_render_minor)
            continue;
        RenderNode node;
        node.path = entry.path().string();
        node.index = minor - first_render_minor;
        if (probe_node(node))
            nodes.push_back(std::move(node));
    }
    // Directory iteration has no set order.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return nodes;
}

} // namespace vexlo::platform::media
