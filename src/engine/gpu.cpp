/*
 * Finds out which graphics adapters can encode video and picks one for a session. gpu_self_test
 * does its work once per process: it lists the adapters, looks up each one's key in the tests file
 * and probes those without an outcome, each on its own thread with a time limit. The resulting
 * list is fixed from then on. A choice combines it with the failed indexes and the preferred name,
 * which can change later under their own locks. Reading the list needs either a completed
 * gpu_self_test or `built` seen as true.
 */
#include "engine/gpu.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/thread.hpp"
#include "engine/encoder.hpp"
#include "platform/media/vaapi.hpp"

namespace vexlo::engine {

namespace fs = std::filesystem;

namespace {

// Lines split on line feeds; a carriage return before one is not part of the line.
std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    // A few short lines; the file is ours, so anything else in its place is read as empty.
    auto text = read_regular_file(file, 1u << 20, Links::Refuse);
    // An empty file gives no lines rather than one empty line; otherwise the next write would
    // begin with a blank line.
    if (!text || !*text || (*text)->empty())
        return lines;
    const std::string& all = **text;
    std::size_t from = 0;
    for (;;) {
        std::size_t end = all.find('\n', from);
        std::string line = all.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return lines;
}

// Joined with "\n", no newline after the last; errors are ignored (nothing is cached then).
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    (void)write_file_atomic(file, text);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A fresh file name in the data folder for one probe, reserved by creating it.
std::optional<fs::path> reserve_probe_file(std::uint32_t index) {
    auto dir = ensure_data_dir();
    if (!dir)
        return std::nullopt;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path file = *dir / fmt::format("vexlo-probe-{}-{}-{}.mp4", index, ::getpid(), counter++);
        // O_EXCL makes the open fail when the name is already taken, and the next attempt uses a
        // new counter value. The process id keeps two running instances from competing for the
        // same names.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return file;
        }
    }
    return std::nullopt;
}

// Shared by the waiting caller and the probe thread, either of which may finish first, so it is
// held by shared_ptr. `ok` stays none until the probe has returned.
struct ProbeAnswer {
    std::mutex lock;
    std::condition_variable arrived;
    std::optional<bool> ok;
};

enum class ProbeOutcome { Passed, Failed, NoAnswer };

// Runs the probe on its own thread and waits at most `limit` for its answer. A probe still
// running then is parked, to finish (or hang) on its own; it removes its file when it ends.
ProbeOutcome run_probe(const EncoderProbe& probe, std::uint32_t index, std::chrono::milliseconds limit) {
    auto file = reserve_probe_file(index);
    if (!file)
        return ProbeOutcome::NoAnswer;
    auto answer = std::make_shared<ProbeAnswer>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    try {
        // Everything is captured by value because run_probe may return while the probe is still
        // running; a reference to its locals would dangle then.
        thread = start_thread("gpu-probe", [probe, index, file = *file, answer, ended] {
            bool ok = probe(index, file);
            std::error_code ec;
            // Removed before the answer is given, so the caller doesn't go on while the cleanup is
            // still to come.
            fs::remove(file, ec);
            {
                std::scoped_lock hold(answer->lock);
                answer->ok = ok;
            }
            answer->arrived.notify_all();
            // Set last, when the thread has no more work on the file or the answer.
            ended->store(true);
        });
    } catch (const std::system_error&) {
        // Out of threads says nothing about the adapter: like a timeout, it isn't remembered.
        std::error_code ec;
        fs::remove(*file, ec);
        return ProbeOutcome::NoAnswer;
    }
    std::optional<bool> ok;
    {
        std::unique_lock hold(answer->lock);
        // The condition also covers an answer that arrived before the wait began, whose
        // notification would otherwise be missed.
        answer->arrived.wait_for(hold, limit, [&] { return answer->ok.has_value(); });
        ok = answer->ok;
    }
    // The thread has to be moved away on every path from here: a jthread joins in its destructor,
    // so a probe hung in a driver would block this function past `limit`.
    park_thread(std::move(thread), ended);
    if (!ok)
        return ProbeOutcome::NoAnswer;
    return *ok ? ProbeOutcome::Passed : ProbeOutcome::Failed;
}

// `adapters` has no lock of its own. It is written inside the call_once and not changed
// afterwards, so readers may use it without one once that call is over. The other two values
// change during the run and are copied out under their locks.
struct GpuGlobals {
    std::once_flag tested;
    std::atomic<bool> built{false};
    std::vector<GpuAdapter> adapters; // written once before `built` is set
    std::mutex preferred_lock;
    std::optional<std::string> preferred;
    std::mutex failed_lock;
    std::vector<std::uint32_t> failed;
};

GpuGlobals& globals() {
    static GpuGlobals g;
    return g;
}

std::optional<std::string> preferred_gpu() {
    auto& g = globals();
    std::scoped_lock hold(g.preferred_lock);
    return g.preferred;
}

} // namespace

// The names of all adapters are part of each key, so adding or removing one changes every key and
// leads to new tests. Sorting makes the key independent of the order found: B with driver 2 and A
// with driver 1 give "B|2|A + B" and "A|1|A + B". The result itself keeps the order of `found`.
std::vector<AdapterInfo> adapter_infos(const std::vector<FoundAdapter>& found) {
    std::vector<std::string> names;
    for (const auto& a : found)
        names.push_back(a.name);
    std::sort(names.begin(), names.end());
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i)
        all += (i ? " + " : "") + names[i];
    std::vector<AdapterInfo> infos;
    for (const auto& a : found)
        infos.push_back({a.name, a.index, fmt::format("{}|{}|{}", a.name, a.driver_version, all)});
    return infos;
}

std::vector<AdapterInfo> list_adapters() {
    std::vector<FoundAdapter> found;
    for (const auto& node : platform::media::vaapi_render_nodes())
        found.push_back({node.name, node.index, node.driver_version});
    return adapter_infos(found);
}

std::optional<fs::path> gpu_tests_path() {
    auto dir = data_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "gpu-tests.txt";
}

bool probe_encoder(std::uint32_t index, const fs::path& probe_file) {
    EncoderConfig config{.input_width = 640,
                         .input_height = 360,
                         .output_width = 640,
                         .output_height = 360,
                         .fps = 30,
                         .bitrate = 1'000'000,
                         .hevc = false,
                         .hardware = true,
                         .audio = true};
    auto encoder = open_encoder(probe_file, config, index);
    if (!encoder)
        return false;
    std::vector<std::uint8_t> black(640 * 360 * 4);
    PixelView frame{black.data(), 640, 360, 640 * 4};
    // Fifteen pictures of 333,333 units of 100 ns make about half a second at 30 fps. A failure at
    // any step, including finishing the file, fails the whole probe.
    for (int i = 0; i < 15; ++i)
        if (!write_video_frame(*encoder, frame, i * 333'333, 333'333))
            return false;
    if (!write_audio(*encoder, std::vector<std::uint8_t>(96'000)))
        return false;
    return finish_encoder(std::move(*encoder)).has_value();
}

// Adapters are tested one after another, so the waits add up: two that don't answer take about 8
// seconds at the default limit. Outcomes go into `lines` at once, so a second adapter with the
// same key takes over the first one's outcome without a probe of its own.
std::vector<GpuAdapter> run_self_test(const std::vector<AdapterInfo>& adapters,
                                      const std::optional<fs::path>& tests_file, const EncoderProbe& probe,
                                      std::chrono::milliseconds limit) {
    std::vector<std::string> lines;
    if (tests_file)
        lines = read_lines(*tests_file);
    std::vector<GpuAdapter> list;
    for (const auto& adapter : adapters) {
        bool ok = false;
        if (contains(lines, fmt::format("ok|{}", adapter.key))) {
            ok = true;
        } else if (contains(lines, fmt::format("bad|{}", adapter.key))) {
            log_text(fmt::format("hardware encoder on {} failed its test", adapter.name));
        } else {
            switch (run_probe(probe, adapter.index, limit)) {
            case ProbeOutcome::Passed:
                ok = true;
                lines.push_back(fmt::format("ok|{}", adapter.key));
                break;
            case ProbeOutcome::Failed:
                lines.push_back(fmt::format("bad|{}", adapter.key));
                log_text(fmt::format("hardware encoder on {} failed its test", adapter.name));
                break;
            // Nothing is added to `lines`, which is what makes the next run test this adapter
            // again.
            case ProbeOutcome::NoAnswer:
                log_text(
                    fmt::format("hardware encoder on {} failed its test: no answer in time", adapter.name));
                break;
            }
        }
        // Adapters that failed are listed too, since choose_gpu names the first adapter even when
        // it falls back to software.
        list.push_back({adapter.name, adapter.index, ok});
    }
    // Lines with keys of other drivers or adapter sets are kept, so going back to an earlier setup
    // needs no new test.
    if (tests_file)
        write_lines(*tests_file, lines);
    return list;
}

GpuChoice choose_gpu(const std::vector<GpuAdapter>& adapters, const std::vector<std::uint32_t>& failed,
                     const std::optional<std::string>& preferred) {
    // Failing in this run overrules a passed test, and also the preference: with A (index 0) and B
    // (index 1) both ok, `failed` holding 0 and A preferred, the result is B.
    auto usable = [&](const GpuAdapter& a) {
        return a.ok && std::find(failed.begin(), failed.end(), a.index) == failed.end();
    };
    if (preferred)
        for (const auto& a : adapters)
            if (usable(a) && a.name == *preferred)
                return {a.name, a.index, true};
    for (const auto& a : adapters)
        if (usable(a))
            return {a.name, a.index, true};
    if (!adapters.empty())
        return {adapters.front().name, adapters.front().index, false};
    return {"default GPU", 0, false};
}

void gpu_self_test() {
    auto& g = globals();
    // Callers arriving during the test wait here until it is done. If it throws, the flag stays
    // unset and the next caller runs it again.
    std::call_once(g.tested, [&] {
        g.adapters = run_self_test(list_adapters(), gpu_tests_path(), probe_encoder);
        // The release store comes after the list is written and pairs with the acquire loads
        // below, so a thread that sees true also sees the finished list.
        g.built.store(true, std::memory_order_release);
    });
}

GpuChoice choose_encoder_gpu() {
    gpu_self_test();
    auto preferred = preferred_gpu();
    return choose_gpu(globals().adapters, failed_gpus(), preferred);
}

std::optional<GpuChoice> current_gpu() {
    // While this is false another thread may be writing the list, so it must not be touched.
    if (!globals().built.load(std::memory_order_acquire))
        return std::nullopt;
    auto preferred = preferred_gpu();
    return choose_gpu(globals().adapters, failed_gpus(), preferred);
}

std::optional<std::vector<GpuAdapter>> built_adapter_list() {
    if (!globals().built.load(std::memory_order_acquire))
        return std::nullopt;
    return globals().adapters;
}

std::vector<std::uint32_t> failed_gpus() {
    auto& g = globals();
    std::scoped_lock hold(g.failed_lock);
    return g.failed;
}

void add_failed_gpu(std::uint32_t index) {
    auto& g = globals();
    std::scoped_lock hold(g.failed_lock);
    // An index may be added twice; choose_gpu only asks whether it is present. Choices already
    // handed out don't change.
    g.failed.push_back(index);
}

// None clears the preference, and later choices take the first usable adapter.
void set_preferred_gpu(std::optional<std::string> name) {
    auto& g = globals();
    std::scoped_lock hold(g.preferred_lock);
    g.preferred = std::move(name);
}

// Changes only the file, for later runs. The list in memory still says ok, so keeping the adapter
// out of this run's choices takes add_failed_gpu. The key must match in full, including the driver
// version and the names of all adapters.
void mark_adapter_bad(const fs::path& tests_file, const std::string& key) {
    auto lines = read_lines(tests_file);
    const std::string ok_line = fmt::format("ok|{}", key);
    for (auto& line : lines)
        if (line == ok_line)
            line = fmt::format("bad|{}", key);
    write_lines(tests_file, lines);
}

} // namespace vexlo::engine
