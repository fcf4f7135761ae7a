#include "app/recording/takes.hpp"

#include "base/thread.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

void discard_session(engine::CaptureSession session) {
    run_parked("discard", [session = std::move(session)]() mutable {
        (void)std::move(session).finish(engine::Keep::Nothing);
    });
}

void drop_reserved_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec)
        fs::remove(path, ec);
}

} // namespace vexlo::app
