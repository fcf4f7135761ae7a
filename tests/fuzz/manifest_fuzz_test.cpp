// The release manifest as any update endpoint could answer it, read before any signature is
// checked: mutated manifests, random JSON, wrong types, NUL bytes, bodies up to the size cap and
// nesting far past what printing or copying a value can take.
#include <gtest/gtest.h>
#include <iostream>

#include "generator.hpp"
#include "platform/update/manifest.hpp"

using namespace vexlo::platform::update;
using nlohmann::json;
using vexlo::test::fuzz::Generator;
using vexlo::test::fuzz::shown;

namespace {

#ifdef VEXLO_SANITIZED
#define FUZZ_MANIFEST FuzzManifestSanitized
#else
#define FUZZ_MANIFEST FuzzManifest
#endif

// The updater reads at most this much of a manifest.
constexpr std::size_t kCapBytes = 1 << 20;

const json kSeeds[] = {
    {{"version", "0.3.0"},
     {"notes", "fixes"},
     {"pub_date", "2026-12-01T10:00:00Z"},
     {"platforms",
      {{"linux-x86_64", {{"url", "https://h/p.tar.gz"}, {"signature", "c2ln"}}},
       {"linux-x86_64-tar", {{"url", "https://h/t.tar.gz"}, {"signature", "c2ln"}}}}}},
    {{"name", "1.0.0-rc.1+b7"}, {"url", "https://h/p.tar.gz"}, {"signature", "c2ln"}},
};

// `inner` nested `levels` deep in arrays or objects, written out as text: a value that deep can't
// even be built as a JSON value to dump.
std::string nested(Generator& gen, std::size_t levels, const std::string& inner) {
    const bool arrays = gen.chance(50);
    std::string out;
    out.reserve(levels * 6 + inner.size());
    for (std::size_t i = 0; i < levels; ++i)
        out += arrays ? "[" : "{\"k\":";
    out += inner;
    for (std::size_t i = 0; i < levels; ++i)
        out += arrays ? ']' : '}';
    return out;
}

// A manifest with one of its values, or an extra key, nested up to 100,000 deep.
std::string deep(Generator& gen) {
    const std::size_t levels = gen.chance(50) ? 100'000 : 1 + gen.below(300);
    const std::string value = nested(gen, levels, gen.chance(50) ? "\"0.3.0\"" : "1");
    switch (gen.below(4)) {
    case 0:
        return "{\"version\":" + value + ",\"url\":\"u\",\"signature\":\"s\"}";
    case 1:
        return "{\"version\":\"0.3.0\",\"pub_date\":" + value + ",\"url\":\"u\",\"signature\":\"s\"}";
    case 2:
        return "{\"version\":\"0.3.0\",\"platforms\":{\"linux-x86_64\":" + value + "}}";
    default:
        return "{\"version\":\"0.3.0\",\"notes\":" + value + ",\"url\":\"u\",\"signature\":\"s\"}";
    }
}

std::string input(Generator& gen, int i) {
    const json& seed = kSeeds[gen.below(std::size(kSeeds))];
    switch (i % 6) {
    case 0:
        return vexlo::test::fuzz::dump(gen.mutate(seed));
    case 1:
        return gen.mutate(seed.dump());
    case 2:
        return vexlo::test::fuzz::dump(gen.json());
    case 3:
        return deep(gen);
    case 4: { // a NUL byte, with a whole manifest behind it
        std::string text = seed.dump();
        text.insert(gen.below(text.size() + 1), std::string(1, '\0') + seed.dump());
        return text;
    }
    default: { // as long as the cap allows, padded with white space or a long text
        std::string text = seed.dump();
        const std::size_t room = kCapBytes - text.size() - 16;
        if (gen.chance(50))
            text.insert(text.size() - 1, ",\"notes\":\"" + std::string(room, 'x') + "\"");
        else
            text.insert(1, std::string(room, ' '));
        return text;
    }
    }
}

} // namespace

// Whatever the endpoint sends, the read gives a manifest whose version is a semantic version and
// whose entries hold texts, or one line that quotes nothing of what was sent.
TEST(FUZZ_MANIFEST, ReleaseManifest) {
    Generator gen(0x0bda7e);
    const auto keys = platform_keys("x86_64", "tar");
    int read = 0, refused = 0;
    for (int i = 0; i < 3000 / vexlo::test::fuzz::kRuns; ++i) {
        const std::string text = input(gen, i);
        auto manifest = read_manifest(text);
        if (!manifest) {
            ++refused;
            const std::string& error = manifest.error();
            ASSERT_TRUE(!error.empty() && error.size() < 200 && error.find('\n') == std::string::npos &&
                        error.find("[json.exception") == std::string::npos)
                << shown(error) << "\ninput: " << shown(text);
            continue;
        }
        ++read;
        ASSERT_TRUE(parse_version(manifest->version)) << "input: " << shown(text);
        (void)is_newer(manifest->version, "0.2.11");
        if (pick_package(*manifest, keys)) {
            ASSERT_TRUE(manifest->package || manifest->platforms.contains(keys[0]) ||
                        manifest->platforms.contains(keys[1]));
        }
    }
    std::cout << "manifest reader: " << read + refused << " inputs, " << read << " read, " << refused
              << " refused\n";
}
