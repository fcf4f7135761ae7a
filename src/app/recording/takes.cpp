/*
 * Repeats a step on a busy session by trying it under the state lock and waiting unlocked, and
 * clears away takes that keep nothing.
 */
#include "app/recording/takes.hpp"

#include <optional>

#include "app/core/state.hpp"
#include "base/thread.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

bool act_when_free(App& app, const std::function<engine::CaptureSession*(AppState&)>& session,
                   const std::function<bool(AppState&)>& act) {
    for (;;) {
        std::optional<engine::SessionWaiter> waiter;
        {
            auto st = app.state.lock();
            engine::CaptureSession* asked = session(*st);
            if (!asked)
                return false;
            if (act(*st))
                return true;
            // Taken under the lock but kept outside its scope, so the wait uses no session pointer
            // that may have gone stale.
            waiter = asked->waiter();
        }
        waiter->wait_until_free(engine::CaptureSession::control_limit);
    }
}

void discard_session(engine::CaptureSession session) {
    run_parked("discard", [session = std::move(session)]() mutable {
        (void)std::move(session).finish(engine::Keep::Nothing);
    });
}

void drop_reserved_file(const fs::path& path) {
    std::error_code ec;
    // A file of even one byte stays, as does one whose size can't be read.
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec)
        fs::remove(path, ec);
}

} // namespace vexlo::app
