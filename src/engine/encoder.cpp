/*
 * Passes pictures and sound from an Encoder to its backend, which for real files wraps the MP4
 * writer. open_encoder turns the configuration into writer settings, and the write functions
 * refuse a finished or moved-from Encoder before forwarding. Sound is placed by a running frame
 * count rather than by the caller's times. An Encoder dropped while unfinished finishes its file
 * on the way out.
 */
#include "engine/encoder.hpp"

#include "platform/media/vaapi.hpp"

namespace vexlo::engine {

namespace {

// Overrides repeat_video and update_video too, because the base versions fall back to write_video
// and would lose the writer's shortcuts for still or partly changed pictures.
class Mp4Backend final : public EncoderBackend {
  public:
    explicit Mp4Backend(platform::media::Mp4Writer writer) : m_writer(std::move(writer)) {}

    Result<void> write_video(const PixelView& frame, MediaTime time, MediaTime duration) override {
        return m_writer.write_video(frame, time, duration);
    }
    Result<void> repeat_video(const PixelView& frame, MediaTime time, MediaTime duration) override {
        return m_writer.repeat_video(frame, time, duration);
    }
    Result<void> update_video(const PixelView& frame, const ChangedRows& changed, MediaTime time,
                              MediaTime duration) override {
        return m_writer.update_video(frame, changed, time, duration);
    }
    // The writer keeps the sound contiguous by counting samples, which is the same timeline.
    Result<void> write_audio(std::span<const std::uint8_t> pcm, MediaTime, MediaTime) override {
        return m_writer.write_audio(pcm);
    }
    Result<void> settle() override { return m_writer.settle(); }
    Result<void> finish() override { return m_writer.finish(); }

  private:
    platform::media::Mp4Writer m_writer;
};

// Rounds down to 100-ns units. The product fits 64 bits up to about 1.8 trillion frames, more than
// a year of sound.
MediaTime audio_time(std::uint64_t frames) {
    return static_cast<MediaTime>(frames * static_cast<std::uint64_t>(units_per_second) / audio_rate_hz);
}

} // namespace

Encoder::Encoder(std::unique_ptr<EncoderBackend> b, const EncoderConfig& config)
    : audio_on(config.audio), backend(std::move(b)), input_width(config.input_width),
      input_height(config.input_height) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
    if (this != &other) {
        if (backend && !finalized)
            (void)backend->finish();
        audio_on = other.audio_on;
        backend = std::move(other.backend);
        audio_frames_written = other.audio_frames_written;
        input_width = other.input_width;
        input_height = other.input_height;
        finalized = other.finalized;
    }
    return *this;
}

// The null check covers an Encoder that was moved from, and the flag covers one that
// finish_encoder has already finished.
Encoder::~Encoder() {
    if (backend && !finalized)
        (void)backend->finish();
}

std::unique_ptr<EncoderBackend> mp4_backend(platform::media::Mp4Writer writer) {
    return std::make_unique<Mp4Backend>(std::move(writer));
}

platform::media::Mp4Settings mp4_settings(const EncoderConfig& config, std::uint32_t adapter_index) {
    platform::media::Mp4Settings settings{
        .input_width = config.input_width,
        .input_height = config.input_height,
        .output_width = config.output_width,
        .output_height = config.output_height,
        .fps = config.fps,
        .bitrate = config.bitrate,
        .hevc = config.hevc,
        .vaapi_device = std::nullopt,
        .audio = config.audio,
        .convert_behind = config.convert_behind,
    };
    // adapter_index matters only for hardware encoding; otherwise the device stays empty and the
    // index is ignored.
    if (config.hardware)
        settings.vaapi_device = platform::media::render_node_path(adapter_index);
    return settings;
}

Result<Encoder> open_encoder(const std::filesystem::path& path, const EncoderConfig& config,
                             std::uint32_t adapter_index, std::function<void()> picture_taken) {
    auto settings = mp4_settings(config, adapter_index);
    // Set separately because the callback isn't part of EncoderConfig, and before the writer opens
    // because the settings are passed there.
    settings.picture_taken = std::move(picture_taken);
    auto writer = VEXLO_TRY(platform::media::Mp4Writer::open(path, settings));
    return Encoder(mp4_backend(std::move(writer)), config);
}

Result<void> write_video_frame(Encoder& encoder, const PixelView& frame, MediaTime time, MediaTime duration) {
    if (encoder.finalized || !encoder.backend)
        return fail("the video file is already finished");
    return encoder.backend->write_video(frame, time, duration);
}

Result<void> repeat_video_frame(Encoder& encoder, const PixelView& frame, MediaTime time,
                                MediaTime duration) {
    if (encoder.finalized || !encoder.backend)
        return fail("the video file is already finished");
    return encoder.backend->repeat_video(frame, time, duration);
}

Result<void> update_video_frame(Encoder& encoder, const PixelView& frame, const ChangedRows& changed,
                                MediaTime time, MediaTime duration) {
    if (encoder.finalized || !encoder.backend)
        return fail("the video file is already finished");
    return encoder.backend->update_video(frame, changed, time, duration);
}

Result<void> write_audio(Encoder& encoder, std::vector<std::uint8_t> pcm) {
    // Tested before the finished check, so a silent encoder or an empty buffer succeeds even after
    // the file is closed.
    if (!encoder.audio_on || pcm.empty())
        return {};
    if (encoder.finalized || !encoder.backend)
        return fail("the video file is already finished");
    // A stereo frame is 4 bytes: 19,200 bytes make 4,800 frames, lasting 1,000,000 units (0.1 s).
    const std::uint64_t frames = pcm.size() / 4;
    // Computed from the total count so that rounding doesn't add up: one frame lasts 208 units,
    // yet three frames end at 625, not 624.
    MediaTime time = audio_time(encoder.audio_frames_written);
    MediaTime duration = audio_time(frames);
    // Counted before the write, so the timeline moves on even when the backend reports an error.
    encoder.audio_frames_written += frames;
    return encoder.backend->write_audio(pcm, time, duration);
}

// Unlike the writes, this succeeds on a finished or moved-from Encoder, since no picture is
// waiting there.
Result<void> settle_video(Encoder& encoder) {
    if (encoder.finalized || !encoder.backend)
        return {};
    return encoder.backend->settle();
}

Result<void> finish_encoder(Encoder encoder) {
    if (encoder.finalized || !encoder.backend)
        return fail("the video file is already finished");
    // Set before finish, so the destructor that runs on return doesn't finish the file a second
    // time, even if this attempt fails.
    encoder.finalized = true;
    return encoder.backend->finish();
}

void drop_encoder(Encoder encoder) {
    (void)encoder; // its destructor finishes it
}

// Destroying the held Encoder finishes its file; an empty slot is left as it is.
void drop_encoder_slot(std::optional<Encoder>& slot) {
    slot.reset();
}

} // namespace vexlo::engine
