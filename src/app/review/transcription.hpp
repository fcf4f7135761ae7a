#pragma once
// The transcription queue: recordings wait in AppState::transcribe_queue and are transcribed
// one at a time by a worker thread that exists only while there is work. A job downloads the
// speech model when it is missing, prepares the sound, recognises it and writes the transcript
// beside the recording; it runs only while the application is idle. The end of every job is
// announced with the event "transcript" (payload: the recording's path).
//
//     start_transcription(app, path);         // any thread, no lock held
//
// Every function here takes the state lock itself: call them without holding it, except
// transcription_yield_to_recording, which the caller runs under the lock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/app_types.hpp"
#include "base/result.hpp"
#include "review/models.hpp"
#include "review/recognizer.hpp"
#include "review/sound_prep.hpp"

namespace vexlo::app {

// What a job uses of the world; the program runs with the real ones, tests with fakes.
struct TranscriptionServices {
    std::shared_ptr<review::Recognizer> recognizer;
    std::function<Result<review::PreparedSound>(const std::filesystem::path& recording)> prepare_sound;
    std::function<Result<void>(const review::SpeechModel& model, const std::filesystem::path& file,
                               const std::atomic<bool>& cancel, const std::function<void(float)>& progress)>
        download;
    std::function<review::CpuFeatures()> cpu;
    // The table row for the settings transcribeAccurate and transcribeEnglish.
    std::function<const review::SpeechModel&(bool accurate, bool english)> choose_model;
    // Sends the event "transcript".
    std::function<void(const std::string& recording)> announce;
    // How often a job waiting for the idle phase looks again.
    std::chrono::milliseconds idle_poll = std::chrono::seconds(1);
};

TranscriptionServices real_transcription_services();

// Replaces the services for the jobs that start from now on. Tests only.
void set_transcription_services(TranscriptionServices services);

// Queues a recording unless it is queued or running already, and starts the worker when none runs.
void start_transcription(App& app, const std::filesystem::path& recording);

// After a recording was saved: queues it when the setting transcribeAuto is on.
void transcribe_auto(App& app, const std::filesystem::path& recording);

// The action "transcribeCancel": asks the running job to stop.
void cancel_transcription(App& app);

// A recording is starting (caller holds the state lock): a job in the stage "transcribe" stops
// and goes back to the front of the queue; a download goes on.
void transcription_yield_to_recording(AppState& state);

// A recording was renamed (`to`) or deleted (no `to`): its queued job follows it or is dropped,
// and a running job for it stops (and is queued again under the new name), so a transcript
// never lands beside the wrong file.
void transcription_file_moved(App& app, const std::filesystem::path& from,
                              const std::optional<std::filesystem::path>& to);

// The action "removeModel": deletes the model file that the settings choose.
void remove_model(App& app);

} // namespace vexlo::app
