/*
 * Works through queued recordings one at a time on a background thread, with the queue, the
 * running job and the last error held in the shared application state. start_transcription adds a
 * path and launches a worker when none runs; the worker takes the front entry once the phase is
 * idle, lets run_job do the slow work with the lock released, then writes the outcome back under
 * the lock. A user's cancel, a starting recording, a moved file and shutdown stop a job through
 * the same atomic flag. The separate mark transcribe_requeue tells a stop that should be retried
 * from one that ends the job.
 */
#include "app/review/transcription.hpp"

#include <algorithm>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "app/core/events.hpp"
#include "app/core/publish.hpp"
#include "app/core/state.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "review/model_download.hpp"
#include "review/transcript.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// The error text that marks a stop rather than a failure. run_job passes on errors from the
// download and the recognizer unchanged, so a service that stops on request must fail with exactly
// this text, or the stop is shown as an error.
constexpr std::string_view kCancelled = "cancelled";

std::mutex g_services_lock; // guards g_services
TranscriptionServices g_services = real_transcription_services();

// Hands out a copy, so a job keeps one set of services to its end even if
// set_transcription_services swaps them meanwhile.
TranscriptionServices services() {
    std::scoped_lock lock(g_services_lock);
    return g_services;
}

// Nothing is looked up on disk: a doubled separator makes no difference, but "a/./b" and "a/b"
// count as different files.
bool same_path(std::string_view a, const fs::path& b) {
    return fs::path(a) == b; // part by part, letter case significant
}

bool is_cancelled(const Result<std::vector<review::Line>>& outcome) {
    return !outcome && outcome.error() == kCancelled;
}

// Waits until the phase is idle, then marks the job as recognising in that same lock hold, so
// a recording that starts from then on stops the job. Fails with "cancelled" when asked to stop
// while waiting.
Result<void> wait_for_idle(App& app, const std::atomic<bool>& cancel, std::chrono::milliseconds poll) {
    for (;;) {
        {
            auto st = app.state.lock();
            if (st->phase == Phase::Idle) {
                if (st->transcribing) {
                    // transcription_yield_to_recording looks for this stage name; while it says
                    // "download", a starting recording leaves the job alone.
                    st->transcribing->stage = "transcribe";
                    st->transcribing->progress = 0;
                }
                break;
            }
        }
        // Idle is tested first, so a cancel that arrives together with idle passes here and is
        // left to the recognizer and the last check in run_job.
        if (cancel.load())
            return fail(std::string(kCancelled));
        std::this_thread::sleep_for(poll);
    }
    publish(app);
    return {};
}

// One job, from the model check to the transcript files.
Result<std::vector<review::Line>> run_job(App& app, const TranscriptionServices& svc,
                                          const fs::path& recording, const review::SpeechModel& model,
                                          const std::atomic<bool>& cancel) {
    // Before any download: a processor that can't recognise shouldn't fetch hundreds of MB.
    if (auto too_old = review::processor_too_old(svc.cpu()))
        return fail(*too_old);

    const auto file = review::model_path(model);
    if (!file)
        return fail("Couldn't make a folder for the speech model.");
    if (!review::model_ready(model)) {
        // The data folder is private (0700); the download only adds "models" inside it.
        if (!ensure_data_dir())
            return fail("Couldn't make a folder for the speech model.");
        // The download pays no heed to the phase and may run on during a recording, which is why
        // idle has to be waited for again before the heavy part.
        auto done = svc.download(model, *file, cancel, [&](float p) { set_progress(app, "download", p); });
        if (!done)
            return fail(done.error());
        VEXLO_TRY(wait_for_idle(app, cancel, svc.idle_poll));
    } else {
        // The worker took this job in the idle phase, so no second wait is needed; a recording
        // that has started since then stops it through the flag.
        set_progress(app, "transcribe", 0);
    }

    auto sound = svc.prepare_sound(recording);
    if (!sound)
        return fail(std::string(review::kNoSound));
    // With a verdict other than Recognise the list stays empty, and an empty transcript is still
    // written: the job counts as done, not as failed.
    std::vector<review::Line> lines;
    if (sound->verdict == review::SoundVerdict::Recognise) {
        auto recognised = svc.recognizer->recognize(
            *file, sound->samples, [&](float p) { set_progress(app, "transcribe", p); }, cancel);
        if (!recognised)
            return fail(recognised.error());
        lines = std::move(*recognised);
    }
    // A rename, a delete or the user may have stopped the job after recognition ended.
    if (cancel.load())
        return fail(std::string(kCancelled));
    if (!review::write_transcript(recording, lines))
        return fail("Couldn't save the transcript next to the recording.");
    return lines;
}

void transcription_worker(App& app, std::stop_token stop) {
    for (;;) {
        std::string path;
        std::shared_ptr<std::atomic<bool>> cancel;
        const TranscriptionServices svc = services();
        // Points at what choose_model returned by reference and is used long after the lock is
        // gone, so that function must return something lasting, such as a table row.
        const review::SpeechModel* model = nullptr;
        // Waits for the idle phase, pausing between looks with the lock released.
        for (;;) {
            {
                auto state = app.state.lock();
                if (state->phase == Phase::Idle || stop.stop_requested()) {
                    // The worker leaves for lack of work only in the idle phase; in other phases
                    // it keeps polling even with an empty queue. A stop request ends it at once
                    // and leaves the queue as it is.
                    if (state->transcribe_queue.empty() || stop.stop_requested()) {
                        // Cleared in the same lock hold that found the queue empty. Otherwise
                        // start_transcription could add an entry, believe a worker was still
                        // there, and the entry would never be taken.
                        state->transcribe_running = false;
                        return;
                    }
                    path = std::move(state->transcribe_queue.front());
                    state->transcribe_queue.pop_front();
                    cancel = state->transcribe_cancel;
                    // The flag is reused from job to job, so a cancel sent while nothing ran would
                    // stop this one at once. Clearing it in the lock hold that also sets
                    // transcribing means a yield or a move that sees this job comes after the
                    // clearing and isn't lost.
                    cancel->store(false);
                    state->transcribe_requeue = false;
                    model = &svc.choose_model(state->settings.transcribeAccurate,
                                              state->settings.transcribeEnglish);
                    // The path leaves the queue and appears here within one lock hold, so the
                    // duplicate check in start_transcription finds it in one place or the other.
                    state->transcribing =
                        Transcribing{path, review::model_ready(*model) ? "transcribe" : "download", 0};
                    break;
                }
            }
            stopped_within(stop, svc.idle_poll);
        }
        publish(app);

        // The App is going: the job stops as if cancelled.
        std::stop_callback going(stop, [cancel] { cancel->store(true); });
        // If the stop was requested before the callback above was registered, the callback has
        // already run in its constructor and the job starts with its flag set.
        const auto outcome = run_job(app, svc, fs::path(path), *model, *cancel);
        if (!outcome && !is_cancelled(outcome))
            log_line("transcription", "{}: {}", path, outcome.error());

        {
            auto state = app.state.lock();
            state->transcribing.reset();
            if (is_cancelled(outcome)) {
                // Reads the mark and clears it, so it counts for one stop. After a yield to a
                // recording the path returns to the front; after a plain cancel the mark is false
                // and the job is dropped.
                if (std::exchange(state->transcribe_requeue, false))
                    state->transcribe_queue.push_front(path);
            } else if (!outcome) {
                // Stays until start_transcription queues another recording.
                state->transcribeError = outcome.error();
            }
        }
        publish(app);
        // Uses the name the job began with, even when the file was renamed meanwhile.
        svc.announce(path);
    }
}

// The worker ends by itself when the queue is empty; the App's jobs join it.
void launch_worker(App& app) {
    try {
        app.jobs.start("transcribe",
                       [&app](std::stop_token stop) { transcription_worker(app, std::move(stop)); });
    } catch (const std::system_error& e) {
        // Nothing would ever take the queued jobs: drop them and say so.
        log_line("transcription", "couldn't start the worker: {}", e.what());
        {
            auto state = app.state.lock();
            // start_transcription raised this before launching; left true, it would keep later
            // calls from trying again.
            state->transcribe_running = false;
            state->transcribe_queue.clear();
            state->transcribeError = "Couldn't start transcribing.";
        }
    }
}

} // namespace

TranscriptionServices real_transcription_services() {
    // idle_poll isn't named here and keeps its default of one second.
    return {
        .recognizer = review::whisper_recognizer(),
        .prepare_sound = review::prepare_sound,
        .download =
            [](const review::SpeechModel& model, const fs::path& file, const std::atomic<bool>& cancel,
               const std::function<void(float)>& progress) {
                return review::download_model(model, file, cancel, progress);
            },
        .cpu = review::cpu_features,
        .choose_model = review::chosen_model,
        .announce = [](const std::string& recording) { emit(Event::Transcript, recording); },
    };
}

void set_transcription_services(TranscriptionServices svc) {
    std::scoped_lock lock(g_services_lock);
    g_services = std::move(svc);
}

void start_transcription(App& app, const fs::path& recording) {
    bool start = false;
    {
        auto state = app.state.lock();
        if (state->transcribing && same_path(state->transcribing->path, recording))
            return;
        if (std::any_of(state->transcribe_queue.begin(), state->transcribe_queue.end(),
                        [&](const std::string& queued) { return same_path(queued, recording); }))
            return;
        state->transcribe_queue.push_back(recording.string());
        state->transcribeError.reset();
        // Testing and raising the mark under the lock lets only one of two simultaneous callers
        // launch a worker. The launch itself waits until the lock is released, because
        // launch_worker takes it when the thread can't start.
        if (!state->transcribe_running)
            start = state->transcribe_running = true;
    }
    if (start)
        launch_worker(app);
    // Comes after the launch, so a failed start is published with its error.
    publish(app);
}

void transcribe_auto(App& app, const fs::path& recording) {
    // The lock is a temporary that ends with the condition, so start_transcription can take it
    // again.
    if (app.state.lock()->settings.transcribeAuto)
        start_transcription(app, recording);
}

void cancel_transcription(App& app) {
    // Only the running job is affected; the worker goes on with the next queued recording.
    const auto cancel = app.state.lock()->transcribe_cancel;
    cancel->store(true);
}

void transcription_yield_to_recording(AppState& state) {
    if (state.transcribing && state.transcribing->stage == "transcribe") {
        // Without this mark the worker would take the stop for a user's cancel and drop the
        // recording.
        state.transcribe_requeue = true;
        state.transcribe_cancel->store(true);
    }
}

void transcription_file_moved(App& app, const fs::path& from, const std::optional<fs::path>& to) {
    {
        auto state = app.state.lock();
        auto& queue = state->transcribe_queue;
        if (to) {
            // Renamed in place, so the entry keeps its turn.
            for (auto& queued : queue)
                if (same_path(queued, from))
                    queued = to->string();
        } else {
            std::erase_if(queue, [&](const std::string& queued) { return same_path(queued, from); });
        }
        if (state->transcribing && same_path(state->transcribing->path, from)) {
            // A yield may have set this just before; left true, the worker would put the old name
            // back in the queue.
            state->transcribe_requeue = false;
            state->transcribe_cancel->store(true);
            // With a.mp4 running and b.mp4 queued, renaming a.mp4 to c.mp4 gives the queue c.mp4,
            // b.mp4. The check keeps the new name from being queued twice.
            if (to && std::none_of(queue.begin(), queue.end(),
                                   [&](const std::string& q) { return same_path(q, *to); }))
                queue.push_front(to->string());
        }
    }
    publish(app);
}

void remove_model(App& app) {
    const auto choose = services().choose_model;
    const review::SpeechModel* model;
    {
        auto state = app.state.lock();
        model = &choose(state->settings.transcribeAccurate, state->settings.transcribeEnglish);
    }
    if (auto file = review::model_path(*model)) {
        std::error_code ec;
        // The error code overload doesn't throw when the file can't be deleted, and a file that
        // isn't there is no error.
        fs::remove(*file, ec);
    }
    publish(app);
}

} // namespace vexlo::app
