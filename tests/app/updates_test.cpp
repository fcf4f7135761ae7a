// Update checks and installs as the program does them, against a local HTTPS server with a
// certificate and a signing key made at test time (tests/platform/update).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "app/core/state.hpp"
#include "app/core/view.hpp"
#include "app/desktop/updates.hpp"
#include "app/recording/clips.hpp"
#include "platform/update/update_fixture.hpp"
#include "scratch.hpp"
#include "thread_watch.hpp"

using namespace vexlo::app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A script with only its first line runs and ends with 0. Its text differs from the "old" that the
// fixture writes as the installed program, so reading the file back tells whether an install
// replaced it.
const std::string kProgram = "#!/bin/sh\n";

// Each test gets a scratch folder of its own whose "install" subfolder is the prefix: a program
// holding "old", the list naming bin/vexlo, and updater settings pointing at both. Checks and
// installs work through app, and the helpers below read their outcome from its locked state.
struct Fixture {
    fs::path dir = vexlo::test::scratch_dir("vexlo-updates");
    // Empty under Serve::No, so server() and announce() may be called only in tests that keep the
    // default.
    std::optional<vexlo::test::HttpsServer> serving;
    vexlo::test::SigningKey key;
    // Paths in a package are relative to the prefix, so this one replaces install/bin/vexlo.
    std::string package = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = kProgram, .mode = 0755}});
    App app{Settings{}};

    // Installs need no server.
    enum class Serve { Yes, No };
    // The server has to start before the updater settings are filled in, because the endpoint and
    // the certificate file come from it.
    explicit Fixture(Serve serve = Serve::Yes) {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        if (serve == Serve::Yes) {
            serving.emplace(dir / "server");
            serving->put("good.tar.gz", package);
        }
        // This endpoint counts while VEXLO_UPDATE_URL is unset. Steps that set the variable divert
        // the check, and unsetting it brings the check back to m.json.
        app.updater = {.endpoint = serving ? serving->url("/files/m.json") : "https://nowhere.invalid/m.json",
                       .pubkey = key.public_text(),
                       .version = "0.2.11",
                       .ca_file = serving ? serving->ca_file() : "",
                       .program = dir / "install" / "bin" / "vexlo"};
        fs::create_directories(dir / "install" / "bin");
        vexlo::test::write_file(app.updater.program, "old");
        // The list, share/vexlo/installed-files, marks the prefix as one an install made; without
        // it an update is only reported. It also adds "share" beside "bin", hence the two entries
        // counted in later tests.
        vexlo::test::write_install_list(dir / "install", {"bin/vexlo"});
    }
    // The environment belongs to the whole test process, so variables left set would steer the
    // next test's checks.
    ~Fixture() {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("VEXLO_UPDATE_URL");
        fs::permissions(dir / "install", fs::perms::owner_all);
        fs::remove_all(dir);
    }
    vexlo::test::HttpsServer& server() { return *serving; }
    // Replaces the previous announcement. The package itself isn't uploaded or checked here, which
    // lets a test announce a file the server doesn't have, or a signature that doesn't fit.
    void announce(const std::string& version, const std::string& file, const std::string& signature) {
        serving->put("m.json", nlohmann::json{{"version", version},
                                              {"url", serving->url("/files/" + file)},
                                              {"signature", signature}}
                                   .dump());
    }
    // Returns a copy and gives the lock back at once, so polling with it doesn't hold up the
    // thread that is to change the note.
    std::optional<std::string> note() { return app.state.lock()->updateNote; }
    // One lock covers both the test for a pending update and the read of its version, so the
    // update can't vanish in between.
    std::optional<std::string> ready() {
        auto st = app.state.lock();
        return st->pending_update ? std::optional(st->pending_update->release.version) : std::nullopt;
    }
    // The fixture only names this folder in XDG_CONFIG_HOME and never creates it, so its presence
    // means the program wrote there.
    bool settings_written() { return fs::exists(dir / "config"); }
    // The note once the install's job has ended.
    std::optional<std::string> note_after_install() {
        // Waits at most 1200 × 50 ms, a minute. On a timeout the note is still "Installing…", so
        // the caller's comparison fails instead of the test hanging.
        for (int i = 0; i < 1200 && note() == "Installing…"; ++i)
            std::this_thread::sleep_for(50ms);
        return note();
    }
};

} // namespace

// The steps share one fixture and depend on their order: 0.3.0, once found, must survive each
// failed check after it until a good 0.4.0 takes its place.
TEST(Updates, ACheckKeepsOnlyAVerifiedNewerReleaseAndSaysHowItWent) {
    Fixture f;
    ASSERT_TRUE(f.server().ready());
    // The signature covers the package and the version text. That is why the roll-back step, which
    // announces 0.4.0 with this signature over the very same package, is refused.
    const std::string good = f.key.sign(f.package, "version:0.3.0");
    const std::string unsigned_said = "The update isn't signed as Vexlo's updates are, so it wasn't used.";
    // An empty note means that the check leaves nothing to say, and an empty ready that no update
    // is pending after the step. The view must then carry null for updateReady, not a missing or
    // blank version.
    struct Step {
        const char* name;
        std::function<void()> serve;
        std::optional<std::string> note, ready;
        std::string detail = {}; // the library's or the server's words, in the log only
    } steps[] = {
        {"no update", [&] { ::setenv("VEXLO_UPDATE_URL", f.server().url("/status/204").c_str(), 1); },
         "Up to date", std::nullopt},
        {"the running version",
         [&] { ::unsetenv("VEXLO_UPDATE_URL"), f.announce("0.2.11", "good.tar.gz", good); }, "Up to date",
         std::nullopt},
        {"no server", [&] { ::setenv("VEXLO_UPDATE_URL", "https://127.0.0.1:1/latest.json", 1); },
         "Couldn't reach the update server. Check your internet connection.", std::nullopt,
         "Failed to connect to 127.0.0.1 port 1"},
        {"bad signature",
         [&] {
             ::unsetenv("VEXLO_UPDATE_URL");
             // A genuine signature with the right version, but made over other bytes than
             // good.tar.gz holds, so only the package's content can fail the verification.
             f.announce("0.3.0", "good.tar.gz", f.key.sign("other", "version:0.3.0"));
         },
         "Couldn't check: " + unsigned_said, std::nullopt, "The signature verification failed"},
        {"newer and good", [&] { f.announce("0.3.0", "good.tar.gz", good); }, std::nullopt, "0.3.0"},
        // Were it downloaded again, the missing package would fail the check.
        {"the pending version again", [&] { f.announce("0.3.0", "gone.tar.gz", good); }, std::nullopt,
         "0.3.0"},
        {"a newer one that isn't there", [&] { f.announce("0.4.0", "gone.tar.gz", good); },
         "Couldn't download the update. Try again later.", "0.3.0",
         "Download request failed with status: 404 Not Found"},
        {"a roll-back", [&] { f.announce("0.4.0", "good.tar.gz", good); }, "Couldn't check: " + unsigned_said,
         "0.3.0", "The update was signed for version 0.3.0 but the update endpoint announced version 0.4.0."},
        {"no URL", [&] { ::setenv("VEXLO_UPDATE_URL", "not a url", 1); },
         "Couldn't check: Bad VEXLO_UPDATE_URL", "0.3.0"},
        {"plain HTTP", [&] { ::setenv("VEXLO_UPDATE_URL", "http://127.0.0.1:1/latest.json", 1); },
         "Couldn't check: The configured updater endpoint must use a secure protocol like `https`.", "0.3.0"},
        {"a newer good one",
         [&] {
             ::unsetenv("VEXLO_UPDATE_URL");
             // The same package as before, now signed for 0.4.0. It is accepted, which shows that
             // the roll-back step failed on the version and not on the package.
             f.announce("0.4.0", "good.tar.gz", f.key.sign(f.package, "version:0.4.0"));
         },
         std::nullopt, "0.4.0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.serve();
        testing::internal::CaptureStderr();
        // Unlike check_update, this call returns only when the check is over, so the note and the
        // pending update can be read straight after it.
        update_check(f.app);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(f.note(), step.note);
        EXPECT_EQ(f.ready(), step.ready);
        const auto view = build_view(*f.app.state.lock());
        EXPECT_EQ(view["updateReady"], step.ready ? nlohmann::json(*step.ready) : nlohmann::json(nullptr));
        // A failure is logged with the reason alone; a reason that says what couldn't be done is
        // shown without a lead-in saying it again.
        if (step.note && step.note->starts_with("Couldn't")) {
            // The lead-in "Couldn't check: " is 16 characters long. "Couldn't check: Bad
            // VEXLO_UPDATE_URL" must therefore be logged as "update check: Bad VEXLO_UPDATE_URL",
            // while a note without the lead-in is logged whole.
            const bool led = step.note->starts_with("Couldn't check: ");
            EXPECT_NE(logged.find("update check: " + step.note->substr(led ? 16 : 0)), std::string::npos)
                << logged;
        }
        EXPECT_NE(logged.find(step.detail), std::string::npos) << logged;
        // The technical reason belongs in the log and must not reach the note. Each step with a
        // detail also expects a note, which the dereference below relies on.
        if (!step.detail.empty()) {
            EXPECT_EQ(step.note->find(step.detail), std::string::npos) << "shown to the user";
        }
    }
    EXPECT_FALSE(f.settings_written());
}

// check_update hands the work on and returns while the note says "Checking…"; the outcome replaces
// that note later, so the test has to poll for it.
TEST(Updates, CheckingShowsAtOnceAndGivesWayToTheOutcome) {
    Fixture f;
    ::setenv("VEXLO_UPDATE_URL", f.server().url("/status/204").c_str(), 1);
    check_update(f.app);
    EXPECT_EQ(f.note(), "Checking…");
    for (int i = 0; i < 1200 && f.note() == "Checking…"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.note(), "Up to date");
}

// Each case puts one obstacle in the way of a pending 0.3.0. Whatever the obstacle, install_update
// must answer with the expected note, keep the update for a later try and leave the prefix alone.
TEST(Updates, InstallWaitsForEverythingBeingWrittenAndNeverWritesAFolderNotItsOwn) {
    const std::string not_ours = "Vexlo 0.3.0 is ready; update it the way you installed it.";
    // set changes the program's state under the lock, prepare the bin folder on disk. Only the
    // case that removes the pending update itself expects none afterwards.
    struct Case {
        const char* name;
        std::function<void(AppState&)> set;
        std::optional<std::string> note;
        bool pending_after = true;
        std::function<void(const fs::path& folder)> prepare = [](const fs::path&) {};
    } cases[] = {
        {"nothing pending", [](AppState& s) { s.pending_update.reset(); }, std::nullopt, false},
        {"counting down", [](AppState& s) { s.phase = Phase::Countdown; }, "Finish the recording first."},
        {"saving", [](AppState& s) { s.phase = Phase::Saving; }, "Finish the recording first."},
        {"a clip being saved", [](AppState& s) { s.clipSaving = true; },
         "Wait until the clip is saved, then update."},
        {"transcribing", [](AppState& s) { s.transcribe_running = true; },
         "Wait until the transcription is done, then update."},
        {"a copy with captions being written", [](AppState& s) { s.burns = 1; },
         "Wait until the copy with captions is saved, then update."},
        {"a trimmed copy being written", [](AppState& s) { s.trims = 1; },
         "Wait until the trimmed copy is saved, then update."},
        {"a snip being saved", [](AppState& s) { s.snip_saves = 1; },
         "Wait until the snip is saved, then update."},
        {"an install running",
         [](AppState& s) {
             // Both fields are set as a running install would have them. The expected note is the
             // same text, so a second request must leave the first one's progress note standing.
             s.update_installing = true;
             s.updateNote = "Installing…";
         },
         "Installing…"},
        {"a system install", [](AppState&) {}, not_ours, true,
         [](const fs::path& bin) { fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec); }},
        {"a folder no install made", [](AppState&) {}, not_ours, true,
         [](const fs::path& bin) { fs::remove(bin.parent_path() / "share/vexlo/installed-files"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, since set and prepare leave the state and the folder
        // changed.
        Fixture f(Fixture::Serve::No);
        {
            // The block ends the lock's life before the code below takes the lock again.
            auto st = f.app.state.lock();
            st->pending_update = PendingUpdate{{"0.3.0", "u", "s"}, f.package};
            c.set(*st);
        }
        const fs::path folder = f.app.updater.program.parent_path();
        c.prepare(folder);
        // Listed after prepare, because one case deletes a file itself; only what install_update
        // does may show up as a difference.
        std::vector<fs::path> expected;
        for (const auto& entry : fs::recursive_directory_iterator(f.dir / "install"))
            expected.push_back(entry.path());
        // The counter must rise by exactly one, so a refused install is still published, and only
        // once, even when the note doesn't change.
        const auto before = f.app.state.lock()->publish_seq;
        install_update(f.app, start_clips);
        EXPECT_EQ(f.note(), c.note);
        EXPECT_EQ(f.ready().has_value(), c.pending_after);
        EXPECT_EQ(f.app.state.lock()->publish_seq, before + 1);
        EXPECT_FALSE(f.settings_written());
        std::vector<fs::path> left;
        for (const auto& entry : fs::recursive_directory_iterator(f.dir / "install"))
            left.push_back(entry.path());
        // No path may appear or vanish, such as an unpacking folder beside bin.
        EXPECT_EQ(left, expected);
    }
}

// Here the failure comes from inside the install's job, after the update was accepted for
// installing, and not from a check or a refusal up front.
TEST(Updates, AFailedInstallDropsThePendingUpdateAndLeavesTheProgramAsItWas) {
    Fixture f(Fixture::Serve::No);
    // The package is properly signed below, so it gets past the verification and fails only for
    // having no bin/vexlo.
    const std::string wrong = vexlo::test::tar_gz({{.path = "other", .content = kProgram, .mode = 0755}});
    f.app.state.lock()->pending_update =
        PendingUpdate{{"0.3.0", "u", f.key.sign(wrong, "version:0.3.0")}, wrong};
    install_update(f.app, start_clips);
    // Waiting for the note comes first: until the job has ended, the pending update and the folder
    // may still be changing.
    EXPECT_EQ(f.note_after_install(),
              "Couldn't install it: The update package has no program named bin/vexlo.");
    EXPECT_FALSE(f.ready());
    EXPECT_EQ(vexlo::test::read_file(f.app.updater.program), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "install"), {}), 2)
        << "no folder left beside bin, share";
}

// An install that works in full ends the process, which would end the test too. The kept file
// prevents that, so the outcome can be examined here.
TEST(Updates, AnInstallThatKeptAChangedFileSaysSoAndLeavesTheNewProgramForTheNextStart) {
    Fixture f(Fixture::Serve::No);
    const std::string next = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = kProgram, .mode = 0755},
                                                  {.path = "share/vexlo/notes.txt", .content = "new"}});
    // The install list names only bin/vexlo, so this file counts as the user's own although the
    // package brings one of the same name.
    const fs::path notes = f.dir / "install/share/vexlo/notes.txt";
    vexlo::test::write_file(notes, "mine");
    f.app.state.lock()->pending_update =
        PendingUpdate{{"0.3.0", "u", f.key.sign(next, "version:0.3.0")}, next};
    install_update(f.app, start_clips);
    EXPECT_EQ(f.note_after_install(), "Vexlo 0.3.0 is installed and starts the next time Vexlo does; your "
                                      "own file notes.txt was kept.");
    EXPECT_EQ(vexlo::test::read_file(notes), "mine");
    // Keeping one file doesn't hold back the others: the program is already the new one.
    EXPECT_EQ(vexlo::test::read_file(f.app.updater.program), kProgram);
}

// One install at a time: while it runs, a check neither downloads the release again nor
// offers it, and a second install has nothing to start; afterwards a check of the same release
// says it waits for the next start. No unpacked folder stays, nor one an ended install left.
TEST(Updates, OneInstallAtATimeAndNoFolderLeftBehind) {
    Fixture f;
    const std::string next = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = kProgram, .mode = 0755},
                                                  {.path = "share/vexlo/notes.txt", .content = "new"}});
    f.server().put("next.tar.gz", next);
    f.announce("0.3.0", "next.tar.gz", f.key.sign(next, "version:0.3.0"));
    // A file of the user's is kept, so the install leaves the new program for the next start.
    vexlo::test::write_file(f.dir / "install/share/vexlo/notes.txt", "mine");
    // Made by hand to look like the remains of an install that was cut short; the last loop
    // expects it gone along with the real install's own folder.
    fs::create_directories(f.dir / "install/.vexlo-update-Ab12Cd/bin");
    update_check(f.app);
    ASSERT_EQ(f.ready(), "0.3.0");

    // Whether the install has ended by the time of each call or not, the release isn't offered
    // again and a second install doesn't start.
    install_update(f.app, start_clips);
    check_update(f.app);
    update_check(f.app);
    install_update(f.app, start_clips);
    EXPECT_EQ(f.ready(), std::nullopt) << "offered again";
    // The last check must come after the install has ended, because it is to find the release
    // installed and not still being installed.
    ASSERT_TRUE(vexlo::test::eventually([&] { return !f.app.state.lock()->update_installing; }));
    update_check(f.app);
    EXPECT_EQ(f.ready(), std::nullopt);
    // The check writes its own note over the install's, so the words about the kept file are gone.
    EXPECT_EQ(f.note(), "Vexlo 0.3.0 is installed and starts the next time Vexlo does.");
    for (const auto& entry : fs::directory_iterator(f.dir / "install"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".vexlo-update")) << entry.path();
}

TEST(Updates, TheCheckerChecksOnlyWhileAutoUpdateIsOn) {
    Fixture f;
    ::setenv("VEXLO_UPDATE_URL", f.server().url("/status/204").c_str(), 1);
    // Switched off before the checker starts, so that even its first pass finds it off.
    f.app.state.lock()->settings.autoUpdate = false;
    // Shared with the checker, which counts each time it wakes, whether or not it then checks.
    auto passes = std::make_shared<std::atomic<int>>(0);
    start_update_checker(f.app, {.first = 20ms, .every = 100ms, .passes = passes});
    // Three passes take about 20 + 100 + 100 ms. Waiting for the count rather than for a time
    // proves that the checker had its chances and let them go.
    ASSERT_TRUE(vexlo::test::eventually([&] { return *passes >= 3; })) << "the checker woke " << *passes;
    EXPECT_EQ(f.note(), std::nullopt) << "checked while off";
    // The running checker isn't started again, so it has to read the setting anew on its passes.
    f.app.state.lock()->settings.autoUpdate = true;
    for (int i = 0; i < 1200 && !f.note(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(f.note(), "Up to date");
    // Drops the checker while the fixture's server and folder still exist.
    f.app.update_checker = {};
}

// The checker, which every start begins, first removes the folder an install whose process was
// ended half way left in the prefix.
TEST(Updates, TheStartRemovesWhatAnUnfinishedInstallLeft) {
    Fixture f(Fixture::Serve::No);
    const fs::path left = f.dir / "install/.vexlo-update-Ab12Cd";
    fs::create_directories(left / "bin");
    vexlo::test::write_file(left / "bin/vexlo", "half");
    // With the first check an hour away, the folder can only disappear through the clean-up at the
    // start.
    start_update_checker(f.app, {.first = std::chrono::hours(1)});
    EXPECT_TRUE(vexlo::test::eventually([&] { return !fs::exists(left); }));
    EXPECT_EQ(vexlo::test::read_file(f.app.updater.program), "old");
    f.app.update_checker = {};
}

// The whole path in a program of its own, installed into a prefix: the check finds the
// release, the install puts its files over the prefix, the process ends with 0 and the new
// program starts with the old one's arguments.
TEST(Updates, InstallingPutsTheNewFilesInPlaceAndStartsTheNewProgram) {
    Fixture f;
    const fs::path marker = f.dir / "started.txt";
    // The script writes its arguments and a line end to the marker, which proves both that it ran
    // and what it was given.
    const std::string started = "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n";
    const std::string next = vexlo::test::tar_gz({{.path = "bin/vexlo", .content = started, .mode = 0755},
                                                  {.path = "share/vexlo/notes.txt", .content = "new"}});
    f.server().put("next.tar.gz", next);
    // The version is found behind another field too; a tab separates the two.
    f.announce("0.3.0", "next.tar.gz", f.key.sign(next, "timestamp:1\tversion:0.3.0"));
    // Copies the host program into the prefix as bin/vexlo and runs it there, so that it takes
    // root for its own installation. Gives back its exit code and what it printed; the variables
    // in the command reach that process alone.
    auto run = [&](const fs::path& root, bool installed = true) {
        fs::create_directories(root / "bin");
        fs::copy_file(VEXLO_UPDATE_HOST, root / "bin" / "vexlo", fs::copy_options::overwrite_existing);
        if (installed)
            vexlo::test::write_install_list(root, {"bin/vexlo"});
        const std::string out = (f.dir / "out.txt").string();
        const std::string command = "VEXLO_UPDATE_URL='" + f.server().url("/files/m.json") +
                                    "' VEXLO_TEST_UPDATE_PUBKEY='" + f.key.public_text() +
                                    "' VEXLO_TEST_UPDATE_CA='" + f.server().ca_file() + "' '" +
                                    (root / "bin" / "vexlo").string() + "' --tray > '" + out + "'";
        const int status = std::system(command.c_str());
        return std::pair(WEXITSTATUS(status), vexlo::test::read_file(out));
    };

    auto [code, printed] = run(f.dir / "user");
    EXPECT_EQ(code, 0) << printed;
    // The new program has started once its line is written whole.
    std::string line;
    for (int i = 0; i < 1200 && !line.ends_with('\n'); ++i) {
        std::this_thread::sleep_for(50ms);
        line = vexlo::test::read_file(marker);
    }
    EXPECT_EQ(line, "--tray\n");
    EXPECT_EQ(vexlo::test::read_file(f.dir / "user/share/vexlo/notes.txt"), "new");

    // A build folder, or a bin folder no install listed the program in: the update is only
    // reported, and every file stays as it was.
    const std::string theirs = std::string("keep\0me\n", 8);
    fs::create_directories(f.dir / "build" / "bin");
    vexlo::test::write_file(f.dir / "build" / "bin" / "build.ninja", theirs);
    std::tie(code, printed) = run(f.dir / "build", false);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(printed, "Vexlo 0.3.0 is ready; update it the way you installed it.\n");
    EXPECT_EQ(vexlo::test::read_file(f.dir / "build" / "bin" / "build.ninja"), theirs);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "build"), {}), 1) << "nothing written beside it";

    fs::create_directories(f.dir / "system" / "bin");
    fs::permissions(f.dir / "system" / "bin", fs::perms::owner_all);
    // The program goes in before the folder loses its write permission. The copy in run then
    // overwrites an existing file, which needs no new entry in the folder.
    fs::copy_file(VEXLO_UPDATE_HOST, f.dir / "system" / "bin" / "vexlo");
    // With the list present, the missing write permission is the one reason left for refusing.
    vexlo::test::write_install_list(f.dir / "system", {"bin/vexlo"});
    fs::permissions(f.dir / "system" / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    std::tie(code, printed) = run(f.dir / "system", false);
    // Without this, the fixture couldn't delete the folder's content at the end.
    fs::permissions(f.dir / "system" / "bin", fs::perms::owner_all);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(printed, "Vexlo 0.3.0 is ready; update it the way you installed it.\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir / "system"), {}), 2) << "bin and share only";
}
