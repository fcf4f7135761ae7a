/*
 * Writes or removes the desktop entry that starts the program with the session.
 * set_start_with_windows finds the file through autostart_path and builds its Exec line with
 * autostart_exec; each failed step ends it quietly.
 */
#include "app/core/autostart.hpp"

#include <unistd.h>

#include "base/files.hpp"
#include "base/identity.hpp"
#include "base/paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

std::optional<fs::path> autostart_path() {
    auto config = config_home();
    if (!config)
        return std::nullopt;
    return *config / "autostart" / (std::string(kIdentifier) + ".desktop");
}

std::string autostart_exec(const std::string& program) {
    // Inside the quotes ", `, $ and \ take a backslash; then the value itself escapes each
    // backslash once more, and a field code sign % is doubled.
    std::string quoted;
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    // The second pass works on the result of the first: /opt/a$b becomes /opt/a\$b, then
    // /opt/a\\$b. A backslash in the path itself ends up as four.
    std::string value = "\"";
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value + "\" --tray";
}

void set_start_with_windows(bool on) {
    auto path = autostart_path();
    if (!path)
        return;
    std::error_code ec;
    if (!on) {
        // With an error code given, a failed removal doesn't throw.
        fs::remove(*path, ec);
        return;
    }
    // The kernel's link to the running executable, so the entry follows the program's present
    // place, not the name it was started by.
    auto program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty())
        return;
    fs::create_directories(path->parent_path(), ec);
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=" +
                        std::string(kProductName) +
                        "\n"
                        "Exec=" +
                        autostart_exec(program.string()) +
                        "\n"
                        "Terminal=false\n"
                        "X-GNOME-Autostart-enabled=true\n";
    (void)write_file_atomic(*path, entry);
}

} // namespace vexlo::app
