#pragma once
// Ending a capture session: finished and kept, finished and thrown away, or abandoned because
// its encoder stopped responding.
#include "base/result.hpp"
#include "engine/gpu.hpp"
#include "engine/session.hpp"

namespace vexlo::engine {

enum class Keep { File, Nothing };

// Stops the session, waits for its pump (giving up when the heartbeat is older than 6 s), and
// with Keep::File writes the last picture and the remaining sound and completes the MP4.
// Returns the media duration kept (0 when nothing was), or the error. With Keep::Nothing the
// output file (recording) or every segment file (clips) is deleted. Worker thread, no lock held.
[[nodiscard]] Result<MediaTime> finish_session(CaptureSession session, Keep keep,
                                               const AdapterLister& adapters = list_adapters);

// Gives up a session whose encoder hangs, without waiting and without its lock: marks a
// hardware adapter failed for this run and "bad|" in gpu-tests.txt, stops the pump, closes the
// capture and ends the inputs. The pump's thread is joined if it ever returns.
void abandon_capture(CaptureSession session, const AdapterLister& adapters = list_adapters);

inline constexpr const char* encoder_hung_error = "the graphics card's encoder stopped responding";

} // namespace vexlo::engine
