#pragma once
// log.txt: opened once at start, made the process's standard error, never rotated during a run.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace vexlo::shell {

// A log at start larger than this is emptied; one this size or smaller is continued.
inline constexpr std::uintmax_t kLogLimitBytes = 1'000'000;

enum class LogOpened { None, Continued, Emptied };

// Opens `dir`/log.txt (creating `dir` with mode 0700), makes it the log and standard error,
// and writes the banner. Without a folder, or when the file can't be opened, there is no log
// and standard error is left alone. Main thread, before any other thread starts.
LogOpened open_log(const std::optional<std::filesystem::path>& dir);

// What the libraries and the web processes write to standard error, sifted for the log: a line
// is kept only when it is a warning or worse, and each kind of line only once (numbers, times,
// addresses and process ids don't make a new kind).
class LibraryOutput {
  public:
    // The line to log for `line` ("library: ..."), or none.
    std::optional<std::string> keep(std::string_view line);

  private:
    std::unordered_set<std::string> m_seen;
};

// After open_log: points standard error (the program's and its children's) at a pipe whose
// lines a thread sifts into the log. The thread runs until the returned handle goes. Main thread.
std::jthread sift_library_output();

// "---- Vexlo <version> started 2025-03-02 09:05:07" for the given local time.
std::string banner(const std::tm& local_time);

} // namespace vexlo::shell
