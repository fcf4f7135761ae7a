/*
 * Turns the update server's JSON into a manifest, orders semantic versions, and picks the package
 * for this machine. read_manifest accepts either a `platforms` map or a single package at the top
 * level, and pick_package later searches whichever was filled. Version parsing is the shared base:
 * the manifest reader, is_newer and check_signed_version all rely on it. The functions keep no
 * state and do no network access, and the signature is carried along as text without being
 * verified.
 */
#include "platform/update/manifest.hpp"

#include <charconv>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace vexlo::platform::update {

namespace {

using nlohmann::json;

// Gives one part more than there are separators, empty ones included: "1..2" gives "1", "" and
// "2", and empty text gives one empty part. Callers count on this to refuse missing pieces.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(at, start);
        // With no further separator, `end` is npos and the count is huge; substr clamps it to the
        // rest of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Accepts the whole text or nothing: "0" and "10" pass, while "", "01", "1a", "-1" and anything
// past 64 bits give none.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return value;
}

Result<std::string> text_field(const json& object, const char* key) {
    // Looked up first because operator[] on a const object requires the key to exist.
    if (!object.contains(key))
        return fail(fmt::format("the `{}` field was not set on the updater response", key));
    if (!object[key].is_string())
        return fail(fmt::format("invalid type for `{}`: expected a string", key));
    return object[key].get<std::string>();
}

// Both fields are required; when both are missing, the error names `url`.
Result<PackageEntry> entry_of(const json& object) {
    auto url = text_field(object, "url");
    if (!url)
        return fail(url.error());
    auto signature = text_field(object, "signature");
    if (!signature)
        return fail(signature.error());
    return PackageEntry{*url, *signature};
}

// The deepest a manifest goes is an entry of `platforms`; other keys are ignored, but may nest a
// little for a later format.
constexpr int kManifestDepth = 16;

// "YYYY-MM-DD", "T" or a blank, "hh:mm:ss", optional fraction digits, then "Z" or "+hh:mm".
bool is_date_time(std::string_view text) {
    // Reads exactly `count` digits, or gives -1 if the text is too short or holds something else.
    // The range tests below therefore also catch malformed fields.
    auto digits = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size())
            return -1;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // Past the end this is false, so callers needn't check the length first.
    auto is = [&](std::size_t at, std::string_view any) {
        return at < text.size() && any.find(text[at]) != std::string_view::npos;
    };
    // The offsets follow from the fixed layout: the month starts at 5, the day at 8, and the time
    // at 11, right after the separator at 10.
    const int month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
              second = digits(17, 2);
    // Second 60 is allowed for leap seconds; the day is only checked against 31, whatever the
    // month.
    if (digits(0, 4) < 0 || !is(4, "-") || !is(7, "-") || !is(10, "Tt ") || !is(13, ":") || !is(16, ":") ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    // The first 19 characters are checked; what follows is the fraction or the zone.
    std::size_t at = 19;
    if (is(at, ".")) {
        const std::size_t first = ++at;
        while (is(at, "0123456789"))
            ++at;
        // A dot needs at least one digit after it.
        if (at == first)
            return false;
    }
    if (is(at, "Zz"))
        return at + 1 == text.size();
    // The offset takes six characters, so "+02:00" directly after the seconds must end the text at
    // 25.
    return is(at, "+-") && digits(at + 1, 2) >= 0 && is(at + 3, ":") && digits(at + 4, 2) >= 0 &&
           at + 6 == text.size();
}

} // namespace

Result<Manifest> read_manifest(const std::string& body) {
    // Nothing taken from the body is ever put into a message: it may be huge or nested past
    // what printing it can take.
    auto read = read_json(body, kManifestDepth);
    if (!read)
        return fail(fmt::format("the release JSON can't be read: {}", read.error()));
    const json& doc = *read;
    if (!doc.is_object())
        return fail("invalid type: expected a release JSON object");
    Manifest manifest;
    // "name" may stand for "version".
    const char* version_key = doc.contains("version") ? "version" : "name";
    if (!doc.contains(version_key))
        return fail("missing field `version`");
    if (!doc[version_key].is_string() || !parse_version(doc[version_key].get<std::string>()))
        return fail("invalid value for `version`: it is not a semantic version");
    manifest.version = doc[version_key].get<std::string>();
    // Optional and only validated: the value isn't stored, but a bad one rejects the whole
    // manifest.
    if (doc.contains("pub_date")) {
        if (!doc["pub_date"].is_string() || !is_date_time(doc["pub_date"].get<std::string>()))
            return fail("invalid value for `pub_date`: it is not an RFC 3339 date and time");
    }
    // When present, the map decides: a `url` at the top level is then ignored, and one malformed
    // entry fails the manifest even if it is for another platform.
    if (doc.contains("platforms")) {
        if (!doc["platforms"].is_object())
            return fail("invalid type for `platforms`: expected an object");
        for (const auto& [key, value] : doc["platforms"].items()) {
            if (!value.is_object())
                return fail("invalid type for an entry of `platforms`: expected an object");
            auto entry = entry_of(value);
            if (!entry)
                return fail(entry.error());
            manifest.platforms[key] = *entry;
        }
        return manifest;
    }
    // Without the map, the document itself is read as the entry.
    auto entry = entry_of(doc);
    if (!entry)
        return fail(entry.error());
    manifest.package = *entry;
    return manifest;
}

// "1.2.3-beta.4+x" gives 1, 2, 3 and the pre-release parts "beta" and "4". The build part is cut
// off first because it may contain a dash: "1.2.3+a-b" has no pre-release.
std::optional<Version> parse_version(const std::string& text) {
    std::string core = text.substr(0, text.find('+'));
    Version v;
    if (const auto dash = core.find('-'); dash != std::string::npos) {
        // Taken before the resize removes it. Only the first dash separates, so later ones stay
        // inside a part.
        v.pre = split(core.substr(dash + 1), '.');
        core.resize(dash);
        for (const auto& part : v.pre)
            if (part.empty() ||
                part.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                    std::string::npos)
                return std::nullopt;
    }
    const auto parts = split(core, '.');
    // Exactly three numbers: "1.2" and "v1.2.3" are both refused.
    if (parts.size() != 3)
        return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
        return c;
    // A pre-release comes before its release.
    if (a.pre.empty() || b.pre.empty())
        return a.pre.empty() <=> b.pre.empty();
    // The first differing part decides. For "beta.2" and "beta.10" the words tie and 2 < 10 as
    // numbers, where a text comparison would put "10" first.
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        auto na = number(a.pre[i]), nb = number(b.pre[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb)
            c = *na <=> *nb;
        else if (na || nb)
            c = nb.has_value() <=> na.has_value(); // numbers before words
        else
            c = a.pre[i] <=> b.pre[i];
        if (c != 0)
            return c;
    }
    // With all shared parts equal, the longer list is the later version: "alpha" comes before
    // "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

// False when either text isn't a version, and for equal versions, so neither case leads to an
// offer.
bool is_newer(const std::string& offered, const std::string& running) {
    auto a = parse_version(offered), b = parse_version(running);
    return a && b && compare(*a, *b) > 0;
}

// Ordered from specific to general, since pick_package takes the first hit: "x86_64" with "deb"
// gives "linux-x86_64-deb", then "linux-x86_64".
std::vector<std::string> platform_keys(const std::string& arch, const std::optional<std::string>& kind) {
    std::vector<std::string> keys;
    if (kind)
        keys.push_back(fmt::format("linux-{}-{}", arch, *kind));
    keys.push_back(fmt::format("linux-{}", arch));
    return keys;
}

Result<PackageEntry> pick_package(const Manifest& manifest, const std::vector<std::string>& keys) {
    // A manifest with a single package names no platform, so the keys aren't consulted.
    if (manifest.package)
        return *manifest.package;
    for (const auto& key : keys)
        if (auto it = manifest.platforms.find(key); it != manifest.platforms.end())
            return it->second;
    if (keys.size() == 1)
        return fail(
            fmt::format("the platform `{}` was not found in the response `platforms` object", keys[0]));
    std::string listed;
    // dump() puts each key in quotes and escapes it for the message.
    for (const auto& key : keys)
        listed += (listed.empty() ? "" : ", ") + json(key).dump();
    return fail(fmt::format(
        "None of the fallback platforms `[{}]` were found in the response `platforms` object", listed));
}

std::string fill_endpoint(std::string url, const std::string& version, const std::string& arch,
                          const std::optional<std::string>& kind) {
    const std::pair<std::string, std::string> fills[] = {{"current_version", version},
                                                         {"target", "linux"},
                                                         {"arch", arch},
                                                         {"bundle_type", kind.value_or("unknown")}};
    // Each placeholder is replaced both as written and with its braces percent-encoded. The search
    // resumes behind the inserted value, so a value that contains its own placeholder can't loop
    // forever.
    for (const auto& [name, value] : fills)
        for (const auto& form : {"{{" + name + "}}", "%7B%7B" + name + "%7D%7D"})
            for (auto at = url.find(form); at != std::string::npos; at = url.find(form, at + value.size()))
                url.replace(at, form.size(), value);
    return url;
}

// Compares the version named in the signature's comment with the one the manifest announced. The
// first tab-separated field starting with "version:" decides; later ones aren't read.
Result<void> check_signed_version(const std::string& trusted_comment, const std::string& announced) {
    for (auto part : split(trusted_comment, '\t')) {
        if (!part.starts_with("version:"))
            continue;
        std::string signed_for = part.substr(8);
        // For a blank value the search gives npos and the text is emptied; the next line then
        // erases from 0, which is harmless.
        signed_for.erase(0, signed_for.find_first_not_of(' '));
        signed_for.erase(signed_for.find_last_not_of(' ') + 1);
        auto a = parse_version(signed_for), b = parse_version(announced);
        // Compared as versions when both parse, so a differing build part is no mismatch:
        // "1.2.0+a" matches "1.2.0". Otherwise the texts must be identical.
        const bool same = a && b ? compare(*a, *b) == 0 : signed_for == announced;
        if (same)
            return {};
        return fail(
            fmt::format("The update was signed for version {} but the update endpoint announced version {}. "
                        "The endpoint response may have been tampered with to force installing a different "
                        "release.",
                        signed_for, announced));
    }
    // A comment without the field is refused rather than let through.
    return fail("The update's signature doesn't say which version it was made for.");
}

} // namespace vexlo::platform::update
