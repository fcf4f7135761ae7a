// The PulseAudio backend of AudioInput: a record stream on a connection and mainloop of its own.
#include <fmt/format.h>
#include <time.h>

#include <cmath>
#include <cstring>

#include "platform/audio/input.hpp"
#include "platform/audio/packet_times.hpp"
#include "platform/audio/pulse.hpp"

namespace vexlo::platform::audio {

namespace {

using namespace std::chrono;
using namespace pulse;

constexpr std::int64_t clock_units_per_second = 10'000'000;
constexpr std::size_t frame_bytes = sizeof(float) * input_channels;
// Packets of 10 ms. The client's buffer holds 4 s: some sources post far larger blocks than
// asked for (a null sink's monitor right after it idled, the sine source: 2 s at once), and a
// burst larger than the buffer would be cut.
constexpr std::uint32_t max_buffer_bytes = input_rate_hz * 4 * frame_bytes;
constexpr std::uint32_t fragment_bytes = input_rate_hz / 100 * frame_bytes;
std::int64_t monotonic_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * clock_units_per_second + ts.tv_nsec / 100;
}

class PulseInput final : public AudioInput {
  public:
    PulseInput(Connection conn, StreamPtr stream) : m_conn(std::move(conn)), m_stream(std::move(stream)) {}
    ~PulseInput() override { m_stream.reset(); } // the stream before its connection

    Result<std::optional<InputPacket>> next() override {
        auto alive = check();
        if (!alive)
            return fail(alive.error());
        // Takes in what the server has sent, without waiting for more.
        VEXLO_TRY(m_conn.iterate(microseconds(0)));
        VEXLO_TRY(check());
        if (pa_stream_readable_size(m_stream.get()) == 0)
            return std::optional<InputPacket>{};
        // When the next byte to read was captured, as the server's last report tells.
        const std::int64_t now = monotonic_now();
        const std::optional<std::int64_t> measured = read_index_time(now);

        InputPacket packet;
        while (pa_stream_readable_size(m_stream.get()) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0)
                return fail(fmt::format("{}.", m_conn.error_text()));
            if (bytes == 0)
                break;
            const std::size_t frames = bytes / frame_bytes;
            const std::size_t at = packet.samples.size();
            packet.samples.resize(at + frames * input_channels, 0.0f);
            if (data) // null marks a hole: it stays silence
                std::memcpy(packet.samples.data() + at, data, frames * frame_bytes);
            pa_stream_drop(m_stream.get());
        }
        if (packet.samples.empty())
            return std::optional<InputPacket>{};
        packet.time_100ns = m_times.next(measured.value_or(now), packet.samples.size() / input_channels);
        return std::optional<InputPacket>{std::move(packet)};
    }

    Result<void> rest(bool resting) override {
        const Deadline deadline = deadline_in(seconds(3));
        auto corked =
            m_conn.wait(pa_stream_cork(m_stream.get(), resting ? 1 : 0, nullptr, nullptr), deadline);
        if (!corked)
            return corked;
        if (resting) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            while (pa_stream_readable_size(m_stream.get()) > 0 &&
                   pa_stream_peek(m_stream.get(), &data, &bytes) == 0 && (data || bytes > 0))
                pa_stream_drop(m_stream.get());
            return check();
        }
        // The count of frames says nothing across the rest: the next packet anchors to a
        // fresh measure of the server's latency.
        m_times.reanchor();
        auto timed = m_conn.wait(pa_stream_update_timing_info(m_stream.get(), nullptr, nullptr), deadline);
        if (!timed)
            return timed;
        return check();
    }

  private:
    // The instant (CLOCK_MONOTONIC, 100-ns units; `now` is the present one) at which the next byte
    // to read was captured, from the server's last timing report.
    std::optional<std::int64_t> read_index_time(std::int64_t now) const {
        const pa_timing_info* info = pa_stream_get_timing_info(m_stream.get());
        if (!info || info->write_index_corrupt || info->read_index_corrupt)
            return std::nullopt;
        constexpr std::int64_t bytes_per_second = static_cast<std::int64_t>(input_rate_hz) * frame_bytes;
        const auto usec_of = [](std::int64_t bytes) { return bytes * 1'000'000 / bytes_per_second; };
        // At the report's instant the source was capturing this position of the stream: the
        // server's queue plus what the device still holds, less what a monitored sink has yet to
        // play.
        const std::int64_t position_us = usec_of(info->write_index) +
                                         static_cast<std::int64_t>(info->source_usec) -
                                         static_cast<std::int64_t>(info->sink_usec);
        const std::int64_t age_us = position_us - usec_of(info->read_index);
        const std::int64_t reported =
            static_cast<std::int64_t>(info->timestamp.tv_sec) * clock_units_per_second +
            info->timestamp.tv_usec * 10;
        timespec real{};
        ::clock_gettime(CLOCK_REALTIME, &real);
        const std::int64_t real_now =
            static_cast<std::int64_t>(real.tv_sec) * clock_units_per_second + real.tv_nsec / 100;
        return reported - age_us * 10 - real_now + now;
    }

    Result<void> check() const {
        switch (pa_stream_get_state(m_stream.get())) {
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            return fail(fmt::format("the sound device went away ({}).", m_conn.error_text()));
        default:
            return {};
        }
    }

    Connection m_conn;
    StreamPtr m_stream;
    PacketTimes m_times;
};

// The source to record: the chosen or default microphone (never a monitor), or the monitor of
// the default sink. Resolved now, so the stream keeps this device even if the default changes.
Result<std::string> resolve_source(Connection& conn, InputKind kind, const std::optional<std::string>& device,
                                   Deadline deadline) {
    auto defaults = server_defaults(conn, deadline);
    if (!defaults)
        return fail(defaults.error());
    if (kind == InputKind::SystemSound) {
        if (defaults->sink.empty())
            return fail("there are no speakers.");
        return sink_monitor(conn, defaults->sink, deadline);
    }
    const std::string name = device.value_or(defaults->source);
    if (name.empty())
        return fail("there is no microphone.");
    auto source = source_by_name(conn, name, deadline);
    if (!source)
        return fail(source.error());
    if (source->monitor && !device)
        return fail("there is no microphone.");
    if (source->monitor)
        return fail(fmt::format("\"{}\" is the sound of speakers, not a microphone.", name));
    return name;
}

} // namespace

Result<std::unique_ptr<AudioInput>> open_input(InputKind kind, const std::optional<std::string>& device) {
    const Deadline deadline = deadline_in(seconds(3));
    auto conn =
        Connection::open(kind == InputKind::Microphone ? "Vexlo microphone" : "Vexlo system sound", deadline);
    if (!conn)
        return fail(conn.error());
    auto source = resolve_source(*conn, kind, device, deadline);
    if (!source)
        return fail(source.error());

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, input_rate_hz, static_cast<std::uint8_t>(input_channels)};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    StreamPtr stream(pa_stream_new(conn->context(), "capture", &spec, &map));
    if (!stream)
        return fail(fmt::format("{}.", conn->error_text()));
    pa_buffer_attr attr{};
    attr.maxlength = max_buffer_bytes;
    attr.fragsize = fragment_bytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream.get(), source->c_str(), &attr, flags) < 0)
        return fail(fmt::format("{}.", conn->error_text()));
    auto ready = conn->run_until(
        [&] {
            const auto state = pa_stream_get_state(stream.get());
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        },
        deadline);
    if (!ready)
        return fail(ready.error());
    if (pa_stream_get_state(stream.get()) != PA_STREAM_READY)
        return fail(fmt::format("{}.", conn->error_text()));
    return std::unique_ptr<AudioInput>(std::make_unique<PulseInput>(std::move(*conn), std::move(stream)));
}

} // namespace vexlo::platform::audio
