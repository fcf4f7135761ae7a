#pragma once
// Graphics adapters and the encoder self-test. An adapter is a VAAPI render node whose driver
// starts; its hardware encoder is h264_vaapi/hevc_vaapi. Once per run every adapter not yet
// listed in gpu-tests.txt (in the data folder) is tested by writing a small MP4 file on a
// "gpu-probe" thread; the outcome is remembered per adapter key, so later runs skip the test.
// With no adapter (or none that works) recordings use the software encoder.
//
// Process-wide state: the adapter list (built once), the failed-adapter list (adapters whose
// encoder hung in this run) and the preferred adapter name (the setting gpu). Each has its own
// lock, held only to copy or replace; lock order: the state lock, then the preferred name, then
// the failed list.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::engine {

struct AdapterInfo {
    std::string name;
    std::uint32_t index = 0;
    std::string key; // "<name>|<driver version>|<all adapter names, sorted, joined by " + ">"
};

struct GpuAdapter {
    std::string name;
    std::uint32_t index = 0;
    bool ok = false; // its encoder passed the test, now or in an earlier run
    bool operator==(const GpuAdapter&) const = default;
};

struct GpuChoice {
    std::string name;
    std::uint32_t index = 0;
    bool hardware = false; // false: the software encoder
    bool operator==(const GpuChoice&) const = default;
};

// What the adapter enumeration finds: name and driver version per adapter, in order.
struct FoundAdapter {
    std::string name;
    std::uint32_t index = 0;
    std::int64_t driver_version = 0;
};

// The test keys of a set of adapters (the same name and driver give the same key).
std::vector<AdapterInfo> adapter_infos(const std::vector<FoundAdapter>& found);

// This machine's adapters with their keys. Any thread; opens each render node briefly.
std::vector<AdapterInfo> list_adapters();
using AdapterLister = std::function<std::vector<AdapterInfo>()>;

// <data folder>/gpu-tests.txt, or none without a data folder (then nothing is cached).
std::optional<std::filesystem::path> gpu_tests_path();

// Tests one adapter's encoder by writing `probe_file`; true when the file was written in full.
// Runs on the "gpu-probe" thread; may hang inside a driver.
using EncoderProbe = std::function<bool(std::uint32_t index, const std::filesystem::path& probe_file)>;
bool probe_encoder(std::uint32_t index, const std::filesystem::path& probe_file);

inline constexpr std::chrono::milliseconds probe_time_limit{4000};

// The self-test over `adapters`, reading and extending `tests_file`. An adapter that answers
// "failed" is remembered as bad; one that doesn't answer in time counts as failed for this run
// only (a busy start-up must not condemn it for good) and is tested again at the next start.
std::vector<GpuAdapter> run_self_test(const std::vector<AdapterInfo>& adapters,
                                      const std::optional<std::filesystem::path>& tests_file,
                                      const EncoderProbe& probe,
                                      std::chrono::milliseconds limit = probe_time_limit);

// The choice for a session: the preferred adapter if it works and hasn't failed, else the first
// that does, else the software encoder on the first adapter (or "default GPU", index 0).
GpuChoice choose_gpu(const std::vector<GpuAdapter>& adapters, const std::vector<std::uint32_t>& failed,
                     const std::optional<std::string>& preferred);

// Builds the process-wide adapter list once (blocking callers until it is built).
void gpu_self_test();
// The choice for a new session; runs the self-test first when needed.
GpuChoice choose_encoder_gpu();
// The choice as it stands; none while the adapter list is not built. Never waits for the test.
std::optional<GpuChoice> current_gpu();
// The adapter list; none while it is not built.
std::optional<std::vector<GpuAdapter>> built_adapter_list();

std::vector<std::uint32_t> failed_gpus();
void add_failed_gpu(std::uint32_t index);
void set_preferred_gpu(std::optional<std::string> name);

// Rewrites every "ok|<key>" line of the file as "bad|<key>"; other lines stay. A missing file
// is written back empty. Errors are ignored.
void mark_adapter_bad(const std::filesystem::path& tests_file, const std::string& key);

} // namespace vexlo::engine
