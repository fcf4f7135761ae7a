#include "platform/desktop/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/json.hpp"
#include "base/log.hpp"

namespace vexlo::platform::desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A hand-over is a short argument list; anything larger is not from our own launcher.
constexpr size_t max_message_bytes = 64 * 1024;
// A peer that has not finished its message by then is dropped.
constexpr guint read_deadline_ms = 2000;
// Each open hand-over holds a descriptor; beyond this many the oldest is closed.
constexpr size_t max_open_hand_overs = 16;
// The primary may have taken the lock but not bound its socket yet.
constexpr auto connect_deadline = 2s;
// The primary answers from its main loop, which may still be busy starting up.
constexpr auto ack_deadline = 10s;
constexpr char ack_byte = 'k';

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd;
};

std::string error_text(int code = errno) {
    return std::strerror(code);
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out or poll failed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{.fd = fd, .events = events, .revents = 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

// 0, or the errno of the failure (ETIMEDOUT when the peer stopped reading).
int send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        if (!wait_for(fd, POLLOUT, deadline))
            return ETIMEDOUT;
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return errno;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

struct HandOverMessage {
    std::vector<std::string> args;
    std::string cwd;
};

std::optional<HandOverMessage> parse_message(const std::string& text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto& json = *parsed;
    auto args = json.find("args");
    auto cwd = json.find("cwd");
    if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string())
        return std::nullopt;
    HandOverMessage message;
    for (const auto& arg : *args) {
        if (!arg.is_string())
            return std::nullopt;
        message.args.push_back(arg.get<std::string>());
    }
    message.cwd = cwd->get<std::string>();
    return message;
}

// Lines about connections that were refused or came to nothing are written once per burst: any
// local process of this user can connect without end, and a line for each would fill the log.
// A burst ends when no such connection came for burst_gap; the first line of the next one says
// how many the last one left out.
constexpr auto burst_gap = 10s;

class BurstLog {
  public:
    template <typename... Args> void note(fmt::format_string<Args...> format, Args&&... args) {
        const auto now = Clock::now();
        const bool new_burst = !m_last || now - *m_last >= burst_gap;
        m_last = now;
        if (!new_burst) {
            ++m_left_out;
            return;
        }
        std::string line = fmt::format(format, std::forward<Args>(args)...);
        if (m_left_out > 0)
            line += fmt::format(" (the burst before left out {} more such lines)", m_left_out);
        log_line("single instance", "{}", line);
        m_left_out = 0;
    }

  private:
    std::optional<Clock::time_point> m_last;
    std::uint64_t m_left_out = 0;
};

struct Primary;

// One accepted peer. Its message is read as it arrives, from a watch on the main loop, so a
// peer that stalls holds a descriptor until the deadline but never the loop.
struct PendingHandOver {
    Primary* primary;
    Fd peer;
    std::string text;
    guint read_watch = 0;
    guint deadline_watch = 0;
};

// The primary's side. Lives as long as the process, holding the lock with it.
struct Primary {
    Fd lock;
    Fd listener;
    HandOver on_hand_over;
    std::vector<std::unique_ptr<PendingHandOver>> pending;
    BurstLog burst_log;

    void accept_one();
    void finish(PendingHandOver* hand_over, bool complete);
};

gboolean on_peer_ready(gint, GIOCondition, gpointer data);
gboolean on_peer_deadline(gpointer data);

void Primary::accept_one() {
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer)
        return; // EAGAIN after a peer gave up, or a transient failure: the watch stays.
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != ::getuid()) {
        burst_log.note("refused a connection from uid {}", cred.uid);
        return;
    }
    // The oldest peer makes room, so that idle connections never lock out a real launch.
    if (pending.size() >= max_open_hand_overs)
        finish(pending.front().get(), false);
    auto hand_over = std::make_unique<PendingHandOver>();
    hand_over->primary = this;
    hand_over->peer = std::move(peer);
    hand_over->read_watch = g_unix_fd_add(hand_over->peer.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                          on_peer_ready, hand_over.get());
    hand_over->deadline_watch = g_timeout_add(read_deadline_ms, on_peer_deadline, hand_over.get());
    pending.push_back(std::move(hand_over));
}

// Ends a hand-over: drops its watches and its connection, and on a complete message
// acknowledges it and passes it on.
void Primary::finish(PendingHandOver* hand_over, bool complete) {
    g_source_remove(hand_over->read_watch);
    g_source_remove(hand_over->deadline_watch);
    auto it =
        std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.get() == hand_over; });
    std::unique_ptr<PendingHandOver> owned = std::move(*it);
    pending.erase(it);
    if (!complete) {
        burst_log.note("dropped a hand-over that did not arrive in time");
        return;
    }
    auto message = parse_message(owned->text);
    if (!message) {
        burst_log.note("ignored an unreadable hand-over");
        return;
    }
    // The peer has sent all it will and waits for this byte, so its receive buffer is empty.
    if (int error = send_all(owned->peer.get(), std::string_view(&ack_byte, 1), Clock::now()))
        burst_log.note("could not acknowledge a hand-over: {}", error_text(error));
    owned.reset();
    if (on_hand_over)
        on_hand_over(std::move(message->args), std::move(message->cwd));
}

gboolean on_peer_ready(gint, GIOCondition, gpointer data) {
    auto* hand_over = static_cast<PendingHandOver*>(data);
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(hand_over->peer.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return G_SOURCE_CONTINUE;
        if (n == 0) {
            hand_over->primary->finish(hand_over, true);
            return G_SOURCE_CONTINUE; // already removed by finish
        }
        if (n < 0 || hand_over->text.size() + static_cast<size_t>(n) > max_message_bytes) {
            hand_over->text.clear(); // reads as unreadable
            hand_over->primary->finish(hand_over, true);
            return G_SOURCE_CONTINUE;
        }
        hand_over->text.append(buffer, static_cast<size_t>(n));
    }
}

gboolean on_peer_deadline(gpointer data) {
    auto* hand_over = static_cast<PendingHandOver*>(data);
    hand_over->primary->finish(hand_over, false);
    return G_SOURCE_CONTINUE; // already removed by finish
}

gboolean on_listener_ready(gint, GIOCondition, gpointer data) {
    static_cast<Primary*>(data)->accept_one();
    return G_SOURCE_CONTINUE;
}

// The socket `name` in `dir`. A folder whose path is longer than an address holds (a deep home
// with no runtime folder of the session's) is reached through this process's own handle on it.
Result<sockaddr_un> socket_address(const std::filesystem::path& dir, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = (dir / name).native();
    if (text.size() >= sizeof address.sun_path) {
        // Kept open for as long as the process lives: the address names it.
        const int handle = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0)
            return fail(fmt::format("Couldn't open the runtime folder {}: {}.", dir.native(), error_text()));
        text = fmt::format("/proc/self/fd/{}/{}", handle, name);
        if (text.size() >= sizeof address.sun_path) {
            ::close(handle);
            return fail(fmt::format("The single-instance socket name {} is too long.", name));
        }
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<void> become_primary(Fd lock, const sockaddr_un& address, HandOver on_hand_over) {
    // A socket file left by a primary that died is in the way of bind; we hold the lock, so
    // nobody else is serving on it.
    if (::unlink(address.sun_path) != 0 && errno != ENOENT)
        return fail(fmt::format("Couldn't remove the old single-instance socket {}: {}.", address.sun_path,
                                error_text()));
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener)
        return fail(fmt::format("Couldn't create the single-instance socket: {}.", error_text()));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0)
        return fail(fmt::format("Couldn't listen on the single-instance socket {}: {}.", address.sun_path,
                                error_text()));
    // Never freed: the lock and the socket belong to the process until it ends.
    auto* primary = new Primary{std::move(lock), std::move(listener), std::move(on_hand_over)};
    g_unix_fd_add(primary->listener.get(), G_IO_IN, on_listener_ready, primary);
    return {};
}

Result<void> hand_over(const sockaddr_un& address, const std::vector<std::string>& args,
                       const std::string& cwd) {
    nlohmann::json json = {{"args", args}, {"cwd", cwd}};
    // Arguments are bytes, JSON is UTF-8: a stray byte becomes U+FFFD rather than an exception.
    std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > max_message_bytes)
        return fail("The arguments are too long to pass to the running instance.");

    Fd peer;
    int last_error = 0;
    auto connect_end = Clock::now() + connect_deadline;
    for (;;) {
        peer = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!peer)
            return fail(
                fmt::format("Couldn't create a socket to reach the running instance: {}.", error_text()));
        if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        last_error = errno;
        if (Clock::now() >= connect_end)
            return fail(
                fmt::format("Another instance is running but can't be reached: {}.", error_text(last_error)));
        std::this_thread::sleep_for(50ms);
    }

    auto deadline = Clock::now() + ack_deadline;
    int error = send_all(peer.get(), text, deadline);
    if (error == 0 && ::shutdown(peer.get(), SHUT_WR) != 0)
        error = errno;
    if (error != 0)
        return fail(
            fmt::format("Couldn't pass the arguments to the running instance: {}.", error_text(error)));
    char reply = 0;
    ssize_t n = wait_for(peer.get(), POLLIN, deadline) ? ::recv(peer.get(), &reply, 1, MSG_DONTWAIT) : -1;
    if (n != 1 || reply != ack_byte)
        return fail("The running instance didn't confirm it received the arguments.");
    return {};
}

} // namespace

Result<SingleInstance::Role> SingleInstance::acquire(const std::filesystem::path& runtime_dir,
                                                     const std::string& identifier,
                                                     const std::vector<std::string>& args,
                                                     const std::string& cwd, HandOver on_hand_over) {
    auto address = socket_address(runtime_dir, identifier + ".sock");
    if (!address)
        return fail(address.error());

    // A link planted at the lock's name is never followed: opening it fails instead.
    auto lock_path = runtime_dir / (identifier + ".lock");
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock)
        return fail(fmt::format("Couldn't open the lock file {}: {}.", lock_path.native(), error_text()));
    int locked = 0;
    do
        locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);

    if (locked == 0) {
        auto primary = become_primary(std::move(lock), *address, std::move(on_hand_over));
        if (!primary)
            return fail(primary.error());
        return Role::Primary;
    }
    if (errno != EWOULDBLOCK)
        return fail(fmt::format("Couldn't lock {}: {}.", lock_path.native(), error_text()));

    auto sent = hand_over(*address, args, cwd);
    if (!sent)
        return fail(sent.error());
    return Role::Secondary;
}

} // namespace vexlo::platform::desktop
