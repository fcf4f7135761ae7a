#include "platform/desktop/local_files.hpp"

#include "scratch.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The file an address names, read back as the web view would.
std::string file_of(const std::string& url) {
    char* name = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

TEST(LocalFiles, GivesTheAddressOfOnlyWhatWasAllowed) {
    const fs::path dir = test::scratch_dir("local-files");
    fs::create_directory(dir / "my clips");
    const fs::path clip = dir / "my clips" / "Übung #1 100%?.mp4";
    write(clip, "mine");
    write(dir / "other.mp4", "secret");
    LocalFiles files;

    // Any spelling of the path allows the one file; the address names it exactly, escaped.
    auto url = files.allow(dir / "my clips" / "." / ".." / "my clips" / clip.filename());
    ASSERT_TRUE(url) << url.error();
    EXPECT_TRUE(url->starts_with("file:///")) << *url;
    for (unsigned char ch : *url)
        EXPECT_TRUE(ch > ' ' && ch < 0x80 && ch != '#' && ch != '?') << *url;
    EXPECT_EQ(file_of(*url), clip.native());
    EXPECT_EQ(files.url_for(clip), url);

    for (const fs::path& refused :
         {dir / "other.mp4", dir / "my clips", dir, fs::path(clip.native() + "x")}) {
        SCOPED_TRACE(refused.native());
        EXPECT_FALSE(files.url_for(refused));
    }
}

// The address is given for the file that was there when the path was allowed, not whatever is put
// there later.
TEST(LocalFiles, RefusesAFileSwappedInAfterAllowing) {
    const fs::path dir = test::scratch_dir("local-files-swap");
    write(dir / "other.mp4", "secret");
    struct Case {
        const char* name;
        void (*swap)(const fs::path& path, const fs::path& secret);
    };
    const std::vector<Case> cases = {
        {"link",
         [](const fs::path& path, const fs::path& secret) {
             fs::remove(path);
             fs::create_symlink(secret, path);
         }},
        {"another file renamed over it",
         [](const fs::path& path, const fs::path& secret) {
             fs::copy_file(secret, path.native() + ".new");
             fs::rename(path.native() + ".new", path);
         }},
        {"fifo",
         [](const fs::path& path, const fs::path&) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"gone", [](const fs::path& path, const fs::path&) { fs::remove(path); }},
    };
    const fs::path path = dir / "swap.mp4";
    LocalFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        write(path, "mine");
        ASSERT_TRUE(files.allow(path));
        c.swap(path, dir / "other.mp4");
        EXPECT_FALSE(files.url_for(path));
    }
    // Allowing a link, or what isn't a file, is no way round it.
    fs::remove(path);
    fs::create_symlink(dir / "other.mp4", path);
    EXPECT_FALSE(files.allow(path));
    EXPECT_FALSE(files.allow(dir));
    // A file allowed again is shown as it is now.
    fs::remove(path);
    write(path, "again");
    EXPECT_TRUE(files.allow(path));
    EXPECT_TRUE(files.url_for(path));
}

} // namespace
} // namespace vexlo::platform::desktop
