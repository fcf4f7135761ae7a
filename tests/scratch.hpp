#pragma once
// Scratch folders for tests. scripts/test points TMPDIR at the run's private folder, so two runs
// at once never share a name; the process id keeps apart the tests of one run, which ctest
// starts side by side.
#include <cstdlib>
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

// This process's own desktop data folder (XDG_DATA_HOME), made and set at the first call.
// GLib reads the variable once, at its first use, so a test program that trashes files calls
// this before main, from a variable at namespace scope.
inline const std::filesystem::path& own_desktop_data() {
    static const std::filesystem::path data = [] {
        auto dir = scratch_dir("desktop-data");
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return dir;
    }();
    return data;
}

// The Trash of that folder, emptied: a test finds there only what it trashed itself, whichever
// tests ran before it in the same process.
inline std::filesystem::path empty_trash() {
    auto trash = own_desktop_data() / "Trash";
    std::filesystem::remove_all(trash);
    return trash;
}

} // namespace vexlo::test
