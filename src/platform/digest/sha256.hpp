#pragma once
// File digests, read in pieces so a model of hundreds of megabytes costs little memory. Any
// thread; blocks while it reads.
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"

namespace vexlo::platform::digest {

// The SHA-256 of a file as 64 lower-case hexadecimal characters; none when it can't be read.
std::optional<std::string> file_sha256(const std::filesystem::path& file);
// The same, of a file already open, read from its start.
std::optional<std::string> file_sha256(const RegularFile& file);

} // namespace vexlo::platform::digest
