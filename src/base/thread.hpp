#pragma once
// Every thread of the program starts through start_thread: a std::jthread whose name shows in
// `top -H`, ps and debuggers, and whose owner stops and joins it. Nothing is detached.
//
//     m_worker = start_thread("transcribe", [this](std::stop_token stop) { run(stop); });
//     m_jobs.start("create-window", [this] { create_window(); });   // one job, then it ends
//
// A thread that may hang inside a driver or library call (an encoder probe, a pump whose
// encoder is stuck) can't be joined on the spot. Its owner hands it to park_thread, which
// joins it once the thread says it has returned; reap_parked_threads does that, as does each
// later park_thread, and the encoder watchdog calls it on every pass.
//
// Every thread has ended before the process does: the program ends its threads before it leaves
// (app::end_app, waiting a bounded time, then std::quick_exit, so that no static destructor runs
// under a thread that didn't stop), and a test program before it returns from main.
//
// The threads and their owners (the list is kept here). From start to exit:
//   main             GTK, WebKitGTK, the tray and the clipboard (platform/desktop)
//   task-pool (4+)   async page commands; the task pool, ended by app::end_app
//                    (platform/desktop/task_pool)
//   cue-player       the start and stop sounds; the cue player (platform/audio/output_pulse)
//   bar-hit-test     left presses, for the bar's menus; App::bar_hit_test, started by setup (app/hit_test)
//   encoder-watch    abandons a session whose encoder hangs, reaps parked threads;
//                    App::encoder_watchdog (engine/watchdog, app/encoder_watchdog)
//   mic-volume       microphone volume changes, in order; the volume worker (engine/mics)
//   update-check     checks for an update every 6 hours; App::update_checker (app/updates)
//   library-output   sifts what libraries and the web processes write to standard error into
//                    the log; held by run, and ended last (shell/startup, shell/log_file)
//   shortcut-guard   lets the mouse and keyboard go when the main thread is stuck while a
//                    shortcut froze or holds them, or a hold has had its time; the global
//                    shortcuts, owned by the Application (platform/desktop/shortcut_reader)
//   shortcut-reader  reads the global shortcuts' connection, takes the mouse and keyboard at a
//                    freezing key, lets them go at Escape and passes the events to the main
//                    thread; the global shortcuts, woken to stop by an event they send
//                    themselves (platform/desktop/shortcut_reader)
// While there is work:
//   transcribe       the transcription queue; App::jobs (app/transcription)
//   mic-meter        the bar's microphone level; parked when stopped, as opening a microphone
//                    may take seconds (engine/mics)
//   window-copy      paints the inlaid window into the inlay; its WindowCopy (platform/x11)
//   inlay-watch      follows the inlaid window every 500 ms; App::jobs (app/inlay)
// One set per recording or clips session:
//   capture-frames   screen or window pictures into the frame ring (engine/capture_session)
//   recorder-pump    frames and sound into the encoder (engine/pump); the session, parked by
//                    the watchdog when its encoder hangs
//   audio-mic        a microphone, and what the speakers play; their AudioCapture, owned by
//   audio-loopback   the mixer or the meter, parked when it can't start in time (engine/audio_capture)
//   click-watcher    mouse presses for click marks; the ClickWatcher (platform/input/clicks)
//   video-encoder    encodes one file's converted pictures; its Mp4Writer (platform/media)
//   video-convert    converts a recording's pictures for its encoder while the next is taken;
//                    its Mp4Writer (platform/media)
//   clip-writer      joins the kept segments into a clip; parked, it ends on its own (engine/clips_ring)
// One job each, then ended:
//   mic-presence     asks whether a default microphone exists, from the start on; its answer goes
//                    to the state once setup has run; parked (app/mic_commands)
//   encoder-probe    picks the encoder after the start; App::jobs (app/setup)
//   media-libraries  loads the recording libraries once the bar has drawn; App::jobs (app/bar)
//   gpu-probe        tries one hardware encoder; parked after its time limit (engine/gpu)
//   update-install   installs the downloaded update and ends the program; App::jobs (app/updates)
//   clips-discard    ends the clips ring before an update is installed; joined at once (app/updates)
//   hide-bar-later   closes the bar 600 ms after clips were turned on; App::jobs (app/bar)
//   clips-start      opens a clips ring and follows its events while it runs; App::jobs (app/clips)
//   clips-restart    starts the clips ring again 5 s after its first error; App::jobs (app/clips)
//   clip-wait        waits for a clip's outcome and shows it; parked (app/clips)
//   create-window    builds one helper window; App::jobs (app/windows)
//   snip-overlay     freezes the screens and opens a snip's overlays; App::jobs (app/snip_start)
//   input-hold       holds the mouse and keyboard from a snip's start until its overlay shows,
//                    a second at most, or waits so when the snip key's connection holds them;
//                    the snip's InputHold (platform/x11, app/snip_start)
//   after-bar-drawn  makes the overlays and the editor hidden once the bar has drawn, their
//                    pages loaded; App::jobs (app/bar, app/snip_start, app/editor_window)
//   editor-window    makes the editor's window hidden ahead, or for a snip; App::jobs
//                    (app/editor_window)
//   snip-windows     reads the pointer and lists the windows while a snapshot reads the
//                    screens; joined at once (snip/snapshot)
//   snip-countdown   counts a delayed snip down; App::jobs (app/snip_start)
//   snip-finish      cuts, saves and copies a picked snip; App::jobs (app/snip_finish)
//   snip-repeat      snips the last area again; App::jobs (app/snip_finish)
//   pin-window       builds, places and shows one pin window; App::jobs (app/pins)
//   snip-keep        keeps one document of a saved snip in the snip store, after the earlier
//                    writes of that snip; App::jobs (app/snip_store)
//   start, save, discard, follow-window, session-events, mic-switch
//                    the steps of a recording, parked, as each may wait on a session whose
//                    encoder hangs (app/recording)
//   quit             finishes the recording, then has the main thread end the program;
//                    App::quit_thread (app/quit)
//   app-context      builds the page table on an 8 MiB stack; joined at once (shell/startup)
//   trim             writes a trimmed copy; joined at once (review/trim)
//   burn             writes a captioned copy; joined at once (review/burn)
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexlo {

// Names the calling thread; names longer than 15 characters are cut there. Any thread.
void name_this_thread(const char* name);

namespace detail {
// Calls a thread's body with the stop token when it takes one.
template <typename Body> void run_body(Body& body, std::stop_token stop) {
    if constexpr (std::is_invocable_v<Body&, std::stop_token>)
        body(std::move(stop));
    else
        body();
}
} // namespace detail

// Starts `body` on a new named thread. `body` takes a std::stop_token, or nothing.
template <typename Body> [[nodiscard]] std::jthread start_thread(const char* name, Body&& body) {
    return std::jthread([name, body = std::forward<Body>(body)](std::stop_token stop) mutable {
        name_this_thread(name);
        detail::run_body(body, std::move(stop));
    });
}

// Runs `body` on a new thread named `name` with a stack of `stack_bytes`, and waits for it.
// For work that needs a larger stack than the calling thread has. False when the thread
// couldn't be made. Any thread.
[[nodiscard]] bool run_with_stack(const char* name, std::size_t stack_bytes,
                                  const std::function<void()>& body);

// Sleeps for `duration`, or less when a stop is asked for; true when it was. Any thread.
bool stopped_within(std::stop_token stop, std::chrono::milliseconds duration);

// Owns threads that each run one job and end. Starting or keeping one joins those that have
// ended; the destructor asks the others to stop and joins them, so what their jobs use must
// outlive the group. Any thread; start throws std::system_error as std::jthread does.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup();

    // Runs `body` (taking a std::stop_token, or nothing) on a new thread named `name`.
    template <typename Body> void start(const char* name, Body&& body) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto thread =
            start_thread(name, [ended, body = std::forward<Body>(body)](std::stop_token stop) mutable {
                detail::run_body(body, std::move(stop));
                ended->store(true);
            });
        keep(std::move(thread), std::move(ended));
    }

    // Takes a running thread whose last statement sets `ended`.
    void keep(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended);

    // Joins the threads that have ended; returns how many are still running.
    std::size_t reap();

    // Asks every running thread to stop; they end in their own time (reap, or the destructor).
    void request_stop();

  private:
    struct Job {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    std::mutex m_lock; // guards m_jobs
    std::vector<Job> m_jobs;
};

// Keeps a thread that may not return soon until `ended` (set by the thread's last statement)
// says it has; it is then joined by reap_parked_threads. The end of the program waits for them
// a bounded time (app::end_app); one still running then is left to std::quick_exit. Any thread.
void park_thread(std::jthread thread, std::shared_ptr<std::atomic<bool>> ended);

// Joins the parked threads that have ended; returns how many are still running. Any thread.
std::size_t reap_parked_threads();

// Asks every parked thread to stop, for the end of the program. Any thread.
void stop_parked_threads();

// Runs `body` on a new parked thread named `name`: for short jobs that may wait on something
// that hangs (a session whose encoder is stuck), so that nobody has to wait to join them.
// Throws std::system_error as std::jthread does. Any thread.
template <typename Body> void run_parked(const char* name, Body body) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    park_thread(start_thread(name,
                             [ended, body = std::move(body)]() mutable {
                                 body();
                                 ended->store(true);
                             }),
                ended);
}

} // namespace vexlo
