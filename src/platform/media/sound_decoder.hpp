#pragma once
// Decoding the first sound stream of a recording to float samples.
//
//     auto sound = SoundDecoder::open(path);
//     if (!sound) return;                        // FFmpeg's text, or no sound stream
//     const auto rate = sound->rate_hz();
//     auto done = sound->decode([&](std::span<const float> interleaved, unsigned channels) { ... });
//
// A SoundDecoder owns its reader and decoder and is used by one thread at a time; any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "base/result.hpp"

namespace vexlo::platform::media {

class SoundDecoder {
  public:
    // Opens the file's first sound stream and its decoder. Fails when the file can't be read or
    // has no sound stream that decodes.
    [[nodiscard]] static Result<SoundDecoder> open(const std::filesystem::path& path);

    SoundDecoder(SoundDecoder&&) noexcept;
    SoundDecoder& operator=(SoundDecoder&&) noexcept;
    ~SoundDecoder();

    // The decoder's sample rate.
    std::uint32_t rate_hz() const;

    // Called once for each decoded frame: `channels` (at least 1) float values per sample,
    // interleaved, -1 to 1. The span is valid during the call only.
    using Take = std::function<void(std::span<const float> interleaved, unsigned channels)>;

    // Decodes the whole stream from the start; the other streams are skipped unread. A damaged
    // frame of sound is left out. Call once.
    [[nodiscard]] Result<void> decode(const Take& take);

  private:
    struct State;
    explicit SoundDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vexlo::platform::media
