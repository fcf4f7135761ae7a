#pragma once
// log.txt: opened once at start, made the process's standard error, never rotated during a run.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace vexlo::shell {

// A log at start larger than this is emptied; one this size or smaller is continued.
inline constexpr std::uintmax_t kLogLimitBytes = 1'000'000;

enum class LogOpened { None, Continued, Emptied };

// Opens `dir`/log.txt (creating `dir` with mode 0700), makes it standard error and writes
// the banner. Without a folder, or when the file can't be opened, there is no log and
// standard error is left alone. Main thread, before any other thread starts.
LogOpened open_log(const std::optional<std::filesystem::path>& dir);

// "---- Vexlo <version> started 2025-03-02 09:05:07" for the given local time.
std::string banner(const std::tm& local_time);

} // namespace vexlo::shell
