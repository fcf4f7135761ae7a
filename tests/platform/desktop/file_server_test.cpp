/*
 * Checks an HTTP file server on loopback by asking it for real files, mostly through curl run as a
 * child process and twice over plain sockets. The server answers on the default main loop of the
 * thread the tests run on, so whatever waits for an answer has to keep that loop turning, or
 * nothing would be served. One server, one scratch folder and one 1000-byte clip are set up once
 * and shared by the suite. A test that needs another file writes it into that folder and allows it
 * before asking for its URL. The clip stays unchanged, so fetching it again at the end of a test
 * shows that the server still works.
 */
#include "platform/desktop/file_server.hpp"

#include "scratch.hpp"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::platform::desktop {
namespace {

namespace fs = std::filesystem;

// Status 0 means no complete head came back, so a comparison with a real status fails.
struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    // The name must be given in lower case. "(absent)" keeps a missing header apart from one with
    // an empty value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "(absent)" : it->second;
    }
};

// Runs curl while this thread runs the main loop the server lives on.
Reply fetch(const std::string& url, const std::vector<std::string>& options = {}) {
    // With -i the head comes out ahead of the body on the same stream, which the split below
    // relies on. --path-as-is stops curl from resolving "/../" itself before the server sees it,
    // and --max-time puts an end to the wait below if no answer comes.
    std::vector<const char*> argv = {"curl", "-s", "-i", "--path-as-is", "--max-time", "60"};
    for (const auto& option : options)
        argv.push_back(option.c_str());
    argv.push_back(url.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* curl = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    EXPECT_NE(curl, nullptr) << (error ? error->message : "");
    if (!curl)
        return {};
    // Lives in this stack frame and is written by the callback, so the function must not return
    // before `done` is set.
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
    // Each turn may serve the request or deliver curl's end. Waiting for curl in any blocking way
    // would hang both, as the server needs this thread to answer.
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
    // The first empty line ends the head; a later one belongs to the body.
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos)
        return reply;
    reply.body = text.substr(end + 4);
    // The cut drops the last header's line end, so that line has no '\r' to remove while the ones
    // before it do.
    std::istringstream head(text.substr(0, end));
    std::string line;
    std::getline(head, line);
    // "HTTP/1.1 206 Partial Content" is read from after the first space, and the number ends at
    // the next one: 206.
    reply.status = std::stoi(line.substr(line.find(' ') + 1));
    while (std::getline(head, line)) {
        if (line.ends_with('\r'))
            line.pop_back();
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Skips the colon and the space after it. Splitting at the first colon keeps values that
        // hold colons whole; of a repeated header the last value stays.
        reply.headers[name] = line.substr(colon + 2);
    }
    return reply;
}

// The state is static because the server and its clip serve the whole suite. The end of the suite
// removes the folder and leaves the server running.
class FileServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto server = FileServer::start();
        ASSERT_TRUE(server) << server.error();
        s_server = *server;
        s_dir = test::scratch_dir("file-server");
        // The bytes repeat only every 251, so a range that starts a little off gives other bytes:
        // byte 100 is 700 % 251 = 198, byte 101 is 205.
        for (int i = 0; i < 1000; ++i)
            s_clip.push_back(static_cast<char>(i * 7 % 251));
        write(s_dir / "clip.mp4", s_clip);
        // The word the refusal tests search for in replies, to see whether this file's content got
        // out.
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
        // False for HEAD, whose Content-Length is still that of the matching GET though no body
        // follows.
        bool body = true;
    };
    // Ranges include both ends and are clipped to the file: 990-5000 of 1000 bytes gives 990 to
    // 999, ten bytes. A suffix counts back from the end, so -100 starts at 1000 - 100 = 900. A
    // range that holds no byte of the file gets 416, while one that is malformed or not supported
    // gets the whole file.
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
    // A URL is the origin, a slash, 32 characters of token and then the file's absolute path; the
    // + 1 steps over the slash.
    std::string token = s_clip_url.substr(origin.size() + 1, 32);
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> options;
        int status = 404;
    };
    // url_for builds a URL with the right token without allowing the path, so those cases are
    // refused for the path alone.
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
        // The status alone would not show a refusal that still carried the file's bytes.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    }
}

TEST_F(FileServerTest, AnswersOnlyItsOwnHost) {
    // Takes the last colon, since the one after the scheme comes first.
    std::string port = s_server->origin().substr(s_server->origin().rfind(':') + 1);
    struct Case {
        const char* name;
        std::string host;
        int status;
    };
    const std::vector<Case> cases = {
        {"own address and port", "127.0.0.1:" + port, 200},
        {"another name rebound to loopback", "evil.example:" + port, 400},
        {"localhost", "localhost:" + port, 400},
        {"another port", "127.0.0.1:1", 400},
        {"no port", "127.0.0.1", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // curl still connects to the URL's own address; only the Host header differs from case to
        // case.
        Reply reply = fetch(s_clip_url, {"-H", "Host: " + c.host});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body.empty(), c.status != 200);
    }
}

// What is served is the file that was there when the path was allowed, not whatever is put there
// later.
TEST_F(FileServerTest, RefusesFileSwappedInAfterAllowing) {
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
             // The copy is made beside the target so that the rename stays on one file system and
             // replaces the file in a single step, with no moment when the path is missing.
             fs::copy_file(secret, path.native() + ".new");
             fs::rename(path.native() + ".new", path);
         }},
        {"fifo",
         [](const fs::path& path, const fs::path&) {
             fs::remove(path);
             // Opening a FIFO for reading normally blocks until a writer comes. On this thread
             // that would stall the server and the test together, so the 404 also shows that the
             // server did not wait.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    fs::path path = s_dir / "swap.mp4";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left. Writing through the leftover link would overwrite
        // other.mp4 with "mine", and the search for "secret" would then prove nothing.
        fs::remove(path);
        write(path, "mine");
        std::string url = s_server->allow(path);
        // Shows that the URL worked before the swap, so the 404 after it comes from the swap.
        ASSERT_EQ(fetch(url).body, "mine");
        c.swap(path, s_dir / "other.mp4");
        Reply reply = fetch(url);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    }
    // Allowing a link is no way round it.
    fs::remove(path);
    fs::create_symlink(s_dir / "other.mp4", path);
    EXPECT_EQ(fetch(s_server->allow(path)).status, 404);
    // A file allowed again is served as it is now.
    fs::remove(path);
    write(path, "again");
    EXPECT_EQ(fetch(s_server->allow(path)).body, "again");
}

// Idle or dawdling connections may neither starve a real request nor stay open.
TEST_F(FileServerTest, ClosesIdleConnectionsAndStillServes) {
    int port = std::stoi(s_server->origin().substr(s_server->origin().rfind(':') + 1));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> idle;
    for (int i = 0; i < 60; ++i) {
        // Non-blocking, because the server can't accept while this loop holds the thread; a
        // connect that had to wait for it would hang. EINPROGRESS is therefore fine below.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
        idle.push_back(fd);
    }
    // A few dawdle: a request begun and never finished.
    for (int i = 0; i < 5; ++i)
        ASSERT_GT(::send(idle[static_cast<size_t>(i)], "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 0);

    // Served at once, by dropping the oldest waiting connections to make room (it keeps 32, the
    // request's own among them), not after the idle ones timed out. Only a reply that came within
    // the idle limit can tell the two apart; a busy machine may take longer, and then proves nothing.
    auto asked = std::chrono::steady_clock::now();
    Reply reply = fetch(s_clip_url);
    const bool within_idle_limit = std::chrono::steady_clock::now() - asked < std::chrono::seconds(4);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, s_clip);
    int still_open = 0;
    for (int fd : idle) {
        // Peeking leaves any data in place. EAGAIN means open with nothing to read, while 0 means
        // the server has closed its side.
        char byte = 0;
        still_open +=
            ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (within_idle_limit) {
        EXPECT_GT(still_open, 0) << "the request waited for idle connections to time out";
    }

    // Every idle connection is closed by the server, after its few seconds' limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t open = idle.size();
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Runs everything that is ready without blocking, so the server's time-outs and closings
        // take effect before the sockets are looked at.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        for (int& fd : idle) {
            if (fd < 0)
                continue;
            char byte = 0;
            ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            // 0 is an orderly close and other errors, such as a reset, count as closed too. A byte
            // that does arrive is thrown away, as a close shows only once the data before it has
            // been read.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(fd);
                // Keeps the socket from being counted or closed twice.
                fd = -1;
                --open;
            }
        }
        ::usleep(20'000);
    }
    EXPECT_EQ(open, 0u);
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
    // The closed connections no longer count against the cap.
    EXPECT_EQ(fetch(s_clip_url).body, s_clip);
}

// A recording another program cuts short while it plays: the answer ends early, the program
// goes on serving, and what it sent cost pieces of the file, not a mapping of it (whose pages
// past the new end are a SIGBUS to whatever reads them).
TEST_F(FileServerTest, AFileCutShortWhileItIsSentEndsOnlyThatAnswer) {
    fs::path path = s_dir / "cut.mp4";
    // resize_file needs a file that exists.
    write(path, "");
    constexpr uintmax_t size = 64ull << 20;
    fs::resize_file(path, size); // sparse: costs no disk
    const std::string url = s_server->allow(path);
    const std::string origin = s_server->origin();
    int port = std::stoi(origin.substr(origin.rfind(':') + 1));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Sent by hand because the test has to stop reading halfway, which curl would not do. The Host
    // line must name the server's own address and port, or the answer is 400.
    const std::string request =
        fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", url.substr(origin.size()), port);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));

    // ru_maxrss is the peak memory of this process, which holds the server as well as the test.
    // Keeping the body here would spoil the measure.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    // Reads while the server's main loop runs, until `enough` bytes of the body came or the
    // server closed. The body is counted, not kept.
    std::string head;
    size_t body = 0;
    bool closed = false;
    auto read_until = [&](size_t enough) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!closed && body < enough && std::chrono::steady_clock::now() < limit) {
            // Server and reader take turns on one thread: the server fills the socket here, then
            // the reader empties some of it below.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buffer[65536];
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                continue;
            }
            // Counts the bytes of this piece that still belong to the head. If 200 of 65536 do,
            // the body grows by 65336.
            size_t at = 0;
            if (!head.ends_with("\r\n\r\n"))
                for (; at < static_cast<size_t>(n) && !head.ends_with("\r\n\r\n"); ++at)
                    head += buffer[at];
            body += static_cast<size_t>(n) - at;
        }
    };
    read_until(1 << 20);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    // The full 64 MiB are promised before the cut, so the server can end the shortened answer only
    // by closing the connection.
    ASSERT_NE(head.find(fmt::format("Content-Length: {}\r\n", size)), std::string::npos) << head;
    // Cut in the middle of a page, past what was sent so far, while the reader waits.
    constexpr uintmax_t cut = (32ull << 20) + 100;
    // 32 MiB + 100 is 33,554,532 bytes, 100 bytes into a page.
    fs::resize_file(path, cut);
    // No body reaches this count, so the reading ends when the server closes or after 60 s.
    read_until(SIZE_MAX);
    ::close(fd);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_TRUE(closed) << "the answer never ended";
    EXPECT_LE(body, cut) << "bytes past the file's end were sent";
    EXPECT_GT(body, 16u << 20) << "the answer ended long before the cut";
    // The limit is 8 MiB, and more than 16 MiB were sent, so holding the sent part in memory would
    // show.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024) << "kilobytes, for " << body << " bytes sent";
    EXPECT_EQ(fetch(s_clip_url).body, s_clip);
    // The file as it is now is served as it is now.
    EXPECT_EQ(fetch(url, {"-I"}).header("content-length"), std::to_string(cut));
}

TEST_F(FileServerTest, ServesNamesWithSpacesAndNonAscii) {
    fs::create_directory(s_dir / "my clips");
    // An unescaped '#' would start a fragment, which curl does not send, and a bare '%' would read
    // as the start of an escape.
    fs::path path = s_dir / "my clips" / "Übung #1 100%.bin";
    write(path, "payload");
    // The detour through "." and ".." must give the same URL as the plain path.
    std::string url = s_server->allow(s_dir / "my clips" / "." / ".." / "my clips" / "Übung #1 100%.bin");
    EXPECT_EQ(url, s_server->url_for(path));
    EXPECT_TRUE(url.starts_with(s_server->origin() + "/"));
    // Unsigned, so that bytes from 0x80 up compare as large values and not as negative ones.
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
    // The first ten bytes, the last ten, and ten from the middle: 536870912 is half of 1 GiB.
    for (const char* range : {"Range: bytes=0-9", "Range: bytes=-10", "Range: bytes=536870912-536870921"}) {
        SCOPED_TRACE(range);
        Reply reply = fetch(url, {"-H", range});
        ASSERT_EQ(reply.status, 206);
        // The unwritten parts of a sparse file read as zeros.
        EXPECT_EQ(reply.body, std::string(10, '\0'));
    }
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // 64 MiB leaves room for ordinary growth but not for a copy of the 1 GiB file.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kilobytes
}

} // namespace
} // namespace vexlo::platform::desktop
