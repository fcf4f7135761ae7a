// The recording life cycle as the bar, the shortcuts and the capture session drive it: each
// phase against each event, the races between takes, and quitting. The capture sessions are
// the test's own: it puts them together from parts and decides when a start answers and with
// what, what a session reports and how long finishing takes; their pictures still go through
// the real encoder into real files. From then on the app and the checks reach a session only
// through its methods.
//
// A row is a list of steps, then what the view, the files and the log show. Steps:
//   start begin stop pause resume restart cancel discard dismiss quit   the bar's actions
//   toggle                     the tray item and the shortcut
//   ready [N] / blank [N]      take N's session opens, with a picture / with none (a
//                              minimised window); N defaults to the current take
//   busy [N] / ready-busy      take N's session is busy for a while (its lock held, as the pump
//                              does while it opens the encoder; its next tick then carries out
//                              the steps asked for meanwhile) / the same from the moment it opens
//   fail [N]                   take N's session fails to open
//   error [N] / ended [N]      take N's session reports an error / that its source closed
//   sound-lost [N]             take N's session tells that its sound server went away
//   full                       a second of pictures is written, then a write fails and ends the
//                              encoder, as a full disk does
//   hold / release             finishing waits at the last picture / goes on
//   broken                     finishing the current take fails
//   mic / mic-off              the setting "mic" set as the bar's switch does
//   clips                      the clips ring is on (dismiss then hides the bar)
// A step written "?step" must change nothing and send no view.
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "app/control/actions.hpp"
#include "app/control/apply_setting.hpp"
#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/recording/recording.hpp"
#include "base/thread.hpp"
#include "engine/pump.hpp"
#include "engine/session.hpp"
#include "log_lines.hpp"
#include "media_check.hpp"

using namespace vexlo;
using namespace vexlo::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kScreenGone = "That screen is no longer connected";
constexpr const char* kDiskFull = "the disk is full";
constexpr const char* kSoundStopped = "The sound stopped; recording goes on without it.";
constexpr const char* kNoModel = "Couldn't download the speech model.";
constexpr const char* kNothing = "Nothing was recorded. A minimized window shows no picture.";
// Only catches a hang: a loaded machine may take seconds to run a take's threads.
constexpr auto kLimit = 60s;

using Clock = std::chrono::steady_clock;

// Finishing waits at the last picture while the gate is shut: a save that takes its time.
class Gate {
  public:
    void shut() {
        std::scoped_lock hold(m_lock);
        m_open = false;
    }
    void open() {
        {
            std::scoped_lock hold(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    bool is_open() {
        std::scoped_lock hold(m_lock);
        return m_open;
    }
    void pass() {
        std::unique_lock hold(m_lock);
        m_opened.wait(hold, [&] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = true;
};

// The real picture writer behind the gate; the test sessions have no sound.
class TestMedia final : public engine::SessionMedia {
  public:
    explicit TestMedia(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    std::atomic<bool> broken{false};

    Result<void> extend_last_frame(engine::SessionState& state, engine::MediaTime end) override {
        m_gate->pass();
        if (broken)
            return fail(kDiskFull);
        return engine::extend_last_frame(state, end);
    }
    std::vector<std::uint8_t> mix_audio_until(engine::SessionState&, std::int64_t) override { return {}; }
    void release_inputs() override {}

  private:
    std::shared_ptr<Gate> m_gate;
};

// One call of the session starter: one take.
struct Start {
    engine::CaptureOptions options; // the test's copy: its sender keeps the take's events open
    std::promise<Result<engine::CaptureSession>> answer;
    bool answered = false;
    std::atomic<bool> returned{false};
    std::weak_ptr<engine::SharedSession> session; // the insides, kept only to make the session busy
    std::shared_ptr<TestMedia> media;
};

enum class File { Reserved, Kept, Gone }; // the empty reserved name, a written file, nothing

struct Expect {
    const char* phase;
    const char* error = nullptr;
    const char* transcribe_error = nullptr;
    bool saved = false; // the saved entry is the current take's file
    std::optional<bool> begin_requested = {};
    std::vector<std::pair<int, File>> files = {}; // by take number
    const char* log = nullptr;                    // a line that starts so
    std::optional<bool> mic = {};                 // the running session records a microphone
    std::optional<int> countdown = {};            // the view's number of the countdown under way
};

struct Row {
    const char* name;
    std::vector<std::string> steps;
    Expect expect;
};

struct Fixture {
    fs::path dir = fs::temp_directory_path() / fmt::format("vexlo-recording-{}", ::getpid());
    std::unique_ptr<App> app;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::mutex starts_lock; // guards starts
    std::condition_variable started;
    std::vector<std::shared_ptr<Start>> starts;
    bool ending = false;              // guarded by starts_lock: a start asked from now on fails at once
    std::vector<std::thread> holders; // threads keeping a session busy

    Fixture() {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("VEXLO_OUTPUT_DIR", (dir / "out").c_str(), 1);
        Settings settings;
        settings.mic = false; // the step "mic" turns it on
        app = std::make_unique<App>(settings);
        app->start_session = [this](engine::CaptureTarget, engine::CaptureOptions options) {
            return open_session(std::move(options));
        };
    }

    ~Fixture() {
        end_everything();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("VEXLO_OUTPUT_DIR");
        fs::remove_all(dir);
    }

    Result<engine::CaptureSession> open_session(engine::CaptureOptions options) {
        auto start = std::make_shared<Start>();
        start->options = std::move(options);
        auto answer = start->answer.get_future();
        {
            std::scoped_lock hold(starts_lock);
            // A start thread that comes after the test has ended its takes would otherwise
            // wait for an answer forever.
            if (ending)
                return fail("test over");
            starts.push_back(start);
        }
        started.notify_all();
        auto result = answer.get();
        start->returned = true;
        return result;
    }

    // Take n's start (1 is the first), once its thread has asked for the session.
    std::shared_ptr<Start> start_of(int n) {
        std::unique_lock hold(starts_lock);
        started.wait_for(hold, kLimit, [&] { return starts.size() >= static_cast<size_t>(n); });
        return starts.size() >= static_cast<size_t>(n) ? starts[static_cast<size_t>(n - 1)] : nullptr;
    }

    std::optional<fs::path> path_of(int n) {
        std::scoped_lock hold(starts_lock);
        if (n < 1 || starts.size() < static_cast<size_t>(n))
            return std::nullopt;
        return starts[static_cast<size_t>(n - 1)]->options.output_path;
    }

    int current_take() {
        auto st = app->state.lock();
        return static_cast<int>(st->take);
    }

    void answer(const std::shared_ptr<Start>& start, Result<engine::CaptureSession> result) {
        std::scoped_lock hold(starts_lock);
        if (!std::exchange(start->answered, true))
            start->answer.set_value(std::move(result));
    }

    // Keeps the session busy for 1.2 s, from before this returns.
    // Take 1 recording: its session, and the instant its clock started (0 when it has none).
    std::pair<std::shared_ptr<engine::SharedSession>, engine::Instant> recording() {
        for (const char* s : {"start", "ready", "begin"})
            step(s);
        auto shared = start_of(1)->session.lock();
        engine::Instant begun = 0;
        if (shared) {
            std::scoped_lock hold(shared->lock);
            begun = shared->state.clock.start.value_or(0);
        }
        return {shared, begun};
    }

    void hold_lock(std::shared_ptr<engine::SharedSession> shared) {
        std::promise<void> taken;
        auto held = taken.get_future();
        holders.emplace_back([shared = std::move(shared), taken = std::move(taken)]() mutable {
            {
                std::scoped_lock hold(shared->lock);
                taken.set_value();
                std::this_thread::sleep_for(1200ms);
            }
            // The pump's next tick carries out the steps asked for meanwhile.
            std::scoped_lock hold(shared->lock);
            shared->follow_asks();
        });
        held.wait();
    }

    void open(int n, bool picture, bool busy = false) {
        auto start = start_of(n);
        ASSERT_TRUE(start) << "take " << n << " never asked for its session";
        engine::SessionParts parts;
        auto& st = parts.shared->state;
        const auto& o = start->options;
        st.output_path = o.output_path;
        st.events = o.events;
        st.fps = o.fps;
        st.resolution = o.resolution;
        st.file_size = o.file_size;
        st.flags = o.flags;
        if (picture) {
            auto ring = engine::create_frame_ring(320, 240);
            ASSERT_TRUE(ring) << ring.error();
            st.ring.emplace(std::move(*ring));
            st.last_frame = engine::take_slot(*st.ring);
            st.ring->slots[*st.last_frame].own(); // a black picture
        }
        start->media = std::make_shared<TestMedia>(gate);
        parts.media = start->media;
        start->session = parts.shared;
        if (busy)
            hold_lock(parts.shared);
        auto shared = start->session;
        answer(start, engine::CaptureSession(std::move(parts)));
        // Stored as the take's session, or finished as a late one.
        wait_until([&] {
            auto app_state = app->state.lock();
            auto& rs = app_state->recording_session;
            return shared.expired() || (rs && rs->output_path() == o.output_path);
        });
        settle();
    }

    // Runs one step; answers the state it saw before, for "?" steps.
    void step(std::string text) {
        SCOPED_TRACE(text);
        const bool quiet = text.starts_with('?');
        if (quiet)
            text.erase(0, 1);
        std::istringstream words(text);
        std::string name;
        int n = 0;
        words >> name >> n;
        if (n == 0)
            n = current_take();
        const std::string before = fingerprint();
        if (name == "toggle") {
            toggle_recording(*app);
        } else if (name == "ready" || name == "blank" || name == "ready-busy") {
            open(n, name != "blank", name == "ready-busy");
        } else if (name == "busy") {
            auto start = start_of(n);
            ASSERT_TRUE(start && !start->session.expired());
            hold_lock(start->session.lock());
        } else if (name == "fail") {
            auto start = start_of(n);
            ASSERT_TRUE(start);
            answer(start, fail(kScreenGone));
            wait_until([&] { return start->returned.load(); });
        } else if (name == "error" || name == "ended") {
            auto start = start_of(n);
            ASSERT_TRUE(start);
            start->options.events.send(
                {name == "error" ? engine::SessionEventKind::Error : engine::SessionEventKind::Stop,
                 name == "error" ? kDiskFull : ""});
        } else if (name == "sound-lost") {
            auto start = start_of(n);
            ASSERT_TRUE(start);
            start->options.events.send({engine::SessionEventKind::SoundLost, "Connection terminated."});
        } else if (name == "full") {
            auto start = start_of(n);
            ASSERT_TRUE(start && !start->session.expired());
            auto shared = start->session.lock();
            std::scoped_lock hold(shared->lock);
            auto& state = shared->state;
            for (int k = 1; k <= 10; ++k)
                ASSERT_TRUE(
                    engine::submit_frame(state, *state.last_frame, k * 1'000'000, engine::clock_now()));
            engine::fail_capture(state, fail(kDiskFull));
        } else if (name == "hold") {
            gate->shut();
        } else if (name == "release") {
            gate->open();
        } else if (name == "broken") {
            auto start = start_of(n);
            ASSERT_TRUE(start && start->media);
            start->media->broken = true;
        } else if (name == "mic" || name == "mic-off") {
            apply_setting(*app, "mic", name == "mic");
            if (name == "mic")
                return; // a second switch may follow while the first is still opening the microphone
        } else if (name == "clips") {
            auto st = app->state.lock();
            st->settings.clips = true;
        } else if (name == "transcription-failed") {
            auto st = app->state.lock();
            st->transcribeError = kNoModel;
        } else {
            run_action(*app, name, std::nullopt);
        }
        settle();
        if (quiet) {
            EXPECT_EQ(fingerprint(), before) << "changed something or sent a view";
        }
    }

    // Everything the steps can change, and the number of views sent.
    std::string fingerprint() {
        auto st = app->state.lock();
        auto view = build_view(*st);
        view.erase("elapsedMs");
        const std::string session =
            st->recording_session ? st->recording_session->output_path().string() : "none";
        return fmt::format("{} take {} begin {} bar hidden {} session {} views {}", view.dump(), st->take,
                           st->begin_requested, st->bar_hidden_in_session, session, st->publish_seq);
    }

    template <typename F> bool wait_until(F done, std::chrono::milliseconds limit = kLimit) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return done();
    }

    // Waits until the state has stopped changing, and for a save that nothing holds up.
    void settle() {
        const auto end = Clock::now() + kLimit;
        std::string last = fingerprint();
        auto since = Clock::now();
        while (Clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            auto now = fingerprint();
            if (now != last) {
                last = std::move(now);
                since = Clock::now();
                continue;
            }
            bool saving;
            {
                auto st = app->state.lock();
                saving = st->phase == Phase::Saving;
            }
            if ((!saving || !gate->is_open()) && Clock::now() - since >= 60ms)
                return;
        }
    }

    // Whether the running session records a microphone; none when it is too busy to say.
    std::optional<bool> has_mic() {
        auto st = app->state.lock();
        auto& session = st->recording_session;
        return session ? session->has_mic() : std::optional<bool>(false);
    }

    // The first way the state differs from `e`; empty when it doesn't.
    std::string mismatch(const Expect& e) {
        auto view = get_view_cmd(*app);
        if (view["phase"] != e.phase)
            return fmt::format("phase {}", view["phase"].dump());
        if (view["error"] != (e.error ? nlohmann::ordered_json(e.error) : nlohmann::ordered_json(nullptr)))
            return fmt::format("error {}", view["error"].dump());
        if (view["transcribeError"] != (e.transcribe_error ? nlohmann::ordered_json(e.transcribe_error)
                                                           : nlohmann::ordered_json(nullptr)))
            return fmt::format("transcribeError {}", view["transcribeError"].dump());
        // Every countdown has a number of its own, so the bar tells a new one from the last;
        // nothing else has one.
        const auto& countdown = view["countdown"];
        if (e.countdown ? countdown != *e.countdown : (view["phase"] == "countdown") != countdown.is_number())
            return fmt::format("countdown {}", countdown.dump());
        if (e.begin_requested) {
            auto st = app->state.lock();
            if (st->begin_requested != *e.begin_requested)
                return fmt::format("begin_requested {}", st->begin_requested);
        }
        const auto& saved = view["saved"];
        if (e.saved) {
            auto path = path_of(current_take());
            std::error_code ec;
            if (!saved.is_object() || !path || saved["path"] != path->string())
                return fmt::format("saved {}", saved.dump());
            const auto& seconds = saved["seconds"];
            const auto& megabytes = saved["megabytes"];
            if (saved["name"] != path->stem().string() || !seconds.is_number() ||
                !(seconds.get<double>() > 0) || !megabytes.is_number() ||
                megabytes.get<double>() != static_cast<double>(fs::file_size(*path, ec)) / 1e6)
                return fmt::format("saved entry {} for a file of {} bytes", saved.dump(),
                                   fs::file_size(*path, ec));
        } else if (!saved.is_null()) {
            return fmt::format("saved {}", saved.dump());
        }
        for (auto [take, want] : e.files) {
            auto path = path_of(take);
            if (!path)
                return fmt::format("take {} never asked for its session", take);
            std::error_code ec;
            auto size = fs::file_size(*path, ec);
            File seen = ec ? File::Gone : size == 0 ? File::Reserved : File::Kept;
            const char* names[] = {"reserved", "kept", "gone"};
            if (seen != want)
                return fmt::format("take {}'s file is {}", take, names[static_cast<int>(seen)]);
        }
        if (e.mic && has_mic() != e.mic)
            return has_mic() ? fmt::format("microphone {}", *has_mic()) : "session busy";
        return {};
    }

    // Waits for the expected state, then makes sure it holds a moment longer.
    void check(const Expect& e) {
        std::string why;
        wait_until([&] { return (why = mismatch(e)).empty(); });
        if (why.empty()) {
            std::this_thread::sleep_for(200ms);
            why = mismatch(e);
        }
        EXPECT_EQ(why, "");
    }

    // Ends every take and waits for every thread the recording started, so the App can go.
    void end_everything() {
        if (!app)
            return; // left to a thread that never ended
        {
            std::scoped_lock hold(starts_lock);
            ending = true;
        }
        gate->open();
        for (int round = 0; round < 3; ++round) {
            {
                std::vector<std::shared_ptr<Start>> waiting;
                {
                    std::scoped_lock hold(starts_lock);
                    waiting = starts;
                }
                for (auto& start : waiting)
                    answer(start, fail("test over"));
            }
            cancel_recording(*app);
            wait_until([&] {
                auto st = app->state.lock();
                return st->phase == Phase::Idle;
            });
        }
        {
            std::scoped_lock hold(starts_lock);
            starts.clear(); // their senders: the takes' event threads end
        }
        for (auto& holder : holders)
            holder.join();
        holders.clear();
        if (!wait_until([] { return reap_parked_threads() == 0; }, 60s)) {
            ADD_FAILURE() << "a recording thread never ended";
            (void)app.release(); // it may still use the App
        }
    }
};

void run(const Row& row) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    std::string log;
    {
        Fixture f;
        for (const auto& s : row.steps) {
            f.step(s);
            if (testing::Test::HasFatalFailure())
                break;
        }
        f.check(row.expect);
        f.end_everything();
        log = "\n" + vexlo::test::untimed(testing::internal::GetCapturedStderr());
    }
    if (row.expect.log) {
        EXPECT_NE(log.find(std::string("\n") + row.expect.log), std::string::npos) << log;
    }
}

// The file's duration as ffprobe reads it; 0 when it reads none.
double duration_of(const fs::path& file) {
    std::string command =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
    double seconds = 0;
    if (!out || std::fscanf(out.get(), "%lf", &seconds) != 1)
        return 0;
    return seconds;
}

// A take brought to each phase.
#define COUNTDOWN "start"
#define RECORDING "start", "ready", "begin"
#define PAUSED RECORDING, "pause"
#define SAVING RECORDING, "hold", "stop"

const Row kRows[] = {
    // Idle.
    {"idle: start counts down into a reserved file",
     {"start"},
     {.phase = "countdown", .files = {{1, File::Reserved}}, .log = "recording: "}},
    {"idle: toggle starts", {"toggle"}, {.phase = "countdown", .files = {{1, File::Reserved}}}},
    {"idle: the take's actions do nothing",
     {"?begin", "?stop", "?pause", "?resume", "?restart", "?cancel", "?discard"},
     {.phase = "idle"}},
    {"idle: dismiss closes the saved entry",
     {RECORDING, "stop", "dismiss"},
     {.phase = "idle", .files = {{1, File::Kept}}}},
    {"idle: the microphone switch finds no session", {"mic"}, {.phase = "idle"}},
    {"idle: a failed transcription's error stays while idle",
     {"transcription-failed"},
     {.phase = "idle", .transcribe_error = kNoModel}},
    {"idle: a new take starts without it",
     {"transcription-failed", "start"},
     {.phase = "countdown", .files = {{1, File::Reserved}}}},

    // Countdown, the session still opening.
    {"countdown: start does nothing", {COUNTDOWN, "?start"}, {.phase = "countdown"}},
    {"countdown: begin before the session waits for it",
     {COUNTDOWN, "begin"},
     {.phase = "countdown", .begin_requested = true, .files = {{1, File::Reserved}}}},
    {"countdown: the session arriving after begin starts the take",
     {COUNTDOWN, "begin", "ready"},
     {.phase = "recording", .files = {{1, File::Kept}}}},
    {"countdown: the session arriving first waits for begin",
     {COUNTDOWN, "ready"},
     {.phase = "countdown", .files = {{1, File::Reserved}}}},
    // A take cancelled while its session opens keeps its reserved name until the session comes:
    // then it is finished without a file.
    {"countdown: stop cancels",
     {COUNTDOWN, "stop", "ready"},
     {.phase = "idle", .files = {{1, File::Gone}}, .log = "recording: discarded /"}},
    {"countdown: toggle cancels",
     {COUNTDOWN, "toggle", "ready"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown: cancel",
     {COUNTDOWN, "cancel", "ready"},
     {.phase = "idle", .files = {{1, File::Gone}}, .log = "recording: discarded /"}},
    {"countdown: discard", {COUNTDOWN, "discard", "ready"}, {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown: cancel, then the session fails to open",
     {COUNTDOWN, "cancel", "?fail"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown: the source closing cancels",
     {COUNTDOWN, "ended", "ready"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown: a session error cancels with its text",
     {COUNTDOWN, "error", "ready"},
     {.phase = "idle",
      .error = "Recording stopped: the disk is full",
      .files = {{1, File::Gone}},
      .log = "recording failed: the disk is full"}},
    {"countdown: the session failing to open",
     {COUNTDOWN, "fail"},
     {.phase = "idle",
      .error = kScreenGone,
      .files = {{1, File::Gone}},
      .log = "recording couldn't start: That screen is no longer connected"}},
    {"countdown: pause, resume, restart and dismiss do nothing",
     {COUNTDOWN, "?pause", "?resume", "?restart", "?dismiss"},
     {.phase = "countdown"}},
    {"countdown: the microphone switch waits for no session",
     {COUNTDOWN, "mic", "ready"},
     {.phase = "countdown", .mic = false}},

    // Countdown with the session open.
    {"countdown, session open: begin starts the take",
     {COUNTDOWN, "ready", "begin"},
     {.phase = "recording", .files = {{1, File::Kept}}}},
    {"countdown, session open: begin while the session is busy starts the take once it's free",
     {COUNTDOWN, "ready", "busy", "begin"},
     {.phase = "recording", .files = {{1, File::Kept}}}},
    {"countdown: a session that opens busy after begin starts the take once it's free",
     {COUNTDOWN, "begin", "ready-busy"},
     {.phase = "recording", .files = {{1, File::Kept}}}},
    {"countdown, session open: cancel discards it",
     {COUNTDOWN, "ready", "cancel"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown, session open: stop discards it",
     {COUNTDOWN, "ready", "stop"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"countdown, session open: a session error",
     {COUNTDOWN, "ready", "error"},
     {.phase = "idle", .error = "Recording stopped: the disk is full", .files = {{1, File::Gone}}}},

    // Recording.
    {"recording: stop saves",
     {RECORDING, "stop"},
     {.phase = "idle", .saved = true, .files = {{1, File::Kept}}, .log = "recording saved: "}},
    {"recording: toggle saves", {RECORDING, "toggle"}, {.phase = "idle", .saved = true}},
    {"recording: the source closing saves", {RECORDING, "ended"}, {.phase = "idle", .saved = true}},
    {"recording: a session error saves what was written, with its text",
     {RECORDING, "error"},
     {.phase = "idle",
      .error = "Recording stopped: the disk is full",
      .saved = true,
      .log = "recording failed: the disk is full"}},
    {"recording: a write failing mid-take offers what reached the file, with the error",
     {RECORDING, "full"},
     {.phase = "idle",
      .error = "Recording stopped: the disk is full",
      .saved = true,
      .files = {{1, File::Kept}},
      .log = "recording saved: 1 s"}},
    {"recording: the sound server going away is told, and the take goes on",
     {RECORDING, "sound-lost"},
     {.phase = "recording",
      .error = kSoundStopped,
      .log = "recording: The sound stopped; recording goes on without it. (Connection terminated.)"}},
    {"recording: stopped after the sound went away, the entry keeps the sentence",
     {RECORDING, "sound-lost", "stop"},
     {.phase = "idle", .error = kSoundStopped, .saved = true}},
    {"recording: pause", {RECORDING, "pause"}, {.phase = "paused"}},
    {"recording: begin, resume and start do nothing",
     {RECORDING, "?begin", "?resume", "?start"},
     {.phase = "recording"}},
    {"recording: restart deletes the take and counts down",
     {RECORDING, "restart"},
     {.phase = "countdown", .begin_requested = false, .files = {{1, File::Gone}}, .countdown = 2}},
    // A session too busy to answer at once (its encoder behind on a busy machine) is still
    // started over: dropped, the restart would leave what came before it in the take.
    {"recording: restart while the session is busy starts over once it's free",
     {RECORDING, "busy", "restart"},
     {.phase = "countdown", .begin_requested = false, .files = {{1, File::Gone}}, .countdown = 2}},
    {"recording: after a restart begin records into the same file",
     {RECORDING, "restart", "begin", "stop"},
     {.phase = "idle", .saved = true, .files = {{1, File::Kept}}}},
    {"recording: cancel drops the take",
     {RECORDING, "cancel"},
     {.phase = "idle", .files = {{1, File::Gone}}}},
    {"recording: discard drops the take",
     {RECORDING, "discard"},
     {.phase = "idle", .files = {{1, File::Gone}}, .log = "recording: discarded /"}},
    {"recording: a stale dismiss keeps the bar", {"clips", RECORDING, "?dismiss"}, {.phase = "recording"}},
    {"recording: a take with no picture",
     {"start", "blank", "begin", "stop"},
     {.phase = "idle",
      .error = kNothing,
      .files = {{1, File::Gone}},
      .log = "recording ended: Nothing was recorded."}},
    {"recording: finishing the file fails",
     {RECORDING, "broken", "stop"},
     {.phase = "idle",
      .error = "Couldn't save the recording: the disk is full",
      .log = "recording ended: Couldn't save the recording: the disk is full"}},
    {"recording: the microphone turned on twice is added once",
     {RECORDING, "mic", "mic"},
     {.phase = "recording", .mic = true}},
    {"recording: the microphone turned on, off and on is added once",
     {RECORDING, "mic", "mic-off", "mic"},
     {.phase = "recording", .mic = true}},

    // Paused.
    {"paused: resume", {PAUSED, "resume"}, {.phase = "recording"}},
    // Nor is a pause or a resume dropped: the user's press would do nothing.
    {"recording: pause while the session is busy pauses once it's free",
     {RECORDING, "busy", "pause"},
     {.phase = "paused"}},
    {"paused: resume while the session is busy goes on once it's free",
     {PAUSED, "busy", "resume"},
     {.phase = "recording"}},
    {"paused: pause, begin and start do nothing",
     {PAUSED, "?pause", "?begin", "?start"},
     {.phase = "paused"}},
    {"paused: stop saves", {PAUSED, "stop"}, {.phase = "idle", .saved = true, .files = {{1, File::Kept}}}},
    {"paused: toggle saves", {PAUSED, "toggle"}, {.phase = "idle", .saved = true}},
    {"paused: a session error saves",
     {PAUSED, "error"},
     {.phase = "idle", .error = "Recording stopped: the disk is full", .saved = true}},
    {"paused: restart counts down",
     {PAUSED, "restart"},
     {.phase = "countdown", .begin_requested = false, .files = {{1, File::Gone}}}},
    {"paused: cancel drops the take", {PAUSED, "cancel"}, {.phase = "idle", .files = {{1, File::Gone}}}},
    {"paused: discard drops the take", {PAUSED, "discard"}, {.phase = "idle", .files = {{1, File::Gone}}}},
    {"paused: dismiss does nothing", {PAUSED, "?dismiss"}, {.phase = "paused"}},
    {"paused: the microphone switch", {PAUSED, "mic"}, {.phase = "paused", .mic = true}},

    // Saving.
    {"saving: every action waits for the save",
     {SAVING, "?start", "?toggle", "?stop", "?begin", "?pause", "?resume", "?restart", "?cancel", "?discard",
      "?dismiss", "release"},
     {.phase = "idle", .saved = true, .files = {{1, File::Kept}}}},
    {"saving: the microphone switch finds no session",
     {SAVING, "mic", "release"},
     {.phase = "idle", .saved = true}},
    {"saving: an error of the take being saved shows beside the entry",
     {SAVING, "error", "release"},
     {.phase = "idle", .error = "Recording stopped: the disk is full", .saved = true}},

    // Races between takes.
    {"a cancelled take's session arriving during the next countdown is dropped",
     {"start", "cancel", "start", "ready 1"},
     {.phase = "countdown", .files = {{1, File::Gone}, {2, File::Reserved}}, .countdown = 2}},
    {"a cancelled take's session arriving during the next recording is dropped",
     {"start", "cancel", "start", "ready 2", "begin", "ready 1"},
     {.phase = "recording", .files = {{1, File::Gone}, {2, File::Kept}}}},
    {"a cancelled take's failing start leaves the next take alone",
     {"start", "cancel", "start", "?fail 1"},
     {.phase = "countdown", .files = {{1, File::Gone}, {2, File::Reserved}}}},
    {"a begin of a cancelled take doesn't begin the next",
     {"start", "begin", "cancel", "start", "ready 2"},
     {.phase = "countdown", .begin_requested = false, .files = {{2, File::Reserved}}}},
    {"an old take's events during the next recording",
     {RECORDING, "stop", "start", "ready 2", "begin", "?error 1", "?ended 1"},
     {.phase = "recording", .files = {{1, File::Kept}, {2, File::Kept}}}},
    {"a cancelled take's source closing during the next countdown",
     {"start", "ready", "cancel", "start", "?ended 1"},
     {.phase = "countdown", .files = {{2, File::Reserved}}}},
    {"a stale dismiss during the next take keeps the bar",
     {"clips", RECORDING, "stop", "start", "?dismiss"},
     {.phase = "countdown", .countdown = 2}},
};

} // namespace

TEST(Recording, LifeCycle) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run through scripts/test: a take records the primary screen";
    for (const auto& row : kRows)
        run(row);
}

// The take ends at Stop, however late the save thread gets to the session: here its lock is
// held until after Stop has returned, so the file may not run past that moment.
TEST(Recording, ATakeEndsAtStopNotWhenItsSaveBegins) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run through scripts/test: a take records the primary screen";
    Fixture f;
    auto [shared, begun] = f.recording();
    ASSERT_TRUE(shared && begun);
    std::promise<void> taken, release;
    std::thread holder([&] {
        std::scoped_lock hold(shared->lock);
        taken.set_value();
        release.get_future().wait();
    });
    taken.get_future().wait();
    stop_recording(*f.app);
    const engine::Instant stopped = engine::clock_now();
    release.set_value();
    holder.join();
    ASSERT_TRUE(f.wait_until(
        [&] {
            auto st = f.app->state.lock();
            return st->phase == Phase::Idle;
        },
        60s));
    auto view = get_view_cmd(*f.app);
    ASSERT_TRUE(view["saved"].is_object()) << view.dump();
    const double limit = static_cast<double>(stopped - begun) / engine::units_per_second;
    EXPECT_LE(view["saved"]["seconds"].get<double>(), limit) << "the length counted past Stop";
    EXPECT_LE(duration_of(*f.path_of(1)), limit + 0.001) << "the file runs past Stop";
}

// Quitting ends the take at the quit, as Stop does, however late the quit thread gets to the
// session: its lock is held a while after quit has returned. Quitting ends the process, so the
// take runs in a child, which leaves the quit's moment in a file for the check here.
TEST(Recording, AQuitTakeEndsAtTheQuitNotWhenItIsFinished) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run through scripts/test: a take records the primary screen";
    Fixture f;
    const fs::path limit_file = f.dir / "limit";
    auto quit_while_busy = [&] {
        auto [shared, begun] = f.recording();
        if (!shared || !begun)
            ::_exit(2);
        std::promise<void> taken, release;
        std::thread holder([&taken, shared = shared, done = release.get_future()] {
            std::scoped_lock hold(shared->lock);
            taken.set_value();
            // Held until the quit's moment is on file: whatever comes after it shows as length.
            done.wait();
        });
        taken.get_future().wait();
        run_action(*f.app, "quit", std::nullopt);
        const engine::Instant quit = engine::clock_now();
        std::ofstream(limit_file) << static_cast<double>(quit - begun) / engine::units_per_second;
        release.set_value();
        holder.join();
        for (;;) // until the quit, finishing the take, ends the process
            ::pause();
    };
    EXPECT_EXIT(quit_while_busy(), testing::ExitedWithCode(0), "");
    double limit = 0;
    ASSERT_TRUE(std::ifstream(limit_file) >> limit) << "the child never quit";
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(f.dir / "out"))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_GT(duration_of(kept[0]), 0.0);
    EXPECT_LE(duration_of(kept[0]), limit + 0.001) << "the file runs past the quit";
}

// The bar's time is read while the capture thread holds the session for a slow picture: it
// still shows the time recorded, not 0.
TEST(Recording, TheTimeShowsWhileTheSessionIsBusy) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run through scripts/test: a take records the primary screen";
    Fixture f;
    auto [shared, begun] = f.recording();
    ASSERT_TRUE(shared && begun);
    // Some recorded time, for the view to show.
    while (engine::clock_now() - begun < engine::units_per_second / 10)
        std::this_thread::sleep_for(10ms);
    {
        std::scoped_lock hold(shared->lock);
        EXPECT_GE(get_view_cmd(*f.app)["elapsedMs"].get<std::int64_t>(), 100);
    }
    stop_recording(*f.app);
    ASSERT_TRUE(f.wait_until([&] { return f.app->state.lock()->phase == Phase::Idle; }, 60s));
}

// Quitting ends the process, so each row runs in a child; the files are checked here after it.
TEST(Recording, Quit) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "run through scripts/test: a take records the primary screen";
    struct QuitRow {
        const char* name;
        std::vector<std::string> steps;
        int kept;        // whole recordings left in the folder
        const char* log; // what the child's log holds
    } rows[] = {
        {"idle", {}, 0, ""},
        {"countdown", {COUNTDOWN}, 0, ""},
        {"countdown, session open", {COUNTDOWN, "ready"}, 0, ""},
        {"recording", {RECORDING}, 1, ""},
        {"paused", {PAUSED}, 1, ""},
        {"saving: the save is waited for", {SAVING}, 1, "recording saved: "},
        {"twice, with a stop and a start while the recording is finished",
         {RECORDING, "hold", "quit", "stop", "start"},
         1,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        EXPECT_EXIT(
            {
                for (const auto& s : row.steps)
                    f.step(s);
                // Finishing held at the last picture goes on a moment after quit was asked.
                std::thread([gate = f.gate] {
                    std::this_thread::sleep_for(300ms);
                    gate->open();
                }).detach();
                run_action(*f.app, "quit", std::nullopt);
                for (;;)
                    std::this_thread::sleep_for(1s);
            },
            testing::ExitedWithCode(0), row.log);
        EXPECT_TRUE(fs::exists(f.dir / "config/app.vexlo.screenrecorder/settings.json"));
        int kept = 0;
        for (const auto& entry : fs::directory_iterator(f.dir / "out")) {
            SCOPED_TRACE(entry.path().string());
            ++kept;
            EXPECT_GT(duration_of(entry.path()), 0.0);
            auto decoded = test::decode_all(entry.path());
            EXPECT_GT(decoded.video_frames, 0);
            EXPECT_EQ(decoded.errors, 0);
        }
        EXPECT_EQ(kept, row.kept);
    }
}

// The log gives a take's length in whole seconds cut as the bar cuts them (0:11 for 11.6 s), and
// its size as the bar rounds it.
TEST(Recording, TheLogSaysTheLengthTheBarShows) {
    const auto file = fs::temp_directory_path() / ("vexlo-logged-" + std::to_string(::getpid()) + ".mp4");
    std::ofstream(file) << std::string(1'250'000, 'x');
    for (const auto& [units, line] : std::vector<std::pair<engine::MediaTime, std::string>>{
             {116'000'000, "recording saved: 11 s, 1.3 MB\n"},
             {119'999'999, "recording saved: 11 s, 1.3 MB\n"},
             {5'000'000, "recording saved: 0 s, 1.3 MB\n"}}) {
        SCOPED_TRACE(line);
        testing::internal::CaptureStderr();
        log_take_end(file, units);
        EXPECT_EQ(vexlo::test::untimed(testing::internal::GetCapturedStderr()), line);
    }
    fs::remove(file);
}
