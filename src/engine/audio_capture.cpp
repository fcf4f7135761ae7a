#include "engine/audio_capture.hpp"

#include <chrono>
#include <future>

#include "base/log.hpp"
#include "engine/stuck_threads.hpp"
#include "platform/audio/input.hpp"

namespace vexlo::engine {

namespace {

namespace audio = platform::audio;

constexpr auto start_limit = std::chrono::seconds(3);

const char* log_word(AudioKind kind) {
    return kind == AudioKind::Microphone ? "mic" : "system";
}

void capture_thread(AudioKind kind, std::optional<std::string> device, std::shared_ptr<PacketList> packets,
                    std::shared_ptr<std::atomic<bool>> stop, std::promise<bool> started,
                    std::shared_ptr<std::atomic<bool>> ended) {
    name_this_thread(kind == AudioKind::Microphone ? "audio-mic" : "audio-loopback");
    auto input = audio::open_input(
        kind == AudioKind::Microphone ? audio::InputKind::Microphone : audio::InputKind::SystemSound, device);
    if (!input) {
        log_text(fmt::format("audio ({}) stopped: {}", log_word(kind), input.error()));
        started.set_value(false);
        ended->store(true);
        return;
    }
    started.set_value(true);
    // The stop flag is looked at only when nothing is waiting, so a burst is always drained.
    while (!stop->load()) {
        auto packet = (*input)->next();
        if (!packet) {
            log_text(fmt::format("audio ({}) stopped: {}", log_word(kind), packet.error()));
            break;
        }
        if (*packet)
            packets->append({std::move((*packet)->samples), (*packet)->time_100ns});
    }
    input->reset();
    ended->store(true);
}

} // namespace

void PacketList::append(AudioPacket packet) {
    std::scoped_lock lock(m_lock);
    m_packets.push_back(std::move(packet));
}

std::vector<AudioPacket> PacketList::take() {
    std::vector<AudioPacket> out;
    std::scoped_lock lock(m_lock);
    out.swap(m_packets);
    return out;
}

AudioCapture AudioCapture::fed_by_hand() {
    return AudioCapture(std::make_shared<PacketList>(), std::make_shared<std::atomic<bool>>(false), std::thread());
}

AudioCapture::AudioCapture(std::shared_ptr<PacketList> packets, std::shared_ptr<std::atomic<bool>> stop,
                           std::thread thread)
    : m_packets(std::move(packets)), m_stop(std::move(stop)), m_thread(std::move(thread)) {}

AudioCapture& AudioCapture::operator=(AudioCapture&& other) noexcept {
    if (this != &other) {
        end();
        m_packets = std::move(other.m_packets);
        m_stop = std::move(other.m_stop);
        m_thread = std::move(other.m_thread);
    }
    return *this;
}

AudioCapture::~AudioCapture() {
    end();
}

void AudioCapture::end() {
    if (m_stop)
        m_stop->store(true);
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<AudioCapture> open_audio_capture(AudioKind kind, const std::optional<std::string>& device) {
    auto packets = std::make_shared<PacketList>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<bool> started;
    auto report = started.get_future();
    std::thread thread;
    try {
        thread = std::thread(capture_thread, kind, device, packets, stop, std::move(started), ended);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    if (report.wait_for(start_limit) == std::future_status::ready && report.get())
        return AudioCapture(std::move(packets), std::move(stop), std::move(thread));
    // Failed, or still starting: it ends at its next look at the flag; joined once it has.
    stop->store(true);
    keep_until_ended(std::move(thread), std::move(ended));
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
