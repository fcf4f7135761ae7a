#include "engine/capture_session.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "engine/clips_ring.hpp"
#include "engine/frame_arrival.hpp"
#include "engine/gpu.hpp"
#include "engine/pump.hpp"
#include "engine/session.hpp"
#include "platform/x11/capture.hpp"
#include "platform/x11/monitors.hpp"

namespace vexlo::engine {

namespace x11 = platform::x11;

// A slot borrows a captured picture until it is drawn again, after ring_slots more pictures.
static_assert(x11::stable_reads >= ring_slots);

namespace {

// The frame thread waits this long at most for the session lock; the picture is dropped then.
constexpr auto frame_lock_limit = std::chrono::milliseconds(50);
// How long closing waits for the frame thread before leaving it to end on its own (it may be
// stuck in a hung encoder).
constexpr auto frame_thread_limit = std::chrono::milliseconds(100);
// How often the frame thread of a paused take lets go of the changes it was told of, so that
// the pointer's movements don't pile up in the connection over a long pause (it is woken at
// once when the take goes on or ends).
constexpr auto paused_wait = std::chrono::seconds(2);

class CaptureReader final : public FrameSource {
  public:
    explicit CaptureReader(x11::Capture& capture) : m_capture(capture) {}
    std::optional<x11::CapturedFrame> read(const Rect& box) override { return m_capture.read(box); }

  private:
    x11::Capture& m_capture;
};

// Takes pictures in as the source changes, each at the time the pacing next expects one, until
// stopped. Taking them at the due time, not as fast as the screen changes, keeps the pacing from
// thinning out pictures that come a little early.
// A thread with nothing to do looks at its stop flag, and the capture at the pointer, every
// `idle_wait`.
void frame_thread(const std::stop_token& stop, std::unique_ptr<x11::Capture> capture,
                  std::shared_ptr<SharedSession> shared, const EventSender& events,
                  const std::shared_ptr<std::atomic<bool>>& ended, std::chrono::milliseconds idle_wait) {
    CaptureReader reader(*capture);
    bool dirty = true, told_closed = false;
    Instant next_take = 0;
    while (!stop.stop_requested()) {
        // A paused take needs no pictures and no look at the pointer, which would keep this
        // thread and the X server busy: the changes are only drained, and a fresh picture is
        // taken once it goes on.
        if (shared->paused.load()) {
            (void)capture->wait_for_change(std::chrono::milliseconds(0));
            dirty = true;
            shared->wait_while_paused(stop, paused_wait);
            continue;
        }
        auto wait = idle_wait;
        if (dirty) {
            std::int64_t left = next_take - clock_now();
            wait = std::clamp(std::chrono::milliseconds((left + 9'999) / 10'000),
                              std::chrono::milliseconds(1), idle_wait);
        }
        dirty = capture->wait_for_change(wait) || dirty;
        if (stop.stop_requested())
            break;
        if (capture->closed()) {
            if (!std::exchange(told_closed, true))
                events.send({SessionEventKind::Stop, {}});
            continue;
        }
        Instant now = clock_now();
        if (!dirty || now < next_take)
            continue;
        auto size = capture->size();
        if (!size) {
            dirty = false; // nothing to show (minimised); the next change says when there is
            continue;
        }
        auto hold = lock_session(*shared, frame_lock_limit);
        if (!hold)
            continue;
        shared->follow_asks();
        dirty = !handle_frame(shared->state, reader, size->width, size->height, now);
        next_take = shared->state.next_due;
    }
    // The pictures still to be written or drawn from may live in the capture's images: copied
    // out first. A stopped session reads none again, so it lets them go without copies (a fresh
    // copy of a screen is slow to come by). A session whose lock stays taken (a hung encoder)
    // keeps the capture for good.
    if (auto hold = lock_session(*shared, frame_lock_limit * 4)) {
        SessionState& state = shared->state;
        // The encoder may still be converting a picture that lies in the capture's images.
        if (state.encoder)
            (void)settle_video(*state.encoder);
        if (state.ring && state.phase == SessionPhase::Stopped) {
            stop_borrowing(*state.ring, {});
        } else if (state.ring) {
            std::optional<std::uint8_t> pending;
            if (state.pending)
                pending = state.pending->slot;
            stop_borrowing(*state.ring, {pending, state.last_frame, state.clean_slot});
        }
        hold->unlock();
        if (capture->lost())
            (void)capture.release();
        else
            capture.reset();
    } else {
        (void)capture.release();
    }
    shared.reset();
    ended->store(true);
}

class FrameThread final : public CaptureObjects {
  public:
    FrameThread(std::unique_ptr<x11::Capture> capture, std::shared_ptr<SharedSession> shared,
                EventSender events, std::chrono::milliseconds idle_wait) {
        m_thread = start_thread("capture-frames", [capture = std::move(capture), shared = std::move(shared),
                                                   events = std::move(events), ended = m_ended,
                                                   idle_wait](std::stop_token stop) mutable {
            frame_thread(stop, std::move(capture), std::move(shared), events, ended, idle_wait);
        });
    }
    ~FrameThread() override { close(); }

    void close() override {
        if (!m_thread.joinable())
            return;
        m_thread.request_stop();
        auto until = std::chrono::steady_clock::now() + frame_thread_limit;
        while (!m_ended->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // One stuck behind a hung encoder's lock is joined once it returns.
        if (m_ended->load())
            m_thread.join();
        else
            park_thread(std::move(m_thread), m_ended);
    }

  private:
    std::shared_ptr<std::atomic<bool>> m_ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread m_thread;
};

LiveFlag or_off(LiveFlag flag) {
    return flag ? flag : std::make_shared<std::atomic<bool>>(false);
}

// The rectangle every monitor together covers.
std::optional<Rect> screens_bounds() {
    std::optional<Rect> all;
    for (const auto& m : x11::list_monitors()) {
        const Rect& r = m.bounds;
        if (!all)
            all = r;
        all = Rect{std::min(all->left, r.left), std::min(all->top, r.top), std::max(all->right, r.right),
                   std::max(all->bottom, r.bottom)};
    }
    return all;
}

} // namespace

Result<CaptureSession> start_capture_session(CaptureTarget target, CaptureOptions options) {
    GpuChoice gpu = choose_encoder_gpu();
    SessionParts parts;
    if (gpu.hardware)
        parts.adapter = gpu.index;
    SessionState& state = parts.shared->state; // no other thread sees it yet

    if (target.kind == TargetKind::WindowRegion || target.kind == TargetKind::Area) {
        auto monitor = capture_target_rect({.kind = TargetKind::Screen, .handle = target.handle});
        if (!monitor)
            return fail(screen_gone_error);
        state.crop = true;
        state.crop_x = monitor->left;
        state.crop_y = monitor->top;
    }
    if (target.kind == TargetKind::Area) {
        // An area id comes from outside: keep it to the screens, so its size stays sane.
        auto screens = screens_bounds();
        Rect& a = target.area;
        if (!screens || a.empty())
            return fail(area_off_screen_error);
        a = intersect(a, *screens);
        if (a.empty())
            return fail(area_off_screen_error);
    }

    SessionFlags flags{or_off(options.flags.system_audio),    or_off(options.flags.mic),
                       or_off(options.flags.mic_auto_level),  or_off(options.flags.mic_noise_removal),
                       or_off(options.flags.click_effect),    or_off(options.flags.click_sound),
                       or_off(options.flags.cursor_highlight)};
    // The system sound is always opened; its flag decides, pass by pass, whether it is heard.
    if (auto loopback = open_audio_capture(AudioKind::SystemSound, std::nullopt))
        add_system_source(state.mixer, std::move(*loopback), flags.system_audio);
    if (flags.mic->load()) {
        if (auto mic = open_mic(options.mic_device)) {
            (void)add_audio_source(state.mixer, std::move(*mic),
                                   {flags.mic, flags.mic_noise_removal, flags.mic_auto_level});
            state.has_mic = true;
        }
    }

    state.phase = SessionPhase::New;
    state.mode = SessionMode::Recording;
    if (options.clips) {
        VEXLO_TRY(open_clips_ring(state, *options.clips, clock_now()));
    }
    state.output_path = options.output_path;
    state.target = target;
    state.events = options.events;
    state.mic_device = options.mic_device;
    state.resolution = options.resolution;
    state.file_size = options.file_size;
    state.fps = options.fps;
    state.flags = flags;
    state.hardware = gpu.hardware;
    state.adapter_index = gpu.index;

    auto capture = target.kind == TargetKind::Window ? x11::Capture::open_window(target.handle)
                                                     : x11::Capture::open_monitor(target.handle);
    if (!capture)
        return fail(capture.error());
    try {
        const auto beat = frame_beat(options.fps);
        parts.capture =
            std::make_unique<FrameThread>(std::move(*capture), parts.shared, options.events, beat);
        parts.pump =
            start_thread("recorder-pump", [heartbeat = parts.heartbeat, shared = parts.shared,
                                           ended = parts.pump_ended, beat](std::stop_token stop) mutable {
                pump_thread_main(stop, heartbeat, std::move(shared), ended, beat);
            });
    } catch (const std::system_error& e) {
        return fail(fmt::format("Couldn't start recording: {}.", e.code().message()));
    }
    // A recording watches the presses for its click marks; without the watcher it has none. The
    // clips ring draws no marks.
    std::unique_ptr<ClickWatch> clicks;
    if (!options.clips) {
        state.clicks = std::make_shared<ClickQueue>();
        auto watch = start_click_watcher(state.clicks);
        if (!watch)
            log_line("click marks unavailable", "{}", watch.error());
        else
            clicks = std::move(*watch);
    }
    parts.media = recorder_media(parts.shared, std::move(clicks));
    return CaptureSession(std::move(parts));
}

// The output path is set before any thread of the session starts and never changes, so it is
// read here without the lock.
CaptureSession::CaptureSession(SessionParts parts)
    : m_parts(std::make_unique<SessionParts>(std::move(parts))),
      m_output_path(m_parts->shared->state.output_path) {}

CaptureSession::CaptureSession(CaptureSession&&) noexcept = default;

namespace {

// Runs `change` on the state under the session lock if it is free now, after the steps asked
// for before it. Its callers hold the application's state lock, which the main loop waits for:
// a busy session is waited for by whoever needs it to be free, with no lock held
// (SessionWaiter).
template <typename Change> Attempt control(SharedSession& shared, Change change) {
    auto hold = lock_session(shared, std::chrono::milliseconds(0));
    if (!hold)
        return Attempt::Busy;
    shared.follow_asks();
    change(shared.state);
    shared.follow_phase();
    return Attempt::Done;
}

// Leaves the step for the next holder of the session lock, and carries it out now when the
// lock is free.
void ask(SharedSession& shared, AskedStep step) {
    shared.ask(step);
    if (auto hold = lock_session(shared, std::chrono::milliseconds(0)))
        shared.follow_asks();
}

} // namespace

void CaptureSession::begin(Instant at) {
    ask(*m_parts->shared, {Step::Begin, at});
}

void CaptureSession::pause(Instant at) {
    ask(*m_parts->shared, {Step::Pause, at});
}

void CaptureSession::resume(Instant at) {
    ask(*m_parts->shared, {Step::Resume, at});
}

void CaptureSession::restart() {
    ask(*m_parts->shared, {Step::Restart, clock_now()});
}

void CaptureSession::end_at(Instant at) {
    ask(*m_parts->shared, {Step::End, at});
}

SessionWaiter CaptureSession::waiter() const {
    return SessionWaiter(m_parts->shared);
}

bool SessionWaiter::wait_until_free(std::chrono::milliseconds limit) const {
    return lock_session(*m_shared, limit).has_value();
}

MediaTime CaptureSession::elapsed() const {
    return m_parts->shared->state.face->elapsed(clock_now());
}

std::optional<bool> CaptureSession::has_mic() const {
    std::optional<bool> has;
    (void)control(*m_parts->shared, [&](SessionState& state) { has = state.has_mic; });
    return has;
}

Attempt CaptureSession::add_mic(std::optional<AudioCapture>& mic) {
    return control(*m_parts->shared, [&](SessionState& state) {
        const SessionFlags& flags = state.flags;
        mic = add_audio_source(state.mixer, std::move(*mic),
                               {flags.mic, flags.mic_noise_removal, flags.mic_auto_level});
        state.has_mic = true; // a paused take rests it with its other inputs (follow_phase)
    });
}

std::optional<ClipWait> CaptureSession::request_clip(std::filesystem::path path, Instant now) {
    std::optional<ClipWait> wait;
    auto attempt = control(*m_parts->shared, [&](SessionState& state) {
        wait.emplace(ask_for_clip(state, std::move(path), now));
    });
    if (attempt == Attempt::Busy)
        return std::nullopt;
    return wait;
}

Instant CaptureSession::heartbeat() const {
    return m_parts->heartbeat->load();
}

bool CaptureSession::hung(Instant now) const {
    return encoder_hung(*m_parts, now);
}

const std::filesystem::path& CaptureSession::output_path() const {
    return m_output_path;
}

} // namespace vexlo::engine
