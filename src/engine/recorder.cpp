// Ending a capture session: finished and kept, finished and thrown away, dropped, or abandoned
// because its encoder stopped responding.
#include <algorithm>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "engine/capture_session.hpp"

#include "base/process.hpp"
#include "engine/clips_ring.hpp"
#include "engine/pump.hpp"
#include "engine/session.hpp"
#include "platform/media/video_length.hpp"

namespace vexlo::engine {

namespace {

// Short, since saving waits for it.
constexpr auto finish_poll = std::chrono::milliseconds(5);

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ec;
    if (!file.empty())
        std::filesystem::remove(file, ec);
}

// Waits for the pump to end; false when its hardware encoder was found hung first.
bool wait_for_pump(SessionParts& parts) {
    if (!parts.pump.joinable())
        return true;
    while (!parts.pump_ended->load()) {
        if (encoder_hung(parts, clock_now()))
            return false;
        std::this_thread::sleep_for(finish_poll);
    }
    parts.pump.join();
    return true;
}

// A write that failed mid-take (a full disk) ended the encoder, but the file still plays up to its
// last whole fragment: that much is kept, and it is offered like any other recording.
MediaTime written_before_failure(const SessionState& state, SessionPhase old_phase) {
    if (old_phase != SessionPhase::Stopped || !state.last_written || state.mode != SessionMode::Recording)
        return 0;
    return platform::media::video_end_100ns(state.output_path).value_or(0);
}

Result<MediaTime> keep_file(SessionState& state, SessionPhase old_phase, SessionMedia* media) {
    if (!state.encoder)
        return written_before_failure(state, old_phase);
    if (old_phase == SessionPhase::New || !state.last_written) {
        drop_encoder_slot(state.encoder);
        remove_quietly(state.output_path);
        return MediaTime{0};
    }
    // A paused session stops at its pause instant, a stopped one at its Stop.
    MediaTime end = clock_elapsed(state.clock, clock_now());
    if (media) {
        if (auto ok = media->extend_last_frame(state, end); !ok) {
            drop_encoder_slot(state.encoder);
            return fail(ok.error());
        }
    }
    Encoder encoder = std::move(*state.encoder);
    state.encoder.reset();
    if (media) {
        VEXLO_TRY(write_audio(encoder, media->mix_audio_until(state, audio_frame_at(end))));
    }
    VEXLO_TRY(finish_encoder(std::move(encoder)));
    return end;
}

// A clips session's segments go once no clip writer reads them any more; the caller removes
// them with no lock held.
std::optional<SegmentFolder> throw_away(SessionState& state) {
    drop_encoder_slot(state.encoder);
    if (state.mode == SessionMode::Recording) {
        remove_quietly(state.output_path);
        return std::nullopt;
    }
    SegmentFolder leftovers;
    for (const auto& segment : state.segments)
        leftovers.files.push_back(segment.path);
    state.segments.clear();
    if (state.clips) {
        state.clips->request.reset(); // its requester hears that the clip won't come
        leftovers.folder = state.clips->folder;
        leftovers.writer_busy = state.clips->writer_busy;
    }
    return leftovers;
}

} // namespace

void CaptureSession::drop() {
    auto parts = std::move(m_parts);
    if (!parts)
        return;
    parts->pump.request_stop();
    if (auto capture = std::move(parts->capture))
        capture->close();
    if (auto media = std::move(parts->media))
        media->release_inputs();
    // A pump stuck in the encoder can't be joined now.
    if (parts->pump.joinable())
        park_thread(std::move(parts->pump), parts->pump_ended);
}

CaptureSession::~CaptureSession() {
    drop();
}

Result<MediaTime> CaptureSession::finish(Keep keep, const AdapterLister& adapters) && {
    if (!m_parts)
        return MediaTime{0};
    SessionParts& parts = *m_parts;
    parts.pump.request_stop();
    if (!wait_for_pump(parts)) {
        std::move(*this).abandon(adapters);
        return fail(encoder_hung_error);
    }

    // The pump has ended, but a picture handler may still be stuck in the encoder with the lock:
    // waited for as long as the encoder still takes pictures (the heartbeat stays fresh), and
    // always for a software encoder.
    // The capture is closed only after the file is finished: a stopped session takes no more
    // pictures, and the last one is written while it still lies in the capture's images.
    auto shared = parts.shared;
    auto hold = lock_session(*shared, finish_poll);
    while (!hold) {
        if (encoder_hung(parts, clock_now())) {
            std::move(*this).abandon(adapters);
            return fail(encoder_hung_error);
        }
        hold = lock_session(*shared, finish_poll);
    }
    SessionState& state = shared->state;
    if (keep == Keep::File)
        shared->follow_asks(); // a Stop the busy session was left with, if nothing took it since
    SessionPhase old_phase = std::exchange(state.phase, SessionPhase::Stopped);
    Result<MediaTime> result = MediaTime{0};
    std::optional<SegmentFolder> segments;
    if (keep == Keep::File)
        result = keep_file(state, old_phase, parts.media.get());
    else
        segments = throw_away(state);
    hold->unlock();
    drop();
    if (segments)
        remove_segment_folder(*segments);
    // The take's frames and encoder buffers are free now; the allocator would keep them.
    release_free_memory();
    return result;
}

void CaptureSession::abandon(const AdapterLister& adapters) && {
    if (!m_parts)
        return;
    if (auto adapter = m_parts->adapter) {
        add_failed_gpu(*adapter);
        auto list = adapters();
        auto found =
            std::find_if(list.begin(), list.end(), [&](const AdapterInfo& a) { return a.index == *adapter; });
        auto tests_file = gpu_tests_path();
        if (found != list.end() && tests_file)
            mark_adapter_bad(*tests_file, found->key);
    }
    // The session's state stays with the stuck pump; releasing it here could block on the encoder.
    drop();
}

} // namespace vexlo::engine
