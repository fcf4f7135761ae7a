#pragma once
// The release manifest the update endpoint serves, the versions in it, and which of its
// packages fits this computer.
//
//     auto manifest = read_manifest(body);                       // a JSON reader's message on failure
//     if (!is_newer(manifest->version, running)) ...             // no update
//     auto entry = pick_package(*manifest, platform_keys(kind)); // "linux-x86_64-<kind>", "linux-x86_64"
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vexlo::platform::update {

struct PackageEntry {
    std::string url;
    std::string signature; // Base64 of a minisign signature file
};

struct Manifest {
    std::string version;
    std::map<std::string, PackageEntry> platforms; // empty when the manifest names one `package`
    std::optional<PackageEntry> package;           // the top-level url and signature
};

[[nodiscard]] Result<Manifest> read_manifest(const std::string& body);

// Semantic versions: MAJOR.MINOR.PATCH, an optional "-pre.release" and "+build".
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};
std::optional<Version> parse_version(const std::string& text);
std::strong_ordering compare(const Version& a, const Version& b);
// Whether `offered` is a greater version than `running`; false when either doesn't parse.
bool is_newer(const std::string& offered, const std::string& running);

// The platform keys in the order they are looked up: with a known package kind
// "linux-<arch>-<kind>" first, then "linux-<arch>".
std::vector<std::string> platform_keys(const std::string& arch, const std::optional<std::string>& kind);
[[nodiscard]] Result<PackageEntry> pick_package(const Manifest& manifest,
                                                const std::vector<std::string>& keys);

// The endpoint address with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}", plain or percent-encoded, filled in.
std::string fill_endpoint(std::string url, const std::string& version, const std::string& arch,
                          const std::optional<std::string>& kind);

// The trusted comment's "version:" part must name `announced`; a comment without one is
// refused too, so an older signed package can't be passed off as a newer release.
[[nodiscard]] Result<void> check_signed_version(const std::string& trusted_comment,
                                                const std::string& announced);

} // namespace vexlo::platform::update
