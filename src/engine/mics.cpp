/*
 * Lists microphones, reports one's level and sets volumes, keeping slow work on background
 * threads. Starting a level meter asks the previous one to stop and parks the new thread, with a
 * process-wide stop source as the link between start and stop. Volume changes pass through a
 * one-place slot to a single long-lived thread that applies the newest and then calls the waiting
 * callbacks. Listing and the default check run on the calling thread and turn a failed query into
 * an empty list or false.
 */
#include "engine/mics.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/thread.hpp"
#include "engine/audio_capture.hpp"
#include "platform/audio/devices.hpp"

namespace vexlo::engine {

namespace {

namespace audio = platform::audio;

constexpr auto meter_period = std::chrono::milliseconds(60);

// Asks the meter that runs now to stop. Swapped under its own lock, so two quick starts leave
// only the newer meter running.
std::mutex g_meter_lock;
// Begins with no stop state, so a stop request before the first meter has started does nothing.
std::stop_source g_meter{std::nostopstate};

void mic_meter_thread(const std::optional<std::string>& device, const LevelSink& emit, std::stop_token stop) {
    auto capture = open_mic(device);
    if (!capture) {
        emit(-1.0);
        return;
    }
    while (!stopped_within(stop, meter_period)) {
        // Starts from zero for each period, so a period without packets reports 0, which stays
        // distinct from the -1.0 for a microphone that didn't open. Samples of -0.7 and 0.4 give
        // 0.7.
        float peak = 0;
        for (const auto& packet : capture->take_packets())
            for (float x : packet.samples)
                peak = std::max(peak, std::fabs(x));
        emit(peak);
    }
}

// The one volume thread: a slot holding the newest request, applied in order. A request that
// is replaced while it waits hands its waiters to the one replacing it, so every caller hears
// the volume the newest value led to.
class VolumeWorker {
  public:
    // If 0.5 waits while 0.2 is being applied and 0.8 arrives, 0.5 is never applied: its callback
    // moves to the 0.8 request, ahead of the new one.
    void set(std::optional<std::string> device, float value, VolumeDone done) {
        {
            std::scoped_lock lock(m_lock);
            std::vector<VolumeDone> waiters;
            if (m_pending)
                waiters = std::move(m_pending->waiters);
            if (done)
                waiters.push_back(std::move(done));
            m_pending = Request{std::move(device), value, std::move(waiters)};
            ++m_asked;
            if (!m_thread.joinable())
                m_thread = start_thread("mic-volume", [this](std::stop_token stop) { run(stop); });
        }
        // Wakes all, since flush() callers wait on the same condition and a single wake-up could
        // go to one of them instead of the worker.
        m_wake.notify_all();
    }

    // Returns at once when nothing was ever asked. Must not be called from a VolumeDone: m_done
    // advances only after the callbacks return, so the worker would wait for itself.
    void flush() {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock, [&] { return m_done == m_asked; });
    }

  private:
    struct Request {
        std::optional<std::string> device;
        float value = 1;
        std::vector<VolumeDone> waiters;
    };

    void run(std::stop_token stop) {
        std::unique_lock lock(m_lock);
        while (!stop.stop_requested()) {
            if (!m_wake.wait(lock, stop, [&] { return m_pending.has_value(); }))
                break;
            Request request = std::move(*m_pending);
            // Moving the request out leaves the optional engaged; without the reset the loop would
            // apply it again.
            m_pending.reset();
            const auto asked = m_asked;
            // Released while the volume is set and the callbacks run, so set() needn't wait for
            // them and a callback may itself call set().
            lock.unlock();
            const auto taken = audio::set_microphone_volume(request.device, request.value);
            for (auto& waiter : request.waiters)
                waiter(taken);
            lock.lock();
            // With a newer request waiting, the count stays behind until that one is applied,
            // which keeps flush() waiting.
            if (!m_pending)
                m_done = asked;
            m_wake.notify_all();
        }
    }

    std::mutex m_lock; // guards m_pending, m_asked, m_done, starting m_thread
    std::condition_variable_any m_wake;
    std::optional<Request> m_pending;
    std::uint64_t m_asked = 0, m_done = 0;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

VolumeWorker& volume_worker() {
    static VolumeWorker worker;
    return worker;
}

} // namespace

MicList list_mics() {
    MicList list;
    auto found = audio::list_microphones();
    if (!found)
        return list;
    list.default_id = found->default_id;
    for (auto& m : found->mics)
        list.mics.push_back({std::move(m.id), std::move(m.name), m.volume});
    put_default_first(list);
    return list;
}

void put_default_first(MicList& list) {
    if (!list.default_id)
        return;
    // With b as default, a, b, c becomes b, a, c; an id that matches no entry changes nothing.
    std::stable_partition(list.mics.begin(), list.mics.end(),
                          [&](const MicInfo& m) { return m.id == *list.default_id; });
}

nlohmann::json mics_json(const MicList& list) {
    auto mics = nlohmann::json::array();
    for (const auto& m : list.mics) {
        nlohmann::json volume = nullptr;
        if (m.volume && std::isfinite(*m.volume))
            volume = *m.volume;
        mics.push_back({{"id", m.id}, {"name", m.name}, {"volume", volume}});
    }
    return {{"mics", std::move(mics)},
            {"default", list.default_id ? nlohmann::json(*list.default_id) : nlohmann::json(nullptr)}};
}

bool has_default_mic() {
    auto def = audio::default_microphone();
    return def && def->has_value();
}

void start_mic_meter(const std::optional<std::string>& device, LevelSink emit) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    {
        std::scoped_lock lock(g_meter_lock);
        g_meter.request_stop();
        // The device is captured by value because the thread can outlive the caller's reference.
        thread = start_thread("mic-meter", [device, emit = std::move(emit), ended](std::stop_token stop) {
            mic_meter_thread(device, emit, stop);
            ended->store(true);
        });
        // Shares the thread's stop state, so the meter can still be stopped after its thread
        // object is parked.
        g_meter = thread.get_stop_source();
    }
    // Not waited for: opening a microphone may take seconds. Joined once it has ended.
    park_thread(std::move(thread), std::move(ended));
}

void stop_mic_meter() {
    std::scoped_lock lock(g_meter_lock);
    std::exchange(g_meter, std::stop_source(std::nostopstate)).request_stop();
}

float mic_volume_arg(const std::optional<nlohmann::json>& arg) {
    if (!arg || !arg->is_number())
        return 1.0f;
    const double v = arg->get<double>();
    // Checked before the clamp, which would let NaN through; -0.5 becomes 0 and 3 becomes 1.
    if (std::isnan(v))
        return 1.0f;
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

void set_mic_volume(const std::optional<std::string>& device, float value, VolumeDone done) {
    volume_worker().set(device, std::clamp(value, 0.0f, 1.0f), std::move(done));
}

void flush_mic_volume() {
    volume_worker().flush();
}

} // namespace vexlo::engine
