#pragma once
// Scratch folders for tests. scripts/test points TMPDIR at the run's private folder, so two runs
// at once never share a name; the process id keeps apart the tests of one run, which ctest
// starts side by side.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Gives this process a desktop whose only program for opening files is a stand-in that writes
// each path it is given, one a line, to the returned file, and that is the default for the
// content `types` alone ("video/mp4", "inode/directory"). The system's types stay known, the
// machine's own programs are not found. GIO reads the desktop's programs once, so this is made
// at the first call, before GTK or GIO is used; later calls return the same file.
inline const std::filesystem::path& own_opener(const std::vector<std::string>& types) {
    static const std::filesystem::path log = [&] {
        namespace fs = std::filesystem;
        const fs::path data = own_desktop_data();
        const fs::path dir = scratch_dir("desktop-programs");
        for (const char* sub : {"dirs", "config", "config-dirs"})
            fs::create_directories(dir / sub);
        fs::create_directories(data / "applications");
        fs::create_symlink("/usr/share/mime", dir / "dirs" / "mime");
        const fs::path opened = dir / "opened";
        const fs::path script = dir / "opener";
        // It warns on its standard error first, as file managers and their helpers do.
        std::ofstream(script)
            << "#!/bin/sh\necho 'opener-WARNING: not our own' >&2\nprintf '%s\\n' \"$1\" >> '"
            << opened.string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        std::string mime;
        std::string defaults = "[Default Applications]\n";
        for (const auto& type : types) {
            mime += type + ";";
            defaults += type + "=vexlo-test-opener.desktop\n";
        }
        std::ofstream(data / "applications" / "vexlo-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Opener\nNoDisplay=true\nExec=\""
            << script.string() << "\" %f\nMimeType=" << mime << "\n";
        std::ofstream(dir / "config" / "mimeapps.list") << defaults;
        ::setenv("XDG_DATA_DIRS", (dir / "dirs").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir / "config-dirs").c_str(), 1);
        return opened;
    }();
    return log;
}

} // namespace vexlo::test
