#pragma once
// The update package: a .tar.gz of the program's folder, read from memory with libarchive.
// Every entry is checked before anything is written: a path that is absolute or climbs out
// with "..", a link whose target (followed through the package's own links) leaves the folder,
// and anything but files, folders and links are refused.
//
//     if (auto ok = check_package(bytes); !ok) ...    // nothing written
//     auto done = unpack_package(bytes, fresh_dir);    // fresh_dir exists and is empty
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vexlo::platform::update {

// Unpacking stops past this many bytes of files, so a small package can't fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;

[[nodiscard]] Result<void> check_package(std::string_view package);
// Checks, then writes the entries into `dir`. File modes keep their permission bits only.
[[nodiscard]] Result<void> unpack_package(std::string_view package, const std::filesystem::path& dir);

} // namespace vexlo::platform::update
