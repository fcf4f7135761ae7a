#pragma once
// The session's sound: one AudioMixer per capture session, with one AudioSource per input (the
// system sound first, then the microphone). On every pump pass `process_audio` takes what the
// capture threads collected, cleans the microphone (noise removal, then automatic level),
// silences a source whose live flag is off and places each packet on the session timeline of
// 48 kHz stereo frames; `mix_audio` then sums everything up to a frame and gives 16-bit PCM.
//
//     AudioMixer mixer;                                   // inside the SessionState
//     add_system_source(mixer, std::move(*loopback), flags.systemAudio);
//     (void)add_audio_source(mixer, std::move(*mic), {flags.mic, flags.micNoiseRemoval, flags.micAutoLevel});
//     // every pump pass, session lock held:
//     process_audio(mixer, state.clock);
//     auto pcm = mix_audio(mixer, audio_frame_at(mt - 2'000'000));
//
// Everything here runs under the session lock; live flags are atomics read without it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "engine/audio_capture.hpp"
#include "engine/clock.hpp"
#include "platform/audio/noise.hpp"

namespace vexlo::engine {

using LiveFlag = std::shared_ptr<std::atomic<bool>>;

// 960 samples: 480 stereo frames, 10 ms. Also the slack that placement absorbs, in frames.
inline constexpr std::size_t level_block_samples = 960;
inline constexpr std::int64_t placement_slack_frames = 960;

// The automatic level's running state.
struct LevelState {
    float level = 0; // speech level estimate (RMS)
    float floor = 0; // noise floor estimate (RMS); 0 until measured
    float gain = 1;
    float gate = 1;
};

// The microphone's cleaning state.
struct MicProcessing {
    std::vector<float> input; // mono, 16-bit range, waiting for a whole 480-sample frame
    std::deque<float> output; // cleaned mono, -1..1; starts with 480 zeros
    std::unique_ptr<platform::audio::NoiseSuppressor> suppressor;
    LiveFlag noise;   // micNoiseRemoval
    LiveFlag leveled; // micAutoLevel
    LevelState level;
};

struct AudioSource {
    std::optional<std::uint64_t> anchor;       // timeline frame of ring's first sample
    std::deque<float> ring;                    // interleaved stereo, placed but not mixed yet
    std::unique_ptr<MicProcessing> processing; // the microphone only
    AudioCapture capture;
    LiveFlag enabled;   // mic / systemAudio (clipMic / clipSystemAudio for the clips ring)
    bool ended = false; // its stream ended on its own
};

struct ClickSound {
    std::uint64_t start = 0;                           // timeline frame
    std::shared_ptr<const std::vector<float>> samples; // interleaved stereo
};

struct AudioMixer {
    std::vector<AudioSource> sources;
    std::vector<ClickSound> click_sounds;
    std::uint64_t position = 0; // frames mixed out so far
};

struct MicFlags {
    LiveFlag enabled, noise, level;
};

// Appends the system-sound source (no cleaning).
void add_system_source(AudioMixer& mixer, AudioCapture capture, LiveFlag enabled);

// Appends a microphone source with fresh cleaning state, unless the mixer already has one: then
// the capture is handed back for the caller to drop outside the session lock. So turning the
// microphone on twice quickly adds it once.
[[nodiscard]] std::optional<AudioCapture> add_audio_source(AudioMixer& mixer, AudioCapture capture,
                                                           MicFlags flags);
bool has_microphone(const AudioMixer& mixer);

// Lets every source's capture rest while nothing is recorded (a paused take), or wakes them.
void rest_sources(AudioMixer& mixer, bool resting);

// Streams that ended on its own: the microphone while other sound goes on, or every source with
// the system sound among them (the sound server went away).
enum class SoundLoss { Microphone, All };
struct SoundEnded {
    SoundLoss what = SoundLoss::All;
    std::string why;
};

// Takes every source's packets, cleans the microphone, and places what has a media time.
// Tells once when the microphone's stream ends on its own, and once when the last of the
// streams ends with the system sound among them; the end of the system sound alone is not told.
std::optional<SoundEnded> process_audio(AudioMixer& mixer, const Clock& clock);

// Sums all sources and click sounds from `position` up to frame `target` into 16-bit
// little-endian stereo PCM (4 bytes a frame); empty when `target` is not beyond `position`.
std::vector<std::uint8_t> mix_audio(AudioMixer& mixer, std::uint64_t target);

// "Start over": empties every ring and capture list, clears click sounds, position 0. The
// cleaning state is kept.
void reset_audio(AudioMixer& mixer);

// The steps of process_audio, exposed for their tests.
void remove_noise(MicProcessing& mic, std::span<float> stereo);
void level_control(LevelState& state, std::span<float> stereo);
void place_packet(AudioSource& source, std::uint64_t frame, std::span<const float> samples);

} // namespace vexlo::engine
