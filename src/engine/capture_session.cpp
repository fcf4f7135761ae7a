#include "engine/capture_session.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <thread>

#include "base/log.hpp"
#include "engine/frame_arrival.hpp"
#include "engine/gpu.hpp"
#include "engine/pump.hpp"
#include "engine/stuck_threads.hpp"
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
// How often a frame thread with nothing to do looks at its stop flag.
constexpr auto idle_wait = std::chrono::milliseconds(20);

class CaptureReader final : public FrameSource {
  public:
    explicit CaptureReader(x11::Capture& capture) : m_capture(capture) {}
    std::optional<FramePixels> read(const ScreenRect& box) override {
        auto image = m_capture.read({box.left, box.top, box.right, box.bottom});
        if (!image)
            return std::nullopt;
        return FramePixels{image->data, image->width, image->height, image->stride_bytes, image->stable};
    }

  private:
    x11::Capture& m_capture;
};

// Takes pictures in as the source changes, each at the time the pacing next expects one, until
// stopped. Taking them at the due time, not as fast as the screen changes, keeps the pacing from
// thinning out pictures that come a little early.
void frame_thread(std::unique_ptr<x11::Capture> capture, std::shared_ptr<SharedSession> shared, EventSender events,
                  std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> ended) {
    name_this_thread("capture-frames");
    CaptureReader reader(*capture);
    bool dirty = true, told_closed = false;
    Instant next_take = 0;
    while (!stop->load()) {
        auto wait = idle_wait;
        if (dirty) {
            std::int64_t left = next_take - clock_now();
            wait = std::clamp(std::chrono::milliseconds((left + 9'999) / 10'000), std::chrono::milliseconds(1),
                              idle_wait);
        }
        dirty = capture->wait_for_change(wait) || dirty;
        if (stop->load())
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
        dirty = !handle_frame(shared->state, reader, size->width, size->height, now);
        next_take = shared->state.next_due;
    }
    // The pictures still to be written or drawn from may live in the capture's images: copied
    // out first. A session whose lock stays taken (a hung encoder) keeps the capture for good.
    if (auto hold = lock_session(*shared, frame_lock_limit * 4)) {
        SessionState& state = shared->state;
        if (state.ring) {
            std::optional<std::uint8_t> pending;
            if (state.pending)
                pending = state.pending->slot;
            stop_borrowing(*state.ring, {pending, state.last_frame, state.clean_slot});
        }
        hold->unlock();
        capture.reset();
    } else {
        (void)capture.release();
    }
    shared.reset();
    ended->store(true);
}

class FrameThread final : public CaptureObjects {
  public:
    FrameThread(std::unique_ptr<x11::Capture> capture, std::shared_ptr<SharedSession> shared, EventSender events) {
        m_thread = std::thread(frame_thread, std::move(capture), std::move(shared), std::move(events), m_stop, m_ended);
    }
    ~FrameThread() override { close(); }

    void close() override {
        if (!m_thread.joinable())
            return;
        m_stop->store(true);
        auto until = std::chrono::steady_clock::now() + frame_thread_limit;
        while (!m_ended->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        keep_until_ended(std::move(m_thread), m_ended);
    }

  private:
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_ended = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};

LiveFlag or_off(LiveFlag flag) {
    return flag ? flag : std::make_shared<std::atomic<bool>>(false);
}

// The rectangle every monitor together covers.
std::optional<ScreenRect> screens_bounds() {
    std::optional<ScreenRect> all;
    for (const auto& m : x11::list_monitors()) {
        ScreenRect r{m.bounds.left, m.bounds.top, m.bounds.right, m.bounds.bottom};
        if (!all)
            all = r;
        all = ScreenRect{std::min(all->left, r.left), std::min(all->top, r.top), std::max(all->right, r.right),
                         std::max(all->bottom, r.bottom)};
    }
    return all;
}

} // namespace

Result<CaptureSession> start_capture_session(CaptureTarget target, CaptureOptions options) {
    GpuChoice gpu = choose_encoder_gpu();
    CaptureSession session;
    if (gpu.hardware)
        session.adapter = gpu.index;
    SessionState& state = session.shared->state; // no other thread sees it yet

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
        ScreenRect& a = target.area;
        if (!screens || a.right <= a.left || a.bottom <= a.top)
            return fail(area_off_screen_error);
        a = {std::max(a.left, screens->left), std::max(a.top, screens->top), std::min(a.right, screens->right),
             std::min(a.bottom, screens->bottom)};
        if (a.right <= a.left || a.bottom <= a.top)
            return fail(area_off_screen_error);
    }

    SessionFlags flags{or_off(options.flags.system_audio),   or_off(options.flags.mic),
                       or_off(options.flags.mic_auto_level), or_off(options.flags.mic_noise_removal),
                       or_off(options.flags.click_effect),   or_off(options.flags.click_sound),
                       or_off(options.flags.cursor_highlight)};
    // The system sound is always opened; its flag decides, pass by pass, whether it is heard.
    if (auto loopback = open_audio_capture(AudioKind::SystemSound, std::nullopt))
        add_system_source(state.mixer, std::move(*loopback), flags.system_audio);
    if (flags.mic->load()) {
        if (auto mic = open_mic(options.mic_device)) {
            (void)add_audio_source(state.mixer, std::move(*mic), {flags.mic, flags.mic_noise_removal, flags.mic_auto_level});
            state.has_mic = true;
        }
    }

    state.phase = SessionPhase::New;
    state.mode = SessionMode::Recording;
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
        session.capture = std::make_unique<FrameThread>(std::move(*capture), session.shared, options.events);
        session.pump.thread = std::thread(pump_thread_main, session.stop, session.heartbeat, session.shared,
                                          session.pump.ended);
    } catch (const std::system_error& e) {
        return fail(fmt::format("Couldn't start recording: {}.", e.code().message()));
    }
    // A recording watches the presses for its click marks; without the watcher it has none.
    state.clicks = std::make_shared<ClickQueue>();
    auto watch = start_click_watcher(state.clicks);
    if (!watch)
        log_line("click marks unavailable", "{}", watch.error());
    session.media = recorder_media(session.shared, watch ? std::move(*watch) : nullptr);
    return session;
}

} // namespace vexlo::engine
