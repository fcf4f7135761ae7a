/*
 * Hands sounds to one long-lived thread through a single slot: play_samples stores the samples and
 * raises a generation number under the lock, and the thread takes them out and writes them to the
 * server in small chunks. Between chunks it compares generations, so a sound that arrives
 * meanwhile ends the current one. Nothing is queued: a sound replaced before the thread takes it
 * is not heard.
 */
#include "platform/audio/output_pulse.hpp"

#include <condition_variable>
#include <mutex>
#include <pulse/simple.h>
#include <thread>

#include "base/thread.hpp"

namespace vexlo::platform::audio {

namespace {

class CuePlayer {
  public:
    CuePlayer() : m_thread(start_thread("cue-player", [this](std::stop_token stop) { run(stop); })) {}

    void play(std::shared_ptr<const std::vector<std::int16_t>> samples) {
        {
            std::scoped_lock lock(m_lock);
            m_next = std::move(samples);
            ++m_generation;
        }
        m_wake.notify_one();
    }

  private:
    struct SimpleFree {
        void operator()(pa_simple* s) const { pa_simple_free(s); }
    };

    void run(std::stop_token stop) {
        std::unique_ptr<pa_simple, SimpleFree> out;
        for (;;) {
            std::shared_ptr<const std::vector<std::int16_t>> sound;
            std::uint64_t generation;
            {
                std::unique_lock lock(m_lock);
                // False only when a stop is requested with the slot empty. With a sound still in
                // the slot the wait succeeds, the write loop below sees the stop and writes
                // nothing, and the next turn returns.
                if (!m_wake.wait(lock, stop, [this] { return m_next != nullptr; }))
                    return;
                // The move leaves the slot null, which makes the next wait block. The generation
                // is read under the same lock, so it belongs to this sound.
                sound = std::move(m_next);
                generation = m_generation;
            }
            if (!out) {
                // This is 96000 bytes a second, so the target length below, 48000 * 2 / 20 = 4800
                // bytes, holds 50 ms.
                pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
                // A short buffer, so that a newer cue cuts in quickly.
                pa_buffer_attr attr{static_cast<uint32_t>(-1), 48000 * 2 / 20, static_cast<uint32_t>(-1),
                                    static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
                int error = 0;
                out.reset(pa_simple_new(nullptr, "Vexlo", PA_STREAM_PLAYBACK, nullptr, "cue", &spec, nullptr,
                                        &attr, &error));
                if (!out)
                    continue;
            }
            bool cut = false;
            constexpr size_t chunk = 480; // 10 ms
            for (size_t at = 0; at < sound->size() && !cut && !stop.stop_requested(); at += chunk) {
                size_t n = std::min(chunk, sound->size() - at);
                if (pa_simple_write(out.get(), sound->data() + at, n * sizeof(std::int16_t), nullptr) < 0) {
                    out.reset();
                    break;
                }
                std::scoped_lock lock(m_lock);
                cut = m_generation != generation;
            }
            // Drops what the server has buffered but not yet played of the old sound, which would
            // otherwise delay the new one.
            if (cut && out)
                pa_simple_flush(out.get(), nullptr);
        }
    }

    std::mutex m_lock; // guards m_next and m_generation
    std::condition_variable_any m_wake;
    std::shared_ptr<const std::vector<std::int16_t>> m_next;
    std::uint64_t m_generation = 0;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

} // namespace

void play_samples(std::shared_ptr<const std::vector<std::int16_t>> samples) {
    // Its thread only ever waits or plays a cue, so stopping it at exit is quick.
    static CuePlayer player;
    player.play(std::move(samples));
}

} // namespace vexlo::platform::audio
