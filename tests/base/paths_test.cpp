/*
 * Runs the choice of runtime and data folders, and the atomic file write, against real folders,
 * links and modes. The fixture gives each test a fresh temporary folder and points the environment
 * variables into it, so the functions under test find what a table row has planted there. The
 * tests change the process's environment, so they can't share a process with others running at the
 * same time.
 */
#include "base/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask can only be read by setting it, so 022 stands in for a moment before the old one is put
// back. It belongs to the whole process: a file another thread made in between would get 022.
mode_t test_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Uses lstat, so a link reports on itself and not on its target. 07777 keeps the sticky and set-id
// bits too, so a stray one also fails a comparison with 0700.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Saves the variables that steer the folders, redirects them into a temporary folder, and restores
// them afterwards. HOME isn't among them: a test that changes it must put it back itself.
class PrivateFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp fills in the X's in place.
        char pattern[] = "/tmp/vexlo-paths-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The values are copied into strings before anything is changed. A variable that wasn't
        // set is kept as nullopt, so that TearDown unsets it rather than leaving it empty.
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "LOCALAPPDATA"})
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
            else
                m_saved.emplace_back(name, std::nullopt);
        ::unsetenv("LOCALAPPDATA");
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    fs::path m_dir;
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// Each row makes a folder, names it in XDG_RUNTIME_DIR and expects either that very path back or
// the fallback under the data folder. Whichever is chosen must end up with mode 0700.
TEST_F(PrivateFilesTest, RuntimeFolderIsUsedOnlyWhenPrivate) {
    const fs::path fallback = m_dir / "data" / "Vexlo" / "run";
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool link = false;
        bool used = false;
    };
    const std::vector<Case> cases = {
        {"private", 0700, ::geteuid(), false, true},
        {"world-writable", 0777, ::geteuid()},
        {"world-writable and sticky", 01777, ::geteuid()},
        {"readable by others", 0755, ::geteuid()},
        {"someone else's", 0700, 65534},
        {"a link to a private folder", 0700, ::geteuid(), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != ::geteuid() && ::geteuid() != 0)
            continue; // only root can give a folder away
        fs::path dir = m_dir / ("rt" + std::to_string(n++));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        // The mode is set separately because mkdir applies the umask: with 022, asking for 0777
        // would give 0755.
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        if (c.owner != ::geteuid()) {
            ASSERT_EQ(::chown(dir.c_str(), c.owner, c.owner), 0);
        }
        fs::path named = dir;
        if (c.link) {
            // n has already moved on, so the link to rt4 is called link5.
            named = m_dir / ("link" + std::to_string(n));
            fs::create_directory_symlink(dir, named);
        }
        ::setenv("XDG_RUNTIME_DIR", named.c_str(), 1);
        auto run = runtime_dir();
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(*run, c.used ? named : fallback);
        EXPECT_EQ(mode_of(*run), 0700u);
    }

    // A fallback folder left open by someone is closed again.
    ::unsetenv("XDG_RUNTIME_DIR");
    // The fallback exists by now because the refused rows above made runtime_dir create it.
    ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
    auto run = runtime_dir();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(mode_of(*run), 0700u);
}

// A data folder found open to others is closed when it is ours; a link, someone else's folder or
// a file at its name is refused with a sentence and the next place is used.
TEST_F(PrivateFilesTest, DataFolderIsCheckedAsFound) {
    const fs::path fallback = m_dir / "data" / "Vexlo";
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool used;
        const char* refusal = "";
    };
    // The order matters: the end of the test finds the link row's folder by its number, local3. A
    // row put before it, or one skipped there, would shift that number.
    const std::vector<Case> cases = {
        {"missing", [](const fs::path&) {}, true},
        {"private", [](const fs::path& d) { fs::create_directory(d); }, true},
        {"open to all", [](const fs::path& d) { fs::create_directory(d), ::chmod(d.c_str(), 0777); }, true},
        {"a link to another folder", [&](const fs::path& d) { fs::create_directory_symlink(elsewhere, d); },
         false, "it is a link"},
        {"someone else's",
         [](const fs::path& d) { fs::create_directory(d), (void)!::chown(d.c_str(), 65534, 65534); }, false,
         "it belongs to another user"},
        {"a file", [](const fs::path& d) { std::ofstream(d) << "x"; }, false, "it isn't a folder"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "someone else's" && ::geteuid() != 0)
            continue; // only root can give a folder away
        const fs::path base = m_dir / ("local" + std::to_string(n++));
        fs::create_directories(base);
        c.make(base / "Vexlo");
        ::setenv("LOCALAPPDATA", base.c_str(), 1);
        auto dir = ensure_data_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.used ? base / "Vexlo" : fallback);
        EXPECT_EQ(mode_of(*dir), 0700u);
        const auto refused = refused_data_dirs();
        const std::string sentence =
            fmt::format("Vexlo doesn't keep its data in {}: {}.", (base / "Vexlo").string(), c.refusal);
        // The sentence must be listed exactly once for a refused folder.
        EXPECT_EQ(std::count(refused.begin(), refused.end(), sentence), c.used ? 0 : 1);
    }
    // Closing the folder through the link would have changed the mode it was created with, 0777
    // less the umask.
    EXPECT_EQ(mode_of(elsewhere), 0777u & ~test_umask()) << "a linked folder is left as it was";

    // With no place left, the refusal is the answer.
    ::unsetenv("XDG_DATA_HOME");
    const fs::path home = m_dir / "home";
    fs::create_directories(home / ".local" / "share");
    // Both remaining places, this one and local3, now hold a link. The error expected below names
    // this one, the last tried.
    fs::create_directory_symlink(elsewhere, home / ".local" / "share" / "Vexlo");
    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LOCALAPPDATA", (m_dir / "local3").c_str(), 1); // the link of the table
    auto none = ensure_data_dir();
    // Restored before the assertions, since a failing ASSERT leaves the test at once.
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), fmt::format("Vexlo doesn't keep its data in {}: it is a link.",
                                        (home / ".local/share/Vexlo").string()));
}

// A link is planted first at the temporary name, then at the final one. Writing through either
// would overwrite the victim; the write must instead leave a regular file at the final name.
TEST_F(PrivateFilesTest, AtomicWriteDoesNotFollowPlantedLinks) {
    const fs::path victim = m_dir / "victim";
    const fs::path file = m_dir / "picture.png";
    for (const fs::path& planted : {part_path(file), file}) {
        SCOPED_TRACE(planted.native());
        std::ofstream(victim) << "precious";
        std::error_code ec;
        // Removes a link itself, never its target. The second round needs it, since create_symlink
        // fails when the name is taken and the first round left a file there.
        fs::remove(file, ec);
        fs::remove(part_path(file), ec);
        fs::create_symlink(victim, planted);
        ASSERT_TRUE(write_file_atomic(file, "picture"));
        EXPECT_EQ(read(victim), "precious");
        EXPECT_EQ(read(file), "picture");
        EXPECT_FALSE(fs::is_symlink(file));
        // symlink_status doesn't follow links, so a leftover link at the temporary name would
        // count even if it pointed nowhere.
        EXPECT_FALSE(fs::exists(fs::symlink_status(part_path(file))));
    }
}

} // namespace
} // namespace vexlo
