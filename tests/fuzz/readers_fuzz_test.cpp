// The readers of files a user or another program may have written: settings.json, transcripts
// (SubRip) and the UTF-8 checks under them, fed seeded random and mutated inputs.
#include <cmath>
#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <iostream>

#include "app/core/settings.hpp"
#include "base/utf8.hpp"
#include "generator.hpp"
#include "review/text.hpp"
#include "review/transcript.hpp"

using namespace vexlo;
using test::fuzz::Generator;
using test::fuzz::shown;

namespace {

// The same tests run once more in a build with the sanitizers on, under a name of their own.
// The checks slow the readers about tenfold, so that run takes the first sixth of the inputs.
#ifdef VEXLO_SANITIZED
#define FUZZ_READERS FuzzReadersSanitized
#else
#define FUZZ_READERS FuzzReaders
#endif

constexpr std::uint64_t kSeed = 0x5e771e5;

// Settings that differ from the defaults in every kind of value, written as the program writes them.
std::string changed_settings(Generator& gen) {
    auto settings = app::settings_default();
    auto values = app::settings_json(settings);
    for (auto& [key, value] : values.items()) {
        if (gen.chance(30))
            (void)app::set_setting(settings, key, gen.json(2));
    }
    return app::serialize_settings(settings);
}

// One field of a time stamp: a number of any size or sign, now and then a text.
std::string field(Generator& gen) {
    return gen.chance(80) ? gen.number().dump() : gen.text();
}

} // namespace

// Whatever settings.json holds, the read gives settings that write and read back equal, or one
// sentence.
TEST(FUZZ_READERS, SettingsFile) {
    Generator gen(kSeed);
    const std::string defaults = app::serialize_settings(app::settings_default());
    const auto default_json = nlohmann::json::parse(defaults);
    int read = 0, refused = 0;
    for (int i = 0; i < 6000 / vexlo::test::fuzz::kRuns; ++i) {
        std::string text;
        switch (i % 4) {
        case 0:
            text = gen.mutate(gen.chance(50) ? defaults : changed_settings(gen));
            break;
        case 1:
            text = test::fuzz::dump(gen.mutate(default_json));
            break;
        case 2:
            text = test::fuzz::dump(gen.json());
            break;
        default:
            text = gen.mutate(test::fuzz::dump(gen.mutate(default_json)));
            break;
        }
        auto settings = app::deserialize_settings(text);
        if (!settings) {
            ++refused;
            ASSERT_TRUE(test::fuzz::is_sentence(settings.error()))
                << settings.error() << "\ninput: " << shown(text);
            continue;
        }
        ++read;
        const std::string written = app::serialize_settings(*settings);
        auto again = app::deserialize_settings(written);
        ASSERT_TRUE(again) << again.error() << "\ninput: " << shown(text);
        ASSERT_EQ(app::serialize_settings(*again), written) << "input: " << shown(text);
    }
    std::cout << "settings reader: " << read + refused << " inputs, " << read << " read, " << refused
              << " refused\n";
}

// A transcript read from any text has finite times, and writing what was read and reading it
// again gives the same file.
TEST(FUZZ_READERS, SubRipTranscript) {
    Generator gen(kSeed + 1);
    int inputs = 0, cues = 0;
    for (int i = 0; i < 6000 / vexlo::test::fuzz::kRuns; ++i) {
        std::vector<review::Line> lines;
        for (std::size_t n = gen.below(5); n > 0; --n) {
            const double start =
                gen.chance(80) ? static_cast<double>(gen.below(400000)) / 100 : gen.number().get<double>();
            lines.push_back({start, start + static_cast<double>(gen.below(900)) / 100, gen.text()});
        }
        std::string text = review::srt_text(lines);
        if (i % 3 != 2)
            text = gen.mutate(text);
        else // a cue whose time fields are random numbers or texts
            text = gen.mutate(fmt::format("{}\n{}:{}:{},{} --> {}\n{}", gen.text(), field(gen), field(gen),
                                          field(gen), field(gen),
                                          gen.chance(50) ? "00:00:01,000" : gen.text(), gen.text()));
        ++inputs;
        const auto read = review::parse_srt(text);
        cues += static_cast<int>(read.size());
        for (const auto& line : read)
            ASSERT_TRUE(std::isfinite(line.start) && std::isfinite(line.end))
                << line.start << " --> " << line.end << "\ninput: " << shown(text);
        const std::string written = review::srt_text(read);
        ASSERT_EQ(review::srt_text(review::parse_srt(written)), written) << "input: " << shown(text);
    }
    std::cout << "transcript reader: " << inputs << " inputs, " << cues << " cues read\n";
}

// The UTF-8 check agrees with GLib's on any bytes (NUL is valid UTF-8 but ends GLib's check), and
// the lossy copy and the trims always give valid UTF-8 back.
TEST(FUZZ_READERS, Utf8Text) {
    Generator gen(kSeed + 2);
    int inputs = 0;
    for (int i = 0; i < 20000 / vexlo::test::fuzz::kRuns; ++i) {
        const std::string text = i % 2 ? gen.bytes(24) : gen.mutate(gen.text());
        ++inputs;
        std::string no_nul = text;
        std::replace(no_nul.begin(), no_nul.end(), '\0', 'a');
        const bool valid = is_utf8(text);
        ASSERT_EQ(valid, g_utf8_validate(no_nul.data(), static_cast<gssize>(no_nul.size()), nullptr) == TRUE)
            << shown(text);
        const std::string lossy = utf8_lossy(text);
        ASSERT_TRUE(is_utf8(lossy)) << shown(text);
        if (valid) {
            ASSERT_EQ(lossy, text);
            for (auto trimmed : {review::trim(text), review::trim_start(text), review::trim_end(text)})
                ASSERT_TRUE(is_utf8(trimmed)) << shown(text);
        }
    }
    std::cout << "UTF-8 reader: " << inputs << " inputs\n";
}
