/*
 * Checks how adapters are keyed, how one is picked for encoding, and how the self-test keeps its
 * results between runs. Keys and choices are tested on lists built in place, and the self-test
 * gets a fake probe, so those parts need no hardware; two tests at the end of the chain ask the
 * real machine. The results file ties it together: a line is a verdict and an adapter key, and a
 * key that already has a line isn't probed again.
 */
#include <future>
#include <gtest/gtest.h>

#include "base/thread.hpp"
#include "engine/gpu.hpp"
#include "media_check.hpp"

namespace vexlo::engine {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

TEST(Adapters, KeysNameTheDriverAndEveryAdapter) {
    auto infos = adapter_infos({{"Card", 0, 5}, {"Card", 1, 5}, {"Another", 3, 7}});
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].key, "Card|5|Another + Card + Card");
    EXPECT_EQ(infos[1].key, infos[0].key); // identical cards share one key
    EXPECT_EQ(infos[2].key, "Another|7|Another + Card + Card");
    // The adapter's own index is kept, not its position in the list, which is 2 here.
    EXPECT_EQ(infos[2].index, 3u);
    // A changed driver number changes the key, so a result stored under the old one no longer
    // matches.
    EXPECT_NE(adapter_infos({{"Card", 0, 6}})[0].key, adapter_infos({{"Card", 0, 5}})[0].key);
}

TEST(Adapters, ChoiceOrder) {
    std::vector<GpuAdapter> list = {{"A", 0, true}, {"B", 1, true}, {"C", 2, false}};
    struct Case {
        const char* name;
        std::vector<GpuAdapter> adapters;
        // Adapter indices, not names: {1} rules out B although the list marks it as working.
        std::vector<std::uint32_t> failed;
        std::optional<std::string> preferred;
        GpuChoice expected;
    } cases[] = {
        {"first working", list, {}, std::nullopt, {"A", 0, true}},
        {"preferred", list, {}, "B", {"B", 1, true}},
        {"preferred failed this run", list, {1}, "B", {"A", 0, true}},
        {"preferred untested or bad", list, {}, "C", {"A", 0, true}},
        {"unknown preferred", list, {}, "Z", {"A", 0, true}},
        {"none working: software on the first", list, {0, 1}, std::nullopt, {"A", 0, false}},
        {"no adapters", {}, {}, "A", {"default GPU", 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_gpu(c.adapters, c.failed, c.preferred), c.expected);
    }
}

class SelfTest : public ::testing::Test {
  protected:
    fs::path data() const { return m_folder.data(); }
    // A folder per test: ctest runs them side by side.
    test::ScopedDataFolder m_folder{std::string("gpu-") +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(SelfTest, RemembersPassesAndFailuresButNotTimeouts) {
    // The fixture only makes the base folder, and write_file creates no parent folders.
    fs::create_directories(data());
    auto tests = data() / "gpu-tests.txt";
    // Mixed line ends, a line of unknown form and no final line break: the rewrite has to keep the
    // unknown line and start a new line before appending.
    write_file(tests, "ok|A|1|x\r\nbad|B|1|x\r\nsomething else\r\nbad|G|1|x");

    std::vector<AdapterInfo> adapters = {
        {"A", 0, "A|1|x"}, // passed in an earlier run
        {"B", 1, "B|1|x"}, // failed in an earlier run
        {"C", 2, "C|1|x"}, // new: passes
        {"D", 3, "D|1|x"}, // new: fails
        {"E", 4, "E|1|x"}, // new: doesn't answer in time
        {"C", 5, "C|1|x"}, // identical to C: one test covers both
        {"G", 6, "G|2|x"}, // driver updated since its failure: tested again, passes
    };
    // The probe for index 4 outlives run_self_test and uses these locals by reference, so it has
    // to be released and reaped before the test returns.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::vector<std::uint32_t> probed;
    std::vector<fs::path> probe_files;
    std::mutex lock;
    auto probe = [&](std::uint32_t index, const fs::path& file) {
        {
            std::scoped_lock hold(lock);
            probed.push_back(index);
            probe_files.push_back(file);
        }
        EXPECT_TRUE(fs::exists(file)); // reserved before the probe runs
        if (index == 4)
            released.wait();
        // Only index 3 reports failure. Index 4 returns true too, but long after the 300 ms are
        // over, so it counts as not working and gets no line.
        return index != 3;
    };
    auto list = run_self_test(adapters, tests, probe, std::chrono::milliseconds(300));

    std::vector<GpuAdapter> expected = {{"A", 0, true},  {"B", 1, false}, {"C", 2, true}, {"D", 3, false},
                                        {"E", 4, false}, {"C", 5, true},  {"G", 6, true}};
    EXPECT_EQ(list, expected);
    // 0 and 1 are answered by the file, and 5 shares its key with 2.
    EXPECT_EQ(probed, (std::vector<std::uint32_t>{2, 3, 4, 6}));
    // Line feeds only; the timed-out adapter is left to be tested at the next start.
    EXPECT_EQ(read_file(tests),
              "ok|A|1|x\nbad|B|1|x\nsomething else\nbad|G|1|x\nok|C|1|x\nbad|D|1|x\nok|G|2|x");

    release.set_value();
    // Waits up to 6000 * 10 ms = 60 s for the late probe's thread; its file can only be checked as
    // deleted after that.
    for (int i = 0; i < 6000 && reap_parked_threads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(probe_files.size(), 4u);
    for (const auto& file : probe_files) {
        EXPECT_EQ(file.parent_path(), data()); // never a shared temporary folder
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_NE(probe_files[0], probe_files[1]);
}

TEST_F(SelfTest, RealProbeWithoutARenderNodeFails) {
    auto file = test::scratch_dir("gpu-probe") / "probe.mp4";
    // Render nodes are numbered from 128, so index 99 means 128 + 99 = 227.
    EXPECT_FALSE(probe_encoder(99, file)); // renderD227 doesn't exist
}

TEST_F(SelfTest, ThisMachineWithoutAdaptersUsesTheSoftwareEncoder) {
    if (!list_adapters().empty())
        GTEST_SKIP() << "this machine has a VAAPI render node";
    EXPECT_EQ(current_gpu(), std::nullopt); // not built until someone asks for a choice
    // A preference that matches nothing must not change the fallback.
    set_preferred_gpu("Some card");
    EXPECT_EQ(choose_encoder_gpu(), (GpuChoice{"default GPU", 0, false}));
    EXPECT_EQ(current_gpu(), (GpuChoice{"default GPU", 0, false}));
    EXPECT_EQ(built_adapter_list(), std::vector<GpuAdapter>{});
    EXPECT_EQ(read_file(data() / "gpu-tests.txt"), "");
}

TEST_F(SelfTest, MarkingBadRewritesOnlyThatAdaptersOkLines) {
    fs::create_directories(data());
    auto tests = data() / "gpu-tests.txt";
    write_file(tests, "ok|K|1|x\nok|L|1|x\nbad|K|1|x\r\njunk\nok|K|1|x");
    mark_adapter_bad(tests, "K|1|x");
    // Both ok lines of K turn bad, L and the junk line stay, and the carriage return goes.
    EXPECT_EQ(read_file(tests), "bad|K|1|x\nok|L|1|x\nbad|K|1|x\njunk\nbad|K|1|x");

    auto missing = data() / "missing.txt";
    mark_adapter_bad(missing, "K|1|x");
    // Checked apart from the content, since read_file also gives "" for a file that doesn't exist.
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(read_file(missing), "");
}

} // namespace
} // namespace vexlo::engine
