#pragma once
// One PulseAudio client connection with a mainloop of its own, driven by the calling thread
// (one `pa_mainloop` per thread, never shared). Internal to src/platform/audio.
//
//     auto conn = Connection::open("vexlo-mics", deadline_in(std::chrono::seconds(3)));
//     if (!conn) return fail(conn.error());
//     auto defaults = server_defaults(*conn, deadline);
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::audio::pulse {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline deadline_in(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

struct MainloopFree {
    void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextEnd {
    void operator()(pa_context* c) const {
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
struct StreamEnd {
    void operator()(pa_stream* s) const {
        pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using StreamPtr = std::unique_ptr<pa_stream, StreamEnd>;

class Connection {
  public:
    // Connects to the server named by the environment (PULSE_SERVER) or the user's default,
    // never spawning one. Fails with the library's text, or when `deadline` passes first.
    [[nodiscard]] static Result<Connection> open(const char* client_name, Deadline deadline);

    pa_mainloop* loop() const { return m_loop.get(); }
    pa_context* context() const { return m_context.get(); }
    // The library's text for the context's last error.
    std::string error_text() const;

    // Runs the mainloop until `done` answers true. Fails when the connection breaks or the
    // deadline passes first. Each wait in the loop lasts at most `step`.
    [[nodiscard]] Result<void> run_until(const std::function<bool()>& done, Deadline deadline,
                                         std::chrono::milliseconds step = std::chrono::milliseconds(50));
    // Runs the mainloop until the operation is done (the operation is then released).
    [[nodiscard]] Result<void> wait(pa_operation* op, Deadline deadline);
    // One pass of the mainloop that waits at most `limit` for something to happen.
    [[nodiscard]] Result<void> iterate(std::chrono::microseconds limit);

  private:
    Connection() = default;
    // Destroyed in reverse: the context before its mainloop.
    std::unique_ptr<pa_mainloop, MainloopFree> m_loop;
    std::unique_ptr<pa_context, ContextEnd> m_context;
};

struct ServerDefaults {
    std::string sink;   // empty when the server has none
    std::string source; // empty when the server has none
};

struct Source {
    std::string name;            // the id stored in micDevice
    std::string description;     // the friendly name
    bool monitor = false;        // the monitor of a sink: never a microphone
    std::optional<float> volume; // the loudest channel, 1.0 = 100 %
    pa_cvolume channel_volumes{};
};

[[nodiscard]] Result<ServerDefaults> server_defaults(Connection& conn, Deadline deadline);
[[nodiscard]] Result<std::vector<Source>> list_sources(Connection& conn, Deadline deadline);
// Fails when no source has that name.
[[nodiscard]] Result<Source> source_by_name(Connection& conn, const std::string& name, Deadline deadline);
// The monitor source of the sink `sink`.
[[nodiscard]] Result<std::string> sink_monitor(Connection& conn, const std::string& sink, Deadline deadline);

} // namespace vexlo::platform::audio::pulse
