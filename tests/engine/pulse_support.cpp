/*
 * Starts a throwaway PulseAudio daemon, plays sounds into it while working out when they were
 * heard, and makes and measures samples. The constructor puts the daemon's socket in PULSE_SERVER
 * for the whole process, and the waiting and playing functions each open a connection of their
 * own, so a ready PrivatePulse should stay alive while they run. Times are CLOCK_MONOTONIC in
 * 100-ns units. The functions on samples need no server: they take interleaved stereo floats and
 * measure the left channel alone.
 */
#include "pulse_support.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/audio/pulse.hpp"

extern char** environ;

namespace vexlo::test {

namespace {

std::int64_t monotonic_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 10,000,000 units make a second: 2 s and 500 ns give 20,000,005.
    return static_cast<std::int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

} // namespace

PrivatePulse::PrivatePulse(const std::vector<std::string>& modules) {
    // mkdtemp writes the directory's final name over the X's, so it needs a writable string of our
    // own.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlo-pulse.XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(m_dir / "run");
    const std::string socket = (m_dir / "native").string();
    std::vector<std::string> args{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--disallow-exit",
                                  "--use-pid-file=no",
                                  "--log-target=file:" + (m_dir / "log").string(),
                                  "-L",
                                  "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"};
    for (const auto& m : modules) {
        args.push_back("-L");
        args.push_back(m);
    }
    // This is the daemon's whole environment, not an addition to the test's: its runtime directory
    // and home both lie in the temporary directory, away from the user's own sound server.
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + (m_dir / "run").string(), "HOME=" + m_dir.string(),
                                 "PATH=/usr/bin:/bin"};
    // These pointers lead into the strings of `args` and `env`, so both lists must be complete
    // before the loops run: a later push_back could move the strings. Each array ends with a null,
    // as exec expects.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        // Keeps the destructor from signalling: it acts only on a pid above 0, and kill with -1
        // would reach every process the user may signal.
        m_pid = -1;
        return;
    }
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    using namespace platform::audio::pulse;
    // The socket appears some time after the spawn, so connecting is tried up to 600 times, each
    // with a 200 ms deadline and a 100 ms pause after a failure: about three minutes at most. If
    // none succeeds, ready() stays false.
    for (int i = 0; i < 600 && !m_ready; ++i) {
        m_ready = Connection::open("vexlo-test", deadline_in(std::chrono::milliseconds(200))).has_value();
        if (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

PrivatePulse::~PrivatePulse() {
    // The wait comes before the directory is removed, because the daemon has its log and socket
    // there until it exits; it also reaps the child.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    ::unsetenv("PULSE_SERVER");
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

bool wait_for_sinks_to_catch_up(std::chrono::milliseconds limit) {
    using namespace platform::audio::pulse;
    // One deadline covers connecting, every query and the pauses between them, so the tries
    // together stay within `limit`.
    const Deadline end = deadline_in(limit);
    auto conn = Connection::open("vexlo-test", end);
    if (!conn)
        return false;
    for (;;) {
        // The sink's latency is how far ahead of now it has rendered.
        bool caught_up = true;
        auto* op = pa_context_get_sink_info_list(
            conn->context(),
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                // Called once per sink with eol 0, then once more with no sink to read, so eol is
                // checked before `info`. One sink that is ahead is enough: 2 s of latency against
                // 20 ms configured clears the flag, and the next look starts with it set again.
                if (eol == 0 && info->latency > info->configured_latency)
                    *static_cast<bool*>(data) = false;
            },
            &caught_up);
        if (!op || !conn->wait(op, end))
            return false;
        if (caught_up)
            return true;
        // A short pass of the loop between looks; it ends at its deadline.
        (void)conn->run_until([] { return false; },
                              std::min(end, deadline_in(std::chrono::milliseconds(20))));
        if (std::chrono::steady_clock::now() >= end)
            return false;
    }
}

std::int64_t play(const std::string& sink, const std::vector<float>& stereo) {
    return play_timed(sink, stereo).heard;
}

Played play_timed(const std::string& sink, const std::vector<float>& stereo) {
    using namespace platform::audio::pulse;
    const Deadline limit = deadline_in(std::chrono::seconds(60));
    auto conn = Connection::open("vexlo-test", limit);
    if (!conn || stereo.size() < 2)
        return {};
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48'000, 2};
    // The whole sound is handed over before it starts to play, so a busy machine that is slow to
    // write it can't make the server run dry mid-way and play the rest late.
    const auto bytes = static_cast<std::uint32_t>(stereo.size() * sizeof(float));
    pa_buffer_attr attr{};
    // -1 leaves a field to the server. tlength and prebuf hold the real size: a second of sound is
    // 48,000 × 2 × 4 = 384,000 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes;
    attr.prebuf = bytes;
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    StreamPtr stream(pa_stream_new(conn->context(), "test sound", &spec, nullptr));
    if (!stream || pa_stream_connect_playback(stream.get(), sink.empty() ? nullptr : sink.c_str(), &attr,
                                              PA_STREAM_AUTO_TIMING_UPDATE, nullptr, nullptr) < 0)
        return {};
    auto ready = conn->run_until(
        [&] {
            // Failure ends the wait too; otherwise a refused stream would hold the test for the
            // full 60 s. The state is then looked at again to tell the two apart.
            const auto state = pa_stream_get_state(stream.get());
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        },
        limit);
    if (!ready || pa_stream_get_state(stream.get()) != PA_STREAM_READY ||
        pa_stream_write(stream.get(), stereo.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return {};
    // When the first frame played, from a report of the server taken while the sound plays: the
    // sink had then taken this much of it, which its speakers play `sink_usec` later. Not the
    // library's interpolated latency, which can be off by tens of milliseconds just after a start.
    Played played;
    auto timed = conn->run_until(
        [&] {
            const pa_timing_info* info = pa_stream_get_timing_info(stream.get());
            // A report counts only while the sink is part-way through the sound. Before the first
            // byte, or once all are taken, the index stands still while the clock runs on, and the
            // start worked out from it would be wrong.
            if (!info || info->read_index_corrupt || info->read_index <= 0 || info->read_index >= bytes)
                return false;
            const std::int64_t reported =
                static_cast<std::int64_t>(info->timestamp.tv_sec) * 10'000'000 + info->timestamp.tv_usec * 10;
            timespec real{};
            ::clock_gettime(CLOCK_REALTIME, &real);
            const std::int64_t real_now =
                static_cast<std::int64_t>(real.tv_sec) * 10'000'000 + real.tv_nsec / 100;
            const std::int64_t read_100ns =
                info->read_index * 10'000'000 / static_cast<std::int64_t>(sizeof(float) * 2 * 48'000);
            // The report is stamped in real time, so the gap between the two clocks now moves it
            // to the monotonic one. Stamped 1000.25 s with 38,400 bytes (0.1 s) read, at real time
            // 1000.30 s and monotonic 50.30 s, the sound was taken at 50.15 s; a sink_usec of
            // 20,000 makes it heard at 50.17 s.
            played.taken = reported - read_100ns - real_now + monotonic_now();
            played.heard = played.taken + static_cast<std::int64_t>(info->sink_usec) * 10;
            return true;
        },
        limit, std::chrono::milliseconds(5));
    if (!timed)
        return {};
    // Waits for the rest of the sound to play. If that fails, the times already worked out are
    // dropped and the caller gets -1 for both.
    if (!conn->wait(pa_stream_drain(stream.get(), nullptr, nullptr), limit))
        return {};
    return played;
}

namespace {

// From the rising zero crossings of one channel of `stereo`'s frames [from, to); 0 without two.
double crossing_hz(const std::vector<float>& stereo, std::size_t from, std::size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    // Starts at the second frame, as each is compared with the one before it, so nothing ahead of
    // `from` is read.
    for (std::size_t i = 2 * from + 2; i < 2 * to; i += 2) {
        const float a = stereo[i - 2], b = stereo[i];
        if (a < 0 && b >= 0) {
            // Places the crossing between the two frames on a straight line: a = -0.25 and b =
            // 0.75 put it a quarter of a frame after a's. The test above makes b greater than a,
            // so the divisor is never 0.
            const double at = static_cast<double>(i / 2 - 1) + a / (a - b);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    // n crossings enclose n - 1 periods: 21 of them over 960 frames give 48,000 × 20 / 960 = 1,000
    // Hz.
    return 48'000.0 * (crossings - 1) / (last - first);
}

} // namespace

double frequency_hz(const std::vector<float>& stereo) {
    // Read in tenths of a second and the middle reading kept: a busy sound server may drop or
    // repeat a block, which throws out the windows it falls in and none of the others.
    constexpr std::size_t window = 4'800;
    const std::size_t frames = stereo.size() / 2;
    if (frames < 2 * window)
        return crossing_hz(stereo, 0, frames);
    std::vector<double> readings;
    // Only whole windows are read: 12,000 frames give two, and the last 2,400 are left out. With
    // an even number of readings the upper of the middle two is returned.
    for (std::size_t at = 0; at + window <= frames; at += window)
        readings.push_back(crossing_hz(stereo, at, at + window));
    std::nth_element(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(readings.size() / 2),
                     readings.end());
    return readings[readings.size() / 2];
}

std::vector<float> noise_burst(std::uint32_t seed, std::size_t frames, float amplitude) {
    // The generator is made anew in each call, so the same arguments give the same burst and a
    // test can search a capture for what it played.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = dist(random);
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

std::int64_t best_lag(const std::vector<float>& signal, const std::vector<float>& pattern, std::int64_t from,
                      std::int64_t to) {
    const auto signal_frames = static_cast<std::int64_t>(signal.size() / 2);
    const auto pattern_frames = static_cast<std::int64_t>(pattern.size() / 2);
    // Stays the result when no lag is tried, as when the pattern is longer than the signal; it is
    // then `from` as given, even if negative.
    std::int64_t best = from;
    double best_score = -1e300;
    for (std::int64_t lag = std::max<std::int64_t>(from, 0); lag <= to; ++lag) {
        // The pattern must lie wholly inside the signal: with 1,000 frames of signal and 200 of
        // pattern, 800 is the last lag tried.
        if (lag + pattern_frames > signal_frames)
            break;
        double score = 0;
        for (std::int64_t k = 0; k < pattern_frames; ++k)
            score += static_cast<double>(signal[2 * (lag + k)]) * pattern[2 * k];
        // Strictly greater, so of equal scores the earliest lag wins. Scores aren't scaled by
        // loudness: a loud passage can outdo a quieter true match, so keep [from, to] narrow
        // around the expected place.
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

} // namespace vexlo::test
