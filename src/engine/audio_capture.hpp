#pragma once
// Sound capture threads: "audio-mic" reads a microphone, "audio-loopback" what the speakers
// play. Each thread copies every packet the sound server delivers, stamps it with the instant
// of its first frame and appends it to a list that its owner empties; it does nothing else
// (cleaning and mixing happen on the recorder pump, audio_mix.hpp). While its owner lets it
// rest (a paused take), its stream is stopped at the server and the thread sleeps, so a pause
// costs nothing; woken, it goes on with the sound of that moment. While it runs it takes all the
// server has sent at each wake-up and then lets the sound gather for a while, as the mix runs
// far behind anyway; at a take's end its owner asks it to catch up.
//
//     auto mic = open_mic(settings.micDevice);   // the chosen microphone, else the default one
//     if (mic) for (auto& p : mic->take_packets()) ...;
//     // dropping the AudioCapture stops its thread and waits for it (woken at once)
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/clock.hpp"

namespace vexlo::engine {

// One packet as the server delivered it: interleaved stereo floats at 48 kHz (may be empty)
// and the instant of its first frame.
struct AudioPacket {
    std::vector<float> samples;
    Instant time = 0;
};

enum class AudioKind { Microphone, SystemSound };

// The list a capture thread fills. Its lock is held for one append or one swap, nothing else.
class PacketList {
  public:
    void append(AudioPacket packet);
    std::vector<AudioPacket> take();
    // The thread's stream failed (the device went away): why, for take_end to hand on once.
    void end(std::string why);
    std::optional<std::string> take_end();
    // Resting: nothing is recorded, the thread reads rarely and keeps nothing.
    void rest(bool resting);
    bool resting();
    // The thread's wait while resting: until the rest ends or `stop` is asked for.
    void wait_while_resting(const std::stop_token& stop);
    // The thread's pause between reads: up to `limit`, ended early by `stop`, a rest or a
    // catch-up asked for.
    void pause(const std::stop_token& stop, std::chrono::milliseconds limit);
    // The catch-ups asked for so far; the thread reads this before it reads the stream, and
    // then tells with `read_through` that it has read what came before them.
    std::uint64_t catch_ups_asked();
    void read_through(std::uint64_t asked);
    // Asks the thread to read what the server has sent by now, and waits until it has, up to
    // `limit` (a thread that ended or hangs is not waited for longer, a resting one not at all).
    void catch_up(std::chrono::milliseconds limit);

  private:
    std::mutex m_lock; // guards everything below
    std::condition_variable_any m_woken;
    std::vector<AudioPacket> m_packets;
    std::optional<std::string> m_end;
    bool m_resting = false;
    std::uint64_t m_catch_up_asked = 0;
    std::uint64_t m_catch_up_done = 0;
};

// A running capture thread, owned by one consumer (a mixer's AudioSource or the level meter).
class AudioCapture {
  public:
    // A capture without a thread, whose packets are appended by hand (tests, fakes).
    static AudioCapture fed_by_hand();
    AudioCapture(std::shared_ptr<PacketList> packets, std::jthread thread);
    AudioCapture(AudioCapture&&) noexcept = default;
    // Stops and joins the thread (woken at once), as the destructor does.
    AudioCapture& operator=(AudioCapture&&) noexcept = default;
    ~AudioCapture() = default;

    // Everything collected since the last call, in arrival order. Any thread.
    std::vector<AudioPacket> take_packets() { return m_packets->take(); }
    // Appends a packet as the thread would.
    void append(AudioPacket packet) { m_packets->append(std::move(packet)); }
    // Why the stream ended on its own (the device was removed), told once; none while it runs
    // or once told. Any thread.
    std::optional<std::string> take_end() { return m_packets->take_end(); }
    // Ends the stream as the thread does when its device goes (tests, fakes).
    void end(std::string why) { m_packets->end(std::move(why)); }
    // While resting the thread keeps no packets (what it has collected stays); it takes them in
    // again at once when the rest ends. Any thread.
    void rest(bool resting) { m_packets->rest(resting); }
    // Has the thread read what the server sent by now (a take's end): see PacketList::catch_up.
    void catch_up(std::chrono::milliseconds limit) {
        if (m_thread.joinable())
            m_packets->catch_up(limit);
    }

  private:
    std::shared_ptr<PacketList> m_packets;
    std::jthread m_thread; // last: stopped and joined before the list goes
};

// Starts a capture thread and waits up to 3 s for it to report that its stream runs. None when
// it fails (the thread logs "audio (mic|system) stopped: ...") or does not report in time.
// The device is a microphone id; the system sound always reads the default speakers.
std::optional<AudioCapture> open_audio_capture(AudioKind kind, const std::optional<std::string>& device);

// The microphone `device` when it opens, else the default microphone.
std::optional<AudioCapture> open_mic(const std::optional<std::string>& device);

} // namespace vexlo::engine
