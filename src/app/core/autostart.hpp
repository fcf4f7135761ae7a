#pragma once
// Starting with the desktop session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop whose Exec runs this program with --tray.
#include <filesystem>
#include <optional>
#include <string>

namespace vexlo::app {

// on: writes the entry with the path of the program running now; off: removes it.
// Failures are ignored; without a known program path nothing is written. The program calls it
// through App::autostart_file, with the state lock released.
void set_start_with_windows(bool on);

std::optional<std::filesystem::path> autostart_path();

// The Exec value for `program`: quoted and escaped as desktop entries require, then " --tray".
std::string autostart_exec(const std::string& program);

} // namespace vexlo::app
