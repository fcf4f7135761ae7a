#pragma once
// Scratch folders for tests. scripts/test points TMPDIR at the run's private folder, so two runs
// at once never share a name; the process id keeps apart the tests of one run, which ctest
// starts side by side.
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vexlo::test {

// A fresh empty folder for one test.
inline std::filesystem::path scratch_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace vexlo::test
