#pragma once
// Where the program keeps its files (see DESIGN: folders and files).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo {

// The program's data folder (log.txt, gpu-tests.txt, clips/, snips/, models/):
// $LOCALAPPDATA/Vexlo, else $XDG_DATA_HOME/Vexlo, else ~/.local/share/Vexlo.
// None when no base folder is known. Never a shared temporary folder. Does not create it.
// A folder found there must be this user's own and not a link: when others may enter it, its
// mode is made 0700; a link, another user's folder or anything else is refused (see
// refused_data_dirs) and the next place in that order is tried.
std::optional<std::filesystem::path> data_dir();

// One sentence for each data folder data_dir() refused in this run, for the log.
std::vector<std::string> refused_data_dirs();

// data_dir(), created with mode 0700 (missing parents too). Fails when there is no data
// folder or it cannot be created.
[[nodiscard]] Result<std::filesystem::path> ensure_data_dir();

// Creates `dir` and its missing parents; the last level gets mode 0700.
[[nodiscard]] Result<void> make_private_dir(const std::filesystem::path& dir);

// The user's configuration base: $XDG_CONFIG_HOME, else ~/.config. None without a home.
std::optional<std::filesystem::path> config_home();

// Folder for the single-instance socket and lock and the tray pictures: $XDG_RUNTIME_DIR when
// it is this user's and mode 0700, else a 0700 folder "run" in the data folder. Created when
// missing.
[[nodiscard]] Result<std::filesystem::path> runtime_dir();

// Reads an environment variable; empty values count as unset.
std::optional<std::string> env(const char* name);

} // namespace vexlo
