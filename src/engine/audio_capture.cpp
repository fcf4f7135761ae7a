#include "engine/audio_capture.hpp"

#include <chrono>
#include <future>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "platform/audio/input.hpp"

namespace vexlo::engine {

namespace {

namespace audio = platform::audio;

constexpr auto start_limit = std::chrono::seconds(3);
// How long the sound gathers at the server between reads. The server sends in blocks of a
// few milliseconds; reading each as it comes woke the thread hundreds of times a second, while
// the mix runs 0.2 s behind.
constexpr auto read_pause = std::chrono::milliseconds(20);

const char* log_word(AudioKind kind) {
    return kind == AudioKind::Microphone ? "mic" : "system";
}

void capture_thread(AudioKind kind, const std::optional<std::string>& device, PacketList& packets,
                    std::stop_token stop, std::promise<bool>& started) {
    auto input = audio::open_input(
        kind == AudioKind::Microphone ? audio::InputKind::Microphone : audio::InputKind::SystemSound, device);
    if (!input) {
        log_text(fmt::format("audio ({}) stopped: {}", log_word(kind), input.error()));
        started.set_value(false);
        return;
    }
    started.set_value(true);
    // A resting stream is stopped at the server, so the thread sleeps until the rest ends.
    const auto failed = [&](const std::string& why) {
        log_text(fmt::format("audio ({}) stopped: {}", log_word(kind), why));
        packets.end(why);
        input->reset();
    };
    while (!stop.stop_requested()) {
        if (packets.resting()) {
            // What the server sent before the rest is still the take's sound (the mix leaves
            // out what lies past the pause), read before the stream stops and lets it go.
            auto last = (*input)->next();
            if (!last)
                return failed(last.error());
            if (*last)
                packets.append({std::move((*last)->samples), (*last)->time_100ns});
            if (auto rested = (*input)->rest(true); !rested)
                return failed(rested.error());
            packets.wait_while_resting(stop);
            if (stop.stop_requested())
                break;
            if (auto woken = (*input)->rest(false); !woken)
                return failed(woken.error());
        }
        // next() takes everything the server has sent by the time it is called, without
        // waiting for more: the sound gathers while the thread pauses.
        const std::uint64_t asked = packets.catch_ups_asked();
        auto packet = (*input)->next();
        if (!packet)
            return failed(packet.error());
        if (*packet && !packets.resting())
            packets.append({std::move((*packet)->samples), (*packet)->time_100ns});
        packets.read_through(asked);
        packets.pause(stop, read_pause);
    }
    input->reset();
}

} // namespace

void PacketList::append(AudioPacket packet) {
    std::scoped_lock lock(m_lock);
    m_packets.push_back(std::move(packet));
}

void PacketList::end(std::string why) {
    std::scoped_lock lock(m_lock);
    m_end = std::move(why);
}

std::optional<std::string> PacketList::take_end() {
    std::scoped_lock lock(m_lock);
    return std::exchange(m_end, std::nullopt);
}

void PacketList::rest(bool resting) {
    {
        std::scoped_lock lock(m_lock);
        if (m_resting == resting)
            return;
        m_resting = resting;
    }
    m_woken.notify_all();
}

bool PacketList::resting() {
    std::scoped_lock lock(m_lock);
    return m_resting;
}

void PacketList::wait_while_resting(const std::stop_token& stop) {
    std::unique_lock lock(m_lock);
    m_woken.wait(lock, stop, [this] { return !m_resting; });
}

void PacketList::pause(const std::stop_token& stop, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    m_woken.wait_for(lock, stop, limit, [&] { return m_resting || m_catch_up_asked > m_catch_up_done; });
}

std::uint64_t PacketList::catch_ups_asked() {
    std::scoped_lock lock(m_lock);
    return m_catch_up_asked;
}

void PacketList::read_through(std::uint64_t asked) {
    {
        std::scoped_lock lock(m_lock);
        if (asked <= m_catch_up_done)
            return;
        m_catch_up_done = asked;
    }
    m_woken.notify_all();
}

void PacketList::catch_up(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_lock);
    const std::uint64_t asked = ++m_catch_up_asked;
    m_woken.notify_all();
    // A resting thread has nothing to read; an ended one reads no more.
    m_woken.wait_for(lock, limit, [&] { return m_catch_up_done >= asked || m_resting || m_end.has_value(); });
}

std::vector<AudioPacket> PacketList::take() {
    std::vector<AudioPacket> out;
    std::scoped_lock lock(m_lock);
    out.swap(m_packets);
    return out;
}

AudioCapture AudioCapture::fed_by_hand() {
    return AudioCapture(std::make_shared<PacketList>(), std::jthread());
}

AudioCapture::AudioCapture(std::shared_ptr<PacketList> packets, std::jthread thread)
    : m_packets(std::move(packets)), m_thread(std::move(thread)) {}

std::optional<AudioCapture> open_audio_capture(AudioKind kind, const std::optional<std::string>& device) {
    auto packets = std::make_shared<PacketList>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<bool> started;
    auto report = started.get_future();
    std::jthread thread;
    try {
        thread = start_thread(
            kind == AudioKind::Microphone ? "audio-mic" : "audio-loopback",
            [kind, device, packets, started = std::move(started), ended](std::stop_token stop) mutable {
                capture_thread(kind, device, *packets, std::move(stop), started);
                ended->store(true);
            });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (report.wait_for(start_limit) == std::future_status::ready && report.get())
        return AudioCapture(std::move(packets), std::move(thread));
    // Failed, or still starting: it ends at its next look at the stop request; joined once it has.
    thread.request_stop();
    park_thread(std::move(thread), std::move(ended));
    return std::nullopt;
}

std::optional<AudioCapture> open_mic(const std::optional<std::string>& device) {
    if (device) {
        if (auto chosen = open_audio_capture(AudioKind::Microphone, device))
            return chosen;
    }
    return open_audio_capture(AudioKind::Microphone, std::nullopt);
}

} // namespace vexlo::engine
