/*
 * Checks where files are saved and under which names, the autostart entry, and how settings.json
 * is written, read and set aside. Each test first builds an Env, which points the process's home
 * and configuration folders at a scratch tree, so the real lookups, reservations and saves run
 * against disposable files. Env has to come before the first lookup, because the paths follow from
 * those variables. The variables belong to the whole process and the tree is named after its pid,
 * so two Envs must not be alive at once.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/core/autostart.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "app/desktop/folder_choice.hpp"
#include "base/files.hpp"

namespace fs = std::filesystem;
using namespace vexlo::app;

namespace {

struct Env {
    fs::path root = fs::temp_directory_path() / ("vexlo-folders-" + std::to_string(::getpid()));
    Env() {
        // A crashed run whose pid has come round again may have left a tree here, and its settings
        // or names would leak into this test.
        fs::remove_all(root);
        fs::create_directories(root / "home" / ".config");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
        ::unsetenv("VEXLO_OUTPUT_DIR");
        ::unsetenv("XDG_VIDEOS_DIR");
        ::unsetenv("XDG_PICTURES_DIR");
    }
    ~Env() {
        ::unsetenv("VEXLO_OUTPUT_DIR");
        fs::remove_all(root);
    }
};

} // namespace

TEST(Folders, Rules) {
    Env env;
    const fs::path home = env.root / "home";
    const fs::path chosen = env.root / "chosen";
    fs::create_directories(chosen);
    // plain sets no folder, picked names one that exists for all three kinds, and gone names one
    // that is never created, so its lookups must fall back.
    Settings plain, picked, gone;
    picked.outputDir = picked.clipOutputDir = picked.snipOutputDir = chosen.string();
    gone.outputDir = gone.clipOutputDir = gone.snipOutputDir = (env.root / "deleted").string();
    // Shows that the clips folder isn't derived from a chosen recordings folder: only the
    // recordings lookup moves.
    Settings only_recordings;
    only_recordings.outputDir = chosen.string();

    struct Case {
        const char* name;
        const Settings* settings;
        // Null means the variable is unset for the row.
        const char* output_env;
        fs::path recordings, clips, snips;
    } cases[] = {
        {"defaults", &plain, nullptr, home / "Videos/Vexlo", home / "Videos/Vexlo/Clips",
         home / "Pictures/Vexlo"},
        {"chosen folders", &picked, nullptr, chosen, chosen, chosen},
        {"deleted folders fall back", &gone, nullptr, home / "Videos/Vexlo", home / "Videos/Vexlo/Clips",
         home / "Pictures/Vexlo"},
        {"clips stay under the default", &only_recordings, nullptr, chosen, home / "Videos/Vexlo/Clips",
         home / "Pictures/Vexlo"},
        {"environment wins", &picked, "/nowhere/out", "/nowhere/out", "/nowhere/out/Clips",
         "/nowhere/out/Snips"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches act, so a row never inherits the variable from the row before it.
        if (c.output_env)
            ::setenv("VEXLO_OUTPUT_DIR", c.output_env, 1);
        else
            ::unsetenv("VEXLO_OUTPUT_DIR");
        EXPECT_EQ(recordings_dir(*c.settings), c.recordings);
        EXPECT_EQ(clips_dir(*c.settings), c.clips);
        EXPECT_EQ(snips_dir(*c.settings), c.snips);
    }
    EXPECT_FALSE(fs::exists("/nowhere")) << "looking a folder up never creates it";

    // The user's own Videos and Pictures folders, from user-dirs.dirs or the environment.
    ::unsetenv("VEXLO_OUTPUT_DIR");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // lookup reads it. $HOME is written literally and resolved by the lookup, giving
    // home/Filme/Vexlo, while the absolute /srv/pics is taken as it stands.
    std::ofstream(home / ".config/user-dirs.dirs")
        << "XDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n";
    EXPECT_EQ(recordings_dir(plain), home / "Filme/Vexlo");
    EXPECT_EQ(snips_dir(plain), fs::path("/srv/pics/Vexlo"));
    ::setenv("XDG_VIDEOS_DIR", (env.root / "v").c_str(), 1);
    // user-dirs.dirs still says Filme here, so this shows that the environment variable comes
    // before the file.
    EXPECT_EQ(recordings_dir(plain), env.root / "v/Vexlo");
    ::unsetenv("XDG_VIDEOS_DIR");
}

TEST(Folders, StampedNamesAreReservedAndNeverShared) {
    Env env;
    EXPECT_TRUE(
        std::regex_match(date_stamp("Clip"), std::regex(R"(Clip \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2})")));

    // Many names taken at once from several threads: all different, all reserved.
    const fs::path folder = env.root / "out" / "nested";
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed and nothing is reallocated under them.
    std::vector<fs::path> names(24);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the joins.
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = unique_file_name(folder, "Snip", i % 2 ? "png" : "jpg"); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<fs::path>(names.begin(), names.end()).size(), names.size());
    for (const auto& n : names)
        EXPECT_TRUE(fs::exists(n)) << n;

    // The first free number counting from 2 is taken again after a file was deleted.
    const fs::path solo = env.root / "solo";
    auto first = unique_file_name(solo, "Recording", "mp4");
    auto second = unique_file_name(solo, "Recording", "mp4");
    auto third = unique_file_name(solo, "Recording", "mp4");
    // " (2)" adds four characters to the stem: "Recording " with its date and time has 29, the
    // numbered one 33. If the clock ticked between the calls, both stems have 29 and there is no
    // number to check.
    if (first.stem().string().size() + 4 == second.stem().string().size()) { // same second
        EXPECT_TRUE(second.string().ends_with(" (2).mp4"));
        fs::remove(second);
        auto again = unique_file_name(solo, "Recording", "mp4");
        // With (2) deleted and (3) perhaps still there, the search must return to the gap instead
        // of going on from the highest number. A new second would give a new stamp, hence the
        // check.
        if (again.stem().string().starts_with(first.stem().string())) { // still the same second
            EXPECT_EQ(again, second);
        }
    }
    EXPECT_NE(first, third);

    // A folder that can't be made gives a sentence, not a name nobody holds.
    std::ofstream(env.root / "plain-file") << "x";
    // The parent is a regular file, so the folder can't be made whatever the user's rights, root
    // included.
    auto refused = reserve_file_name(env.root / "plain-file" / "Snips", "Snip", "png");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Couldn't make a file in ")) << refused.error();
    auto reserved = reserve_file_name(solo, "Snip", "png");
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_TRUE(fs::exists(*reserved));
    EXPECT_NE(*reserved, *reserve_file_name(solo, "Snip", "png"));
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so existence has
// to be checked separately where that matters.
std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A name reserved through its ".part" shows nothing at the name until the whole file is put
// there, and what came to the name meanwhile is never replaced.
TEST(Folders, APartReservedNameShowsItsFileOnlyWhole) {
    Env env;
    const fs::path folder = env.root / "parts";
    auto first = reserve_part_name(folder, "Snip", "png");
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(vexlo::part_path(*first)));
    auto second = reserve_part_name(folder, "Snip", "jpg");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->stem(), second->stem()) << "the .part holds the stem for either kind";

    // True means the contents were put at the name, false that something already stood there;
    // either way the .part is gone afterwards.
    ASSERT_EQ(vexlo::place_reserved(*first, "whole"), true);
    EXPECT_EQ(file_text(*first), "whole");
    EXPECT_FALSE(fs::exists(vexlo::part_path(*first)));

    std::ofstream(*second) << "the user's";
    ASSERT_EQ(vexlo::place_reserved(*second, "ours"), false);
    EXPECT_EQ(file_text(*second), "the user's");
    EXPECT_FALSE(fs::exists(vexlo::part_path(*second)));

    // A file at the name, or a stem the caller passes over, leaves no reservation behind.
    EXPECT_EQ(vexlo::reserve_part(*second), false);
    EXPECT_FALSE(fs::exists(vexlo::part_path(*second)));
    const fs::path fresh = env.root / "fresh";
    int asked = 0;
    // The callback returns true to pass a stem over. It does so for the plain stem and for (2), so
    // the third one asked about, (3), is taken.
    auto third = reserve_part_name(fresh, "Snip", "png", [&](const std::string&) { return ++asked <= 2; });
    ASSERT_TRUE(third) << third.error();
    EXPECT_TRUE(third->string().ends_with(" (3).png")) << *third;
    // The single entry is the .part of (3); the two stems passed over left nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh), fs::directory_iterator()), 1);

    std::ofstream(env.root / "plain-file") << "x";
    EXPECT_FALSE(reserve_part_name(env.root / "plain-file" / "Snips", "Snip", "png"));
}

// Two layers of escaping meet in an Exec line: the quoted argument needs a backslash before a
// quote, dollar, backtick or backslash, and the entry's string value then doubles each backslash.
// So a quote gets two backslashes in front and one backslash becomes four. A percent sign is
// doubled because it would otherwise begin a field code.
TEST(Autostart, ExecLineIsQuotedForDesktopEntries) {
    struct Case {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/vexlo", R"("/usr/bin/vexlo" --tray)"},
        {"/opt/My Apps/vexlo", R"("/opt/My Apps/vexlo" --tray)"},
        {"/opt/a\"b$c`d\\e/vexlo", R"("/opt/a\\"b\\$c\\`d\\\\e/vexlo" --tray)"},
        {"/opt/100%/vexlo", R"("/opt/100%%/vexlo" --tray)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(autostart_exec(c.program), c.exec);
    }

    Env env;
    set_start_with_windows(true);
    auto path = autostart_path();
    ASSERT_TRUE(path && fs::exists(*path));
    std::ifstream in(*path);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // The entry names the running program, which here is the test binary itself, hence the link in
    // /proc.
    EXPECT_NE(text.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\" --tray\n"),
              std::string::npos)
        << text;
    set_start_with_windows(false);
    EXPECT_FALSE(fs::exists(*path));
}

// Settings are copied under the state lock and written once it is released, so two writers'
// copies may reach the disk in either order: the newer copy must be the one left there.
TEST(Folders, AnOlderSettingsCopyNeverOverwritesANewerOne) {
    Env env;
    App app{Settings{}};
    Settings older, newer;
    older.fps = 60;
    newer.clipSeconds = 300;
    // The order of the copy calls decides which is newer, not the order of the writes. The second
    // copy is written first, so the late write of the first must leave the file alone; if it
    // didn't, fps 60 would be read back and clipSeconds 300 lost.
    const SettingsCopy first = app.settings_file.copy(older);
    const SettingsCopy second = app.settings_file.copy(newer);
    app.settings_file.write(second);
    app.settings_file.write(first);
    EXPECT_EQ(load_settings(), newer);
}

// A settings.json that can't be used reads as the defaults without hanging start-up, and is
// kept as settings.json.bad (the newest bad one) so that the next save doesn't wipe it.
TEST(Folders, AnUnusableSettingsFileReadsAsDefaultsAndIsKeptAside) {
    Env env;
    const fs::path file = *settings_path();
    const fs::path bad = file.string() + ".bad";
    // Well-formed JSON with over 2,097,152 bytes of padding, so only its size makes it unusable.
    const std::string big = R"({"fps": 60, "snipStyles": {"pad": ")" + std::string(2 << 20, 'a') + "\"}}";
    // The NUL is added as a char because a literal would end at it. What stands before it is valid
    // JSON, so a reader that stopped at the NUL would accept the file.
    const std::string nul_garbage = std::string(R"({"mic": false, "fps": 60})") + '\0' + "GARBAGE";
    struct Case {
        const char* name;
        // The fifo blocks a reader that waits for a writer, and /dev/zero never ends; these are
        // the rows that could hang.
        std::function<void()> make;
        fs::file_type kept;
        std::string bytes; // of a kept regular file
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, fs::file_type::fifo, {}},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, fs::file_type::symlink, {}},
        {"2 MiB", [&] { std::ofstream(file, std::ios::binary) << big; }, fs::file_type::regular, big},
        {"bad json", [&] { std::ofstream(file, std::ios::binary) << "{\"fps\": 60,\xff"; },
         fs::file_type::regular, "{\"fps\": 60,\xff"},
        {"garbage after a NUL", [&] { std::ofstream(file, std::ios::binary) << nul_garbage; },
         fs::file_type::regular, nul_garbage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file.parent_path());
        // The previous row ended with a saved settings.json, and neither mkfifo nor create_symlink
        // can replace an existing name.
        fs::remove(file);
        std::ofstream(bad) << "an older bad file";
        c.make();
        // Read in a child, so that a read that hangs fails this test instead of blocking it.
        testing::internal::CaptureStderr();
        // The child inherits Env's variables and the captured stderr, so its log reaches the
        // parent. It leaves through _exit to skip the test runner's exit handlers and buffered
        // output.
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(load_settings() == settings_default() ? 0 : 1);
        // -1 doesn't decode as a normal exit, so a status that was never filled in can't pass as
        // success.
        int status = -1;
        for (int waited_ms = 0; waited_ms < 5000 && ::waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Zero means the child is still running after about five seconds. If the loop already
        // reaped it, this call fails with -1 and leaves the status as it was.
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "reading the settings hung";
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not the defaults";
        EXPECT_NE(log.find("settings.json.bad"), std::string::npos) << log;

        // The child's read already moved the bad file aside on disk, so this save must create a
        // fresh settings.json and leave the .bad untouched.
        save_settings(settings_default());
        EXPECT_EQ(load_settings(), settings_default());
        // symlink_status looks at the link itself; status would follow it to the device and report
        // a character file.
        EXPECT_EQ(fs::symlink_status(bad).type(), c.kept);
        if (c.kept == fs::file_type::regular) {
            std::ifstream in(bad, std::ios::binary);
            // Compared inside EXPECT_TRUE so that a mismatch doesn't print two megabytes.
            EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == c.bytes);
        }
        // Must go before the next row writes its older bad file: opening a leftover fifo for
        // writing would block, and a leftover link would send the text to /dev/zero.
        fs::remove(bad);
    }
}

// A chosen folder is kept only when files can be saved there; otherwise the bar says why and
// the setting and settings.json stay as they were. The next file goes to a kept folder.
TEST(Folders, AChosenFolderIsKeptOnlyWhenFilesCanBeSavedThere) {
    Env env;
    const fs::path good = env.root / "Films é", locked = env.root / "locked", file = env.root / "file.txt";
    // A lone E9 or FF byte is not valid UTF-8, unlike the é in the good folder. The second path
    // has its bad byte in a parent, so the whole path has to be checked, not just the last name.
    const fs::path unkeepable = env.root / "Films \xE9", under = env.root / "\xFF" / "Films";
    fs::create_directories(good);
    fs::create_directories(locked);
    fs::create_directories(unkeepable);
    fs::create_directories(under);
    // Without the write bit the folder can still be entered and listed, but no file can be made in
    // it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(file) << "x";
    // The kept row has to stay last: all rows share one App and one settings.json, and each
    // refused row expects that no snips folder is set and no file saved.
    struct Case {
        const char* name;
        fs::path folder;
        std::optional<std::string> error; // none: kept
    } cases[] = {
        {"missing", env.root / "gone", "The folder “gone” isn't there any more."},
        {"a file", file, "“file.txt” isn't a folder."},
        {"not writable", locked, "Vexlo can't save to the folder “locked”. Choose another one."},
        // settings.json would hold another name: U+FFFD in place of the byte.
        {"a name that isn't UTF-8", unkeepable,
         "Vexlo can't keep the name of the folder “Films \uFFFD”. Rename it or choose another one."},
        {"inside a folder whose name isn't UTF-8", under,
         "Vexlo can't keep the name of the folder “" + (env.root / "\uFFFD/Films").string() +
             "”. Rename it or choose another one."},
        {"kept", good, std::nullopt},
    };
    App app{Settings{}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == locked && ::geteuid() == 0)
            continue; // root writes anywhere
        // The lock lasts only for this statement, so it is released before store_chosen_folder
        // changes the same state.
        app.state.lock()->error.reset();
        store_chosen_folder(app, SavedKind::Snips, c.folder);
        auto st = app.state.lock();
        if (c.error) {
            EXPECT_EQ(st->error, c.error);
            EXPECT_FALSE(st->settings.snipOutputDir);
            EXPECT_FALSE(fs::exists(*settings_path())) << "nothing saved";
        } else {
            EXPECT_FALSE(st->error);
            EXPECT_EQ(st->settings.snipOutputDir, good.string());
            EXPECT_EQ(snips_dir(st->settings), good);
            EXPECT_EQ(load_settings().snipOutputDir, good.string());
            EXPECT_FALSE(load_settings().outputDir) << "only the snips folder";
        }
    }
    fs::permissions(locked, fs::perms::owner_all);
}
