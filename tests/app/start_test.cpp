// The program's start, run by the WebKitGTK test host with a test page in place of the bar:
// what is asked beside the start rather than waited for reaches the bar all the same. Needs
// the test display and the sound server of scripts/test, whose microphone is its default source.
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "driven_program.hpp"
#include "tray_bus.hpp"

namespace {

class Start : public testing::Test, protected DrivenProgram {
  protected:
    Start() : DrivenProgram("vexlo-start") {}

    void SetUp() override {
        prepare();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(start()) << "the page didn't start";
    }
    void TearDown() override { stop(HasFailure()); }
};

// Whether a microphone is there is asked from the first moment on and not waited for: the
// answer comes to the bar once it is there, before or after "ready".
TEST_F(Start, TheBarHearsThatAMicrophoneIsThere) {
    EXPECT_TRUE(eventually([&] {
        const auto view = drive("get_view");
        return view.is_object() && view.value("hasMic", false);
    }));
}

// The session bus at `path`, up only once open() is called: a socket there that passes each
// connection on to the real bus, as a bus that comes up late at login.
class LateBus {
  public:
    explicit LateBus(std::filesystem::path path) : m_path(std::move(path)) {}
    ~LateBus() {
        m_stop = true;
        if (m_accepting.joinable())
            m_accepting.join();
        for (auto& t : m_pipes)
            t.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    std::string address() const { return "unix:path=" + m_path.string(); }
    void open(const std::string& real_address) {
        m_listener = listening(m_path);
        ASSERT_GE(m_listener, 0);
        const std::string real = real_address.substr(real_address.find('=') + 1,
                                                     real_address.find(',') - real_address.find('=') - 1);
        m_accepting = std::thread([this, real] {
            while (!m_stop) {
                pollfd p{m_listener, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const int program = ::accept(m_listener, nullptr, nullptr);
                const int bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un at = address_of(real);
                if (program < 0 || ::connect(bus, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                    ADD_FAILURE() << "the relay can't reach the bus at " << real;
                    return;
                }
                m_pipes.emplace_back([this, program, bus] { pipe(program, bus); });
            }
        });
    }

  private:
    static sockaddr_un address_of(const std::string& path) {
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        path.copy(at.sun_path, sizeof at.sun_path - 1);
        return at;
    }
    static int listening(const std::filesystem::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un at = address_of(path.string());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0)
            return -1;
        return fd;
    }
    // Both ways until either side closes.
    void pipe(int a, int b) {
        char buffer[65536];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!m_stop) {
            if (::poll(p, 2, 100) <= 0)
                continue;
            const int from = p[0].revents ? a : b, to = from == a ? b : a;
            const ssize_t n = ::read(from, buffer, sizeof buffer);
            if (n <= 0 || ::send(to, buffer, n, MSG_NOSIGNAL) != n)
                break;
        }
        ::close(a);
        ::close(b);
    }

    std::filesystem::path m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop = false;
    std::thread m_accepting;
    std::vector<std::thread> m_pipes;
};

class LateBusStart : public Start {
  protected:
    void SetUp() override {
        prepare();
        if (HasFatalFailure())
            return;
        real = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        watcher.emplace();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        const bool started = start();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", real.c_str(), 1);
        ASSERT_TRUE(started) << "the page didn't start";
    }
    std::string real;
    std::optional<tray_bus::Watcher> watcher;
    LateBus bus{dir / "bus"};
};

// On a slow login the session bus isn't up when the program starts: the tray registers with the
// panel once it is.
TEST_F(LateBusStart, TheTrayRegistersOnceTheBusIsUp) {
    bus.open(real);
    EXPECT_TRUE(eventually([&] {
        return watcher->sender_of("/org/ayatana/NotificationItem/tray").has_value();
    })) << "the tray registers with the panel";
    EXPECT_EQ(output_of("grep -c CRITICAL '" + (dir / "log.txt").string() + "'"), "0\n");
}

} // namespace
