/*
 * Turns PulseAudio's callback queries into blocking calls. Each query function starts an operation
 * whose callback fills a local variable, then Connection::wait runs the mainloop on the calling
 * thread until the operation ends, the connection breaks or the deadline passes. The callbacks are
 * dispatched on that same thread, so their results need no lock. Queries need a ready context,
 * which is what Connection::open waits for before it hands out a connection.
 */
#include "platform/audio/pulse.hpp"

#include <fmt/format.h>

namespace vexlo::platform::audio::pulse {

namespace {

using namespace std::chrono;

bool context_broken(pa_context* c) {
    const auto state = pa_context_get_state(c);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// Copies the strings, because the library's info is valid only during the callback.
Source source_from(const pa_source_info& info) {
    Source s;
    s.name = info.name ? info.name : "";
    s.description = info.description ? info.description : "";
    s.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    s.channel_volumes = info.volume;
    // An invalid volume leaves the optional empty. Otherwise a loudest channel of 32768 against a
    // PA_VOLUME_NORM of 65536 gives 0.5.
    if (pa_cvolume_valid(&info.volume))
        s.volume = static_cast<float>(pa_cvolume_max(&info.volume)) / static_cast<float>(PA_VOLUME_NORM);
    return s;
}

// Collects the entries of a list query; `last` is set when the server has sent them all.
struct SourceList {
    std::vector<Source> sources;
    bool last = false;
    bool failed = false;
};

// Called with eol 0 for each entry, then once more with a positive eol at the end of the list or a
// negative one on an error; that last call carries no entry.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<SourceList*>(userdata);
    if (eol < 0)
        list->failed = true;
    if (eol != 0) {
        list->last = true;
        return;
    }
    if (info)
        list->sources.push_back(source_from(*info));
}

} // namespace

Result<Connection> Connection::open(const char* client_name, Deadline deadline) {
    Connection conn;
    conn.m_loop.reset(pa_mainloop_new());
    if (!conn.m_loop)
        return fail("The sound server can't be reached: out of memory.");
    conn.m_context.reset(pa_context_new(pa_mainloop_get_api(conn.m_loop.get()), client_name));
    if (!conn.m_context)
        return fail("The sound server can't be reached: out of memory.");
    // Success here means only that connecting has begun. The handshake proceeds as the mainloop
    // runs, hence the wait for the ready state below.
    if (pa_context_connect(conn.context(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail(fmt::format("The sound server can't be reached: {}.", conn.error_text()));
    auto ready =
        conn.run_until([&] { return pa_context_get_state(conn.context()) == PA_CONTEXT_READY; }, deadline);
    if (!ready)
        return fail(fmt::format("The sound server can't be reached: {}", ready.error()));
    return conn;
}

std::string Connection::error_text() const {
    return pa_strerror(pa_context_errno(m_context.get()));
}

Result<void> Connection::iterate(microseconds limit) {
    // The timeout is an int of microseconds, so a limit above about 35 minutes would not fit.
    if (pa_mainloop_prepare(loop(), static_cast<int>(limit.count())) < 0 || pa_mainloop_poll(loop()) < 0 ||
        pa_mainloop_dispatch(loop()) < 0)
        return fail("the sound server's connection loop stopped.");
    // Checked after the dispatch, since that is where a lost connection changes the context's
    // state.
    if (context_broken(context()))
        return fail(fmt::format("{}.", error_text()));
    return {};
}

Result<void> Connection::run_until(const std::function<bool()>& done, Deadline deadline, milliseconds step) {
    // The condition is tested before the clock, so one that already holds succeeds even after the
    // deadline.
    while (!done()) {
        const auto left = deadline - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return fail("the sound server did not answer in time.");
        // With 20 ms left and a step of 50 ms this waits 20 ms. The step also bounds how long a
        // condition that changes without waking the mainloop goes unnoticed.
        const auto wait = std::min(duration_cast<microseconds>(left), duration_cast<microseconds>(step));
        auto pass = iterate(wait);
        if (!pass)
            return pass;
    }
    return {};
}

// Takes over the caller's reference to the operation. Success means that the operation is no
// longer running, not that the server granted it, so callers inspect what their callback stored.
Result<void> Connection::wait(pa_operation* op, Deadline deadline) {
    if (!op)
        return fail(fmt::format("{}.", error_text()));
    auto done = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
    // The callback writes to a local variable of the caller, which is gone once the failure is
    // returned. Cancelling makes sure the callback isn't called after that.
    if (!done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

Result<ServerDefaults> server_defaults(Connection& conn, Deadline deadline) {
    ServerDefaults defaults;
    auto on_info = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* d = static_cast<ServerDefaults*>(userdata);
        if (!info)
            return;
        d->sink = info->default_sink_name ? info->default_sink_name : "";
        d->source = info->default_source_name ? info->default_source_name : "";
    };
    VEXLO_TRY(conn.wait(pa_context_get_server_info(conn.context(), on_info, &defaults), deadline));
    return defaults;
}

Result<std::vector<Source>> list_sources(Connection& conn, Deadline deadline) {
    SourceList list;
    VEXLO_TRY(conn.wait(pa_context_get_source_info_list(conn.context(), on_source, &list), deadline));
    // A failed query also ends its operation, so the wait succeeds and the error shows only in
    // this flag.
    if (list.failed)
        return fail(fmt::format("{}.", conn.error_text()));
    return std::move(list.sources);
}

Result<Source> source_by_name(Connection& conn, const std::string& name, Deadline deadline) {
    SourceList list;
    VEXLO_TRY(conn.wait(pa_context_get_source_info_by_name(conn.context(), name.c_str(), on_source, &list),
                        deadline));
    // An unknown name yields no entry, so the empty list is what tells it apart.
    if (list.sources.empty())
        return fail(fmt::format("there is no sound source \"{}\".", name));
    return std::move(list.sources.front());
}

Result<std::string> sink_monitor(Connection& conn, const std::string& sink, Deadline deadline) {
    struct Found {
        std::optional<std::string> monitor;
    } found;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        // The closing call has a nonzero eol and is skipped, which keeps the name found before it.
        if (eol == 0 && info && info->monitor_source_name)
            static_cast<Found*>(userdata)->monitor = info->monitor_source_name;
    };
    VEXLO_TRY(
        conn.wait(pa_context_get_sink_info_by_name(conn.context(), sink.c_str(), on_sink, &found), deadline));
    // Reached both for a sink that the server doesn't know and for one that names no monitor.
    if (!found.monitor)
        return fail(fmt::format("the speakers \"{}\" have no monitor source.", sink));
    return *found.monitor;
}

} // namespace vexlo::platform::audio::pulse
