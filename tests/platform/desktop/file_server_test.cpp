#include "platform/desktop/file_server.hpp"

#include "scratch.hpp"

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "(absent)" : it->second;
    }
};

// Runs curl while this thread runs the main loop the server lives on.
Reply fetch(const std::string& url, const std::vector<std::string>& options = {}) {
    std::vector<const char*> argv = {"curl", "-s", "-i", "--path-as-is", "--max-time", "10"};
    for (const auto& option : options)
        argv.push_back(option.c_str());
    argv.push_back(url.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* curl = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_NE(curl, nullptr) << (error ? error->message : "");
    if (!curl)
        return {};
    struct Wait {
        GBytes* out = nullptr;
        bool done = false;
    } wait;
    g_subprocess_communicate_async(
        curl, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &w->out, nullptr, nullptr);
            w->done = true;
        },
        &wait);
    while (!wait.done)
        g_main_context_iteration(nullptr, TRUE);
    g_object_unref(curl);

    Reply reply;
    if (!wait.out)
        return reply;
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(wait.out, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(wait.out);
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    reply.body = text.substr(end + 4);
    std::istringstream head(text.substr(0, end));
    std::string line;
    std::getline(head, line);
    reply.status = std::stoi(line.substr(line.find(' ') + 1));
    while (std::getline(head, line)) {
        if (line.ends_with('\r'))
            line.pop_back();
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        reply.headers[name] = line.substr(colon + 2);
    }
    return reply;
}

class FileServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto server = FileServer::start();
        ASSERT_TRUE(server) << server.error();
        s_server = *server;
        s_dir = test::scratch_dir("file-server");
        for (int i = 0; i < 1000; ++i)
            s_clip.push_back(static_cast<char>(i * 7 % 251));
        write(s_dir / "clip.mp4", s_clip);
        write(s_dir / "other.mp4", "secret");
        s_clip_url = s_server->allow(s_dir / "clip.mp4");
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static void write(const fs::path& path, const std::string& data) {
        std::ofstream(path, std::ios::binary) << data;
    }

    static inline FileServer* s_server = nullptr;
    static inline fs::path s_dir;
    static inline std::string s_clip;
    static inline std::string s_clip_url;
};

TEST_F(FileServerTest, AnswersRangesAndHead) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string content_range; // "(absent)" when none
        size_t first;
        size_t length;
        bool body = true;
    };
    const std::vector<Case> cases = {
        {"whole file", {}, 200, "(absent)", 0, 1000},
        {"closed range", {"-H", "Range: bytes=100-199"}, 206, "bytes 100-199/1000", 100, 100},
        {"end past the file", {"-H", "Range: bytes=990-5000"}, 206, "bytes 990-999/1000", 990, 10},
        {"open range", {"-H", "Range: bytes=900-"}, 206, "bytes 900-999/1000", 900, 100},
        {"first byte", {"-H", "Range: bytes=0-0"}, 206, "bytes 0-0/1000", 0, 1},
        {"suffix", {"-H", "Range: bytes=-100"}, 206, "bytes 900-999/1000", 900, 100},
        {"suffix longer than the file", {"-H", "Range: bytes=-5000"}, 206, "bytes 0-999/1000", 0, 1000},
        {"start at the end", {"-H", "Range: bytes=1000-"}, 416, "bytes */1000", 0, 0, false},
        {"empty suffix", {"-H", "Range: bytes=-0"}, 416, "bytes */1000", 0, 0, false},
        {"reversed range is ignored", {"-H", "Range: bytes=5-2"}, 200, "(absent)", 0, 1000},
        {"other unit is ignored", {"-H", "Range: items=0-5"}, 200, "(absent)", 0, 1000},
        {"several ranges get the whole file", {"-H", "Range: bytes=0-0,5-5"}, 200, "(absent)", 0, 1000},
        {"head", {"-I"}, 200, "(absent)", 0, 1000, false},
        {"head with a range", {"-I", "-H", "Range: bytes=10-19"}, 206, "bytes 10-19/1000", 10, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = fetch(s_clip_url, c.options);
        ASSERT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-range"), c.content_range);
        EXPECT_EQ(reply.header("accept-ranges"), "bytes");
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        if (c.status == 416)
            continue;
        EXPECT_EQ(reply.header("content-type"), "video/mp4");
        EXPECT_EQ(reply.header("content-length"), std::to_string(c.length));
        EXPECT_EQ(reply.body, c.body ? s_clip.substr(c.first, c.length) : "");
    }
}

TEST_F(FileServerTest, RefusesWhatIsNotAllowed) {
    std::string origin = s_server->origin();
    std::string token = s_clip_url.substr(origin.size() + 1, 32);
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> options;
        int status = 404;
    };
    const std::vector<Case> cases = {
        {"wrong token", origin + "/" + std::string(32, '0') + (s_dir / "clip.mp4").native(), {}},
        {"no token", origin + (s_dir / "clip.mp4").native(), {}},
        {"token only", origin + "/" + token + "/", {}},
        {"unlisted file beside an allowed one", s_server->url_for(s_dir / "other.mp4"), {}},
        {"allowed file's folder", s_server->url_for(s_dir), {}},
        {"prefix of an allowed path", s_clip_url.substr(0, s_clip_url.size() - 1), {}},
        {"dot segments to an unlisted file", s_clip_url + "/../other.mp4", {}},
        // libsoup itself turns these away.
        {"escaped dot segments", s_clip_url + "%2F..%2Fother.mp4", {}, 400},
        {"post", s_clip_url, {"-X", "POST", "-d", "x"}, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply = fetch(c.url, c.options);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    }
}

TEST_F(FileServerTest, ServesNamesWithSpacesAndNonAscii) {
    fs::create_directory(s_dir / "my clips");
    fs::path path = s_dir / "my clips" / "Übung #1 100%.bin";
    write(path, "payload");
    std::string url = s_server->allow(s_dir / "my clips" / "." / ".." / "my clips" / "Übung #1 100%.bin");
    EXPECT_EQ(url, s_server->url_for(path));
    EXPECT_TRUE(url.starts_with(s_server->origin() + "/"));
    for (unsigned char ch : url)
        EXPECT_TRUE(ch > ' ' && ch < 0x80 && ch != '#') << url;

    Reply reply = fetch(url);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "payload");
    EXPECT_EQ(reply.header("content-type"), "application/octet-stream");
}

// A range of a multi-gigabyte recording must cost the bytes sent, not a copy of the file.
TEST_F(FileServerTest, RangeOfHugeFileIsNotCopied) {
    fs::path path = s_dir / "huge.mp4";
    write(path, "");
    constexpr uintmax_t size = 1ull << 30;
    fs::resize_file(path, size); // sparse: costs no disk
    std::string url = s_server->allow(path);

    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (const char* range : {"Range: bytes=0-9", "Range: bytes=-10", "Range: bytes=536870912-536870921"}) {
        SCOPED_TRACE(range);
        Reply reply = fetch(url, {"-H", range});
        ASSERT_EQ(reply.status, 206);
        EXPECT_EQ(reply.body, std::string(10, '\0'));
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kilobytes
}

} // namespace
} // namespace vexlo::platform::desktop
