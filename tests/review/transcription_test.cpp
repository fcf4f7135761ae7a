// The transcription queue and its worker: with fakes for the model, the sound and the
// recognizer (dedupe, waiting for idle, requeue, cancel, renames, every error text), and once
// end to end with the real download, sound preparation and library on a generated model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core/state.hpp"
#include "app/review/transcription.hpp"
#include "model_server.hpp"
#include "review/model_download.hpp"
#include "review/transcript.hpp"
#include "thread_watch.hpp"

namespace vexlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using review::Line;

// Collects the "transcript" events and lets a test wait for them.
struct Announcements {
    // Guards paths: the worker thread adds to it while the thread of the running case waits and
    // reads.
    std::mutex lock;
    std::condition_variable changed;
    // In the order announced, with repeats kept, so a recording that is stopped and run again
    // appears twice.
    std::vector<std::string> paths;

    void add(const std::string& path) {
        std::scoped_lock guard(lock);
        paths.push_back(path);
        changed.notify_all();
    }
    // Waits for a total since the start, not for that many new events, so callers pass a running
    // count. A timeout returns false and leaves it to the caller to fail.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return paths.size() >= count; });
    }
    std::vector<std::string> list() {
        std::scoped_lock guard(lock);
        return paths;
    }
};

// A recognizer that reports progress and then, while `hold` is set, waits to be cancelled
// or let go. It notes the phase it was called in.
class FakeRecognizer : public review::Recognizer {
  public:
    explicit FakeRecognizer(App& app) : m_app(app) {}

    Result<std::vector<Line>> recognize(const fs::path&, std::span<const float>,
                                        const std::function<void(float)>& progress,
                                        const std::atomic<bool>& cancel) override {
        { phases.push_back(m_app.state.lock()->phase); }
        // Both reports are made before m_lock is taken and before m_running is set. Once
        // wait_until_running returns, no further progress can arrive from a held run.
        progress(0.0f);
        progress(0.5f);
        {
            std::unique_lock guard(m_lock);
            m_running = true;
            m_changed.notify_all();
            // Neither the cancel flag nor release() signals m_changed, so the wait is cut into 5
            // ms slices to notice a change of either one.
            while (hold && !cancel.load())
                m_changed.wait_for(guard, 5ms);
            m_running = false;
        }
        // A cancel wins over a set error, and an error over the lines. This text must not reach
        // the user: the cases that stop a job expect transcribeError to stay empty.
        if (cancel.load())
            return fail("cancelled");
        if (!error.empty())
            return fail(error);
        return lines;
    }

    // Set `hold` before the job starts, or m_running may be true for too short a time to be seen.
    // The assertion leaves just this helper when it fails; the calling case goes on.
    void wait_until_running() {
        std::unique_lock guard(m_lock);
        ASSERT_TRUE(m_changed.wait_for(guard, 20s, [&] { return m_running; }));
    }
    void release() {
        std::scoped_lock guard(m_lock);
        hold = false;
    }

    std::atomic<bool> hold{false};
    // These plain fields are read on the worker thread without a lock, so a case changes them
    // while no job is running. `hold` is atomic because it changes during one.
    std::string error;
    std::vector<Line> lines{{0, 1, "Hello."}};
    std::vector<Phase> phases;

  private:
    App& m_app;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_running = false;
};

// A missing file reads as an empty string, just like an empty one; a caller that must tell them
// apart has to ask fs::exists as well.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the real queue and worker on an App of its own, with the services around them replaced.
// Those services are shared by the whole process, so each case installs its own and TearDown puts
// the real ones back. The fakes run on the worker thread and point into this object, which
// therefore has to outlive the worker's last job.
class TranscriptionTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps cases run in parallel processes out of each other's folder.
        // LOCALAPPDATA then leads the model folder here too, so a model installed on the machine
        // is neither used nor deleted.
        dir = fs::path(testing::TempDir()) / fmt::format("vexlo-transcription-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("LOCALAPPDATA", dir.c_str(), 1);
        recognizer = std::make_shared<FakeRecognizer>(app);
        TranscriptionServices svc;
        svc.recognizer = recognizer;
        // The file's stem picks the outcome: "nosound" fails, "silent" gets the verdict that skips
        // recognition, and any other name gives one second of samples at 16 kHz.
        svc.prepare_sound = [](const fs::path& recording) -> Result<review::PreparedSound> {
            if (recording.stem() == "nosound")
                return fail(std::string(review::kNoSound));
            const bool silent = recording.stem() == "silent";
            return review::PreparedSound{std::vector<float>(16000, 0.5f),
                                         silent ? review::SoundVerdict::TooShortOrSilent
                                                : review::SoundVerdict::Recognise};
        };
        // Counts the call before it can fail, so a failed download counts as well. A failure
        // leaves no file behind; on success after_download runs last, on the worker thread, with
        // the model already in place.
        svc.download = [this](const review::SpeechModel& m, const fs::path& file, const std::atomic<bool>&,
                              const std::function<void(float)>& progress) -> Result<void> {
            ++downloads;
            progress(0.5f);
            if (!download_error.empty())
                return fail(download_error);
            fs::create_directories(file.parent_path());
            // Exactly m.bytes long, the size the model entry states, like the file from put_model.
            std::ofstream(file, std::ios::binary) << std::string(m.bytes, 'm');
            if (after_download)
                after_download();
            return {};
        };
        // Read at each call, so a case can change `cpu` between two jobs without installing the
        // services again.
        svc.cpu = [this] { return cpu; };
        svc.choose_model = [this](bool, bool) -> const review::SpeechModel& { return model; };
        svc.announce = [this](const std::string& path) { events.add(path); };
        // A short pause between two looks at the phase; the cases that count the worker's pauses
        // would otherwise take much longer.
        svc.idle_poll = 10ms;
        set_transcription_services(std::move(svc));
    }

    void TearDown() override {
        // The order matters: a held recognition would never end without the release, and the
        // worker must be done before its services are swapped and its folder deleted. A case also
        // has to leave the phase idle, since a worker waiting for that doesn't finish.
        recognizer->release();
        wait_until_done();
        set_transcription_services(real_transcription_services());
        ::unsetenv("LOCALAPPDATA");
        fs::remove_all(dir);
    }

    // Waits for the worker to find its queue empty.
    void wait_until_done() {
        // At most 2000 rounds of 5 ms, about 10 s. The state lock is dropped before each sleep, so
        // the worker can get it to clear the flag.
        for (int i = 0; i < 2000; ++i) {
            {
                auto st = app.state.lock();
                if (!st->transcribe_running)
                    return;
            }
            std::this_thread::sleep_for(5ms);
        }
        FAIL() << "the worker didn't end";
    }

    fs::path recording(const std::string& name) {
        const fs::path path = dir / name;
        std::ofstream(path) << "video";
        return path;
    }

    void put_model() {
        fs::create_directories(dir / "Vexlo" / "models");
        std::ofstream(dir / "Vexlo" / "models" / "ggml-test.en.bin") << std::string(model.bytes, 'm');
    }

    // Starts a job for a.mp4 that runs until released or stopped, with b.mp4 queued behind it.
    std::pair<fs::path, fs::path> run_a_and_queue_b() {
        // The model is put there first so that no download comes in between, and `hold` is set
        // before the start so that a can't finish early. Waiting until a runs makes sure it has
        // left the queue, which then holds b alone.
        put_model();
        recognizer->hold = true;
        const fs::path a = recording("a.mp4"), b = recording("b.mp4");
        start_transcription(app, a);
        recognizer->wait_until_running();
        start_transcription(app, b);
        return {a, b};
    }

    // Changes the phase and nothing else. A running recognition isn't told; a case that wants it
    // stopped calls transcription_yield_to_recording as well.
    void set_phase(Phase phase) {
        auto st = app.state.lock();
        st->phase = phase;
    }

    // The queue's part of the state.
    struct QueueState {
        std::optional<Transcribing> transcribing;
        std::optional<std::string> transcribeError;
        std::deque<std::string> transcribe_queue;
        bool transcribe_running = false;
        bool cancel = false;
    };
    // Copies the fields under a single lock, so they belong to one moment and can be compared
    // while the worker goes on. The cancel flag is an atomic behind a pointer and is loaded into a
    // plain bool.
    QueueState state_copy() {
        auto st = app.state.lock();
        const AppState& s = *st;
        return {s.transcribing, s.transcribeError, s.transcribe_queue, s.transcribe_running,
                s.transcribe_cancel->load()};
    }

    fs::path dir;
    // Declared before the recognizer, which keeps a reference to it, and so destroyed after it.
    App app{Settings{}};
    // put_model and the removal case spell out this file name, so they have to change together
    // with it.
    const review::SpeechModel model{"test.en", "ggml-test.en.bin", 16, ""};
    std::shared_ptr<FakeRecognizer> recognizer;
    review::CpuFeatures cpu{true, true, true, true, true, true};
    std::string download_error;
    std::function<void()> after_download;
    std::atomic<int> downloads{0};
    Announcements events;
};

TEST_F(TranscriptionTest, OutcomesAndTheirTexts) {
    struct Case {
        const char* name;
        const char* file;
        std::string error; // empty: the transcript files are written
        bool model_present = true;
        bool old_cpu = false;
        std::string download_error;
        std::string recognizer_error;
        std::string srt; // when written
    };
    // The row with the old processor also lacks the model, so its expected count of zero downloads
    // proves that the processor is checked first. "missing-folder" is never created, which makes
    // writing the transcript fail after a recognition that worked.
    const Case cases[] = {
        {"speech", "a.mp4", "", true, false, "", "", "1\r\n00:00:00,000 --> 00:00:01,000\r\nHello.\r\n\r\n"},
        {"the model is downloaded first", "a.mp4", "", false, false, "", "",
         "1\r\n00:00:00,000 --> 00:00:01,000\r\nHello.\r\n\r\n"},
        {"too short or silent: empty files", "silent.mp4", "", true, false, "", "", ""},
        {"no sound", "nosound.mp4", "This recording has no sound to transcribe."},
        {"processor too old, checked before the download", "a.mp4",
         "This computer's processor is too old to transcribe (it needs avx2, fma, f16c, bmi2).", false, true},
        {"download failed", "a.mp4",
         "Couldn't download the speech model. Check your internet connection and try again.", false, false,
         "Couldn't download the speech model. Check your internet connection and try again."},
        {"model doesn't load", "a.mp4",
         "Couldn't load the speech model. Remove it in More \u203a Transcription and try again.", true, false,
         "", "Couldn't load the speech model. Remove it in More \u203a Transcription and try again."},
        {"no state", "a.mp4", "Couldn't start transcribing.", true, false, "",
         "Couldn't start transcribing."},
        {"recognition failed", "a.mp4", "Transcription failed.", true, false, "", "Transcription failed."},
        {"transcript can't be written", "missing-folder/a.mp4",
         "Couldn't save the transcript next to the recording."},
    };
    std::size_t announced = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts without a model folder, so a model downloaded for one row can't spare
        // the next one its download.
        fs::remove_all(dir / "Vexlo");
        if (c.model_present)
            put_model();
        cpu.avx2 = !c.old_cpu;
        download_error = c.download_error;
        recognizer->error = c.recognizer_error;
        downloads = 0;
        // recording() would write the file, and that can't work in a folder that must stay
        // missing, so this row just builds the path.
        const fs::path path = std::string(c.file).starts_with("missing") ? dir / c.file : recording(c.file);

        start_transcription(app, path);
        ASSERT_TRUE(events.wait_for(++announced));
        // The announcement may come while the worker is still finishing. Waiting for its end lets
        // the next row change the plain fields that the fakes read.
        wait_until_done();

        EXPECT_EQ(events.list().back(), path.string());
        const auto state = state_copy();
        EXPECT_FALSE(state.transcribing);
        EXPECT_EQ(state.transcribeError.value_or(""), c.error);
        EXPECT_EQ(downloads, !c.model_present && !c.old_cpu ? 1 : 0);
        if (c.error.empty()) {
            EXPECT_EQ(read_file(review::srt_path(path)), c.srt);
            EXPECT_TRUE(fs::exists(review::txt_path(path)));
        } else {
            EXPECT_FALSE(fs::exists(review::srt_path(path)));
            EXPECT_FALSE(fs::exists(review::txt_path(path)));
        }
        // Several rows share a.mp4, so files left here would hide a later row that writes none.
        // Removing a file that isn't there is no error.
        fs::remove(review::srt_path(path));
        fs::remove(review::txt_path(path));
    }

    // Queueing clears the last error.
    recognizer->error = "Transcription failed.";
    start_transcription(app, recording("b.mp4"));
    ASSERT_TRUE(events.wait_for(++announced));
    wait_until_done();
    EXPECT_EQ(state_copy().transcribeError, "Transcription failed.");
    // Holding c keeps its own failure from setting the error again, so the empty error seen below
    // can only come from queueing.
    recognizer->hold = true;
    start_transcription(app, recording("c.mp4"));
    EXPECT_FALSE(state_copy().transcribeError);
}

TEST_F(TranscriptionTest, AQueuedOrRunningRecordingIsNotQueuedAgain) {
    const auto [a, b] = run_a_and_queue_b();

    // With a held and its progress already reported, nothing else publishes, so an unchanged
    // number means the three calls below had no effect.
    const auto before = app.state.lock()->publish_seq;
    start_transcription(app, a);
    start_transcription(app, b);
    start_transcription(app, fs::path(dir.string() + "//b.mp4"));
    EXPECT_EQ(app.state.lock()->publish_seq, before) << "nothing changed, nothing is published";
    EXPECT_EQ(state_copy().transcribe_queue, std::deque<std::string>{b.string()});

    start_transcription(app, dir / "B.mp4"); // letter case counts
    EXPECT_EQ(state_copy().transcribe_queue.size(), 2u);
}

TEST_F(TranscriptionTest, JobsWaitForTheIdlePhase) {
    put_model();
    set_phase(Phase::Recording);
    const fs::path a = recording("a.mp4"), b = recording("b.mp4");
    start_transcription(app, a);
    start_transcription(app, b);
    // The worker has looked at the phase and paused a few times.
    ASSERT_TRUE(vexlo::test::eventually([] {
        const pid_t worker = vexlo::test::thread_named("transcribe");
        return worker > 0 && vexlo::test::context_switches(worker) >= 3;
    }));
    auto state = state_copy();
    EXPECT_FALSE(state.transcribing);
    // A waiting job stays in the queue until the phase allows it; it isn't taken out first and
    // kept aside.
    EXPECT_EQ(state.transcribe_queue.size(), 2u);

    set_phase(Phase::Idle);
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(events.list(), (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_EQ(recognizer->phases, (std::vector<Phase>{Phase::Idle, Phase::Idle}));
}

TEST_F(TranscriptionTest, ARecordingStopsRecognitionAndRequeuesIt) {
    const auto [a, b] = run_a_and_queue_b();
    {
        auto st = app.state.lock();
        // The phase changes under the same lock as the request to stop. Otherwise the worker could
        // put a back, still find the phase idle and start it again at once.
        st->phase = Phase::Recording;
        transcription_yield_to_recording(*st);
    }
    ASSERT_TRUE(events.wait_for(1)) << "the stopped run is announced too";
    auto state = state_copy();
    EXPECT_FALSE(state.transcribeError);
    // The stopped job returns to the front, ahead of b, and stays there because the phase is still
    // Recording.
    EXPECT_EQ(state.transcribe_queue, (std::deque<std::string>{a.string(), b.string()}));
    EXPECT_FALSE(fs::exists(review::srt_path(a)));

    // Released while the worker still waits for idle, so the second run of a goes straight
    // through. With b that makes three announcements: a stopped, a done, b done.
    recognizer->release();
    set_phase(Phase::Idle);
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.list(), (std::vector<std::string>{a.string(), a.string(), b.string()}));
    EXPECT_TRUE(fs::exists(review::srt_path(a)));
}

TEST_F(TranscriptionTest, ARecordingLetsADownloadFinishAndRecognitionWaits) {
    std::atomic<pid_t> worker = 0;
    std::atomic<long> at_download = 0;
    after_download = [this, &worker, &at_download] {
        {
            auto st = app.state.lock();
            st->phase = Phase::Recording;
            transcription_yield_to_recording(*st); // still downloading: nothing stops
        }
        // This runs on the worker thread, so gettid() names the worker. The count is stored before
        // the id because the waiting side looks at the id first: once that isn't zero, the count
        // is valid too.
        at_download = vexlo::test::context_switches(::gettid());
        worker = ::gettid();
    };
    // No model was put in place, so this job has to go through the download and its hook.
    start_transcription(app, recording("a.mp4"));
    // The worker, done with the download, has looked at the phase and paused a few times.
    ASSERT_TRUE(vexlo::test::eventually(
        [&] { return worker > 0 && vexlo::test::context_switches(worker) >= at_download + 3; }));
    auto state = state_copy();
    ASSERT_TRUE(state.transcribing);
    EXPECT_EQ(state.transcribing->stage, "download") << "waiting for idle after the download";
    EXPECT_FALSE(state.cancel);
    EXPECT_TRUE(recognizer->phases.empty());

    set_phase(Phase::Idle);
    ASSERT_TRUE(events.wait_for(1));
    EXPECT_EQ(recognizer->phases, std::vector<Phase>{Phase::Idle});
    EXPECT_FALSE(state_copy().transcribeError);
}

TEST_F(TranscriptionTest, CancelDropsTheJobAndTheNextStartsClean) {
    const auto [a, b] = run_a_and_queue_b();
    cancel_transcription(app);
    // The announcement for a follows the end of its recognition, so the wait below can't mistake a
    // for b. `hold` is still set: b runs on until released, and a cancel flag left over from a
    // would end it without files.
    ASSERT_TRUE(events.wait_for(1));
    recognizer->wait_until_running(); // b runs: its cancel flag was cleared
    recognizer->release();
    ASSERT_TRUE(events.wait_for(2));
    wait_until_done();
    EXPECT_FALSE(fs::exists(review::srt_path(a)));
    EXPECT_FALSE(fs::exists(review::txt_path(a)));
    EXPECT_TRUE(fs::exists(review::srt_path(b)));
    EXPECT_FALSE(state_copy().transcribeError);
}

TEST_F(TranscriptionTest, RenamingOrDeletingARecordingRetargetsItsJob) {
    const auto [a, b] = run_a_and_queue_b();
    const fs::path c = recording("c.mp4");
    start_transcription(app, c);

    // The queued jobs are changed first, while a is held and the queue stands still; moving a
    // stops it and sets the worker going. The stopped run is announced under the old name, then a2
    // and b2 follow, and c is never announced. Only the paths change here: no a2.mp4 or b2.mp4 is
    // made on disk.
    transcription_file_moved(app, c, std::nullopt);   // deleted while queued
    transcription_file_moved(app, b, dir / "b2.mp4"); // renamed while queued: keeps its place
    transcription_file_moved(app, a, dir / "a2.mp4"); // renamed while running: stops, goes first
    recognizer->release();
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(events.list(),
              (std::vector<std::string>{a.string(), (dir / "a2.mp4").string(), (dir / "b2.mp4").string()}));
    EXPECT_FALSE(fs::exists(review::srt_path(a)));
    EXPECT_TRUE(fs::exists(dir / "a2.srt"));
    EXPECT_TRUE(fs::exists(dir / "b2.srt"));
    EXPECT_FALSE(fs::exists(review::srt_path(c)));
}

TEST_F(TranscriptionTest, RemoveModelDeletesOnlyTheChosenModel) {
    put_model();
    const fs::path models = dir / "Vexlo" / "models";
    std::ofstream(models / "ggml-other.bin") << "x";
    std::ofstream(models / "ggml-test.en.part") << "x";
    const auto before = app.state.lock()->publish_seq;
    // No job runs here, so each of the two calls accounts for one step of publish_seq, the second
    // with nothing left to delete.
    remove_model(app);
    EXPECT_FALSE(fs::exists(models / "ggml-test.en.bin"));
    EXPECT_TRUE(fs::exists(models / "ggml-other.bin"));
    EXPECT_TRUE(fs::exists(models / "ggml-test.en.part"));
    remove_model(app); // nothing there: still publishes
    EXPECT_EQ(app.state.lock()->publish_seq, before + 2);
}

TEST_F(TranscriptionTest, SavedRecordingsAreQueuedOnlyWithTranscribeAuto) {
    put_model();
    // Without this the job could end before the flag is read, and a started worker would look like
    // none.
    recognizer->hold = true;
    transcribe_auto(app, recording("a.mp4"));
    EXPECT_FALSE(state_copy().transcribe_running);
    {
        auto st = app.state.lock();
        st->settings.transcribeAuto = true;
    }
    transcribe_auto(app, recording("a.mp4"));
    EXPECT_TRUE(state_copy().transcribe_running);
}

// The real download, sound preparation and recognition on a generated model, through the queue.
TEST(TranscriptionEndToEnd, GeneratedModelThroughTheQueue) {
    const fs::path dir = fs::path(testing::TempDir()) / fmt::format("vexlo-transcription-e2e-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    const std::string model_bytes = read_file(TEST_SPEECH_MODEL_EN);
    review::ModelServer server(model_bytes);
    ::setenv("VEXLO_MODEL_URL", server.url("ok").c_str(), 1);
    // Taken from the same file that the server hands out, so the downloaded model matches the size
    // and digest of its entry.
    const std::string digest = review::file_sha256(TEST_SPEECH_MODEL_EN).value_or("");
    const review::SpeechModel model{"tiny.en", "ggml-tiny.en.bin", model_bytes.size(), digest};

    // The real recognizer, watched: it counts progress and can cancel at the first report.
    struct Watched : review::Recognizer {
        App* app = nullptr;
        std::atomic<int> reports{0};
        std::atomic<bool> cancel_at_first{false};
        std::unique_ptr<review::Recognizer> real = review::whisper_recognizer();
        Result<std::vector<Line>> recognize(const fs::path& m, std::span<const float> s,
                                            const std::function<void(float)>& progress,
                                            const std::atomic<bool>& cancel) override {
            return real->recognize(
                m, s,
                [&](float p) {
                    // The count comes first in the condition so that it rises on each report, also
                    // when no cancel is wanted. The cancel is made from inside the recognizer's
                    // own callback, and the report is still passed on.
                    if (reports++ == 0 && cancel_at_first)
                        cancel_transcription(*app);
                    progress(p);
                },
                cancel);
        }
    };
    App app{Settings{}};
    auto watched = std::make_shared<Watched>();
    watched->app = &app;
    Announcements events;
    // Starts from the real services and replaces three of them, so the processor check, the sound
    // preparation and the download stay real.
    TranscriptionServices svc = real_transcription_services();
    svc.recognizer = watched;
    svc.choose_model = [&](bool, bool) -> const review::SpeechModel& { return model; };
    svc.announce = [&](const std::string& path) { events.add(path); };
    set_transcription_services(svc);

    // The transcripts are written next to the recording, so the speech is copied and the source
    // folder stays unchanged.
    const fs::path speech = dir / "Speech.wav";
    fs::copy_file(fs::path(TEST_SPEECH_16K).parent_path() / "speech.wav", speech);
    start_transcription(app, speech);
    // A real recognition: on a machine busy with other work it can take minutes, not seconds.
    ASSERT_TRUE(events.wait_for(1, 300s));
    {
        auto st = app.state.lock();
        EXPECT_FALSE(st->transcribeError) << *st->transcribeError;
    }
    EXPECT_TRUE(review::model_ready(model)) << "downloaded and checked";
    EXPECT_GE(watched->reports, 1);
    EXPECT_GE(app.state.lock()->publish_seq, 4u) << "queued, started, progress, ended";
    EXPECT_TRUE(fs::exists(dir / "Speech.srt"));
    EXPECT_TRUE(fs::exists(dir / "Speech.txt"));

    // With the first run's files gone, finding none at the end shows that the cancelled run wrote
    // nothing.
    fs::remove(dir / "Speech.srt");
    fs::remove(dir / "Speech.txt");
    // Counts the second run alone: a total of exactly 1 below means that no report followed the
    // one that cancelled.
    watched->reports = 0;
    watched->cancel_at_first = true;
    start_transcription(app, speech);
    ASSERT_TRUE(events.wait_for(2, 300s));
    {
        auto st = app.state.lock();
        EXPECT_FALSE(st->transcribeError);
    }
    EXPECT_EQ(watched->reports, 1);
    EXPECT_FALSE(fs::exists(dir / "Speech.srt"));
    EXPECT_FALSE(fs::exists(dir / "Speech.txt"));

    // Gives the worker up to 400 rounds of 5 ms, about 2 s, to leave its loop before the app and
    // the objects its services refer to go away.
    for (int i = 0; i < 400; ++i) {
        {
            auto st = app.state.lock();
            if (!st->transcribe_running)
                break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The installed services hold references to the local model, events and recognizer, so the
    // real ones must be back before this function returns.
    set_transcription_services(real_transcription_services());
    ::unsetenv("VEXLO_MODEL_URL");
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(dir);
}

} // namespace
} // namespace vexlo::app
