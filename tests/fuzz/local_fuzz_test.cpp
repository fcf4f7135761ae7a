// The local interface other processes talk to: the single-instance socket, served on this
// thread's main loop while a client thread sends seeded random and mutated messages the way any
// local process could.
#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "generator.hpp"
#include "platform/desktop/single_instance.hpp"
#include "scratch.hpp"

using namespace vexlo;
using test::fuzz::Generator;
using test::fuzz::shown;
namespace fs = std::filesystem;

namespace {

// Runs `client` on its own thread while this one runs the default main loop, until it returns.
template <typename F> void serve_while(F client) {
    std::atomic<bool> done = false;
    std::jthread worker([&] {
        client();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
}

// Sends `data` (the peer may stop reading early), closes the sending side and reads everything
// that comes back within 10 s; none on a time-out.
std::optional<std::string> send_and_read(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[65536];
    for (;;) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 10000) <= 0)
            return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

// A well-formed hand-over is acknowledged and passed on exactly as sent; anything else is never
// passed on, and nothing stalls the loop or stops later hand-overs.
TEST(FuzzLocal, SingleInstanceMessages) {
    const fs::path dir = test::scratch_dir("fuzz-single-instance");
    std::vector<std::pair<std::vector<std::string>, std::string>> received;
    auto role = platform::desktop::SingleInstance::acquire(
        dir, "app", {}, "/", [&](std::vector<std::string> args, std::string cwd) {
            received.emplace_back(std::move(args), std::move(cwd));
        });
    ASSERT_TRUE(role) << role.error();
    ASSERT_EQ(*role, platform::desktop::SingleInstance::Role::Primary);

    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    const std::string sock = (dir / "app.sock").string();
    ASSERT_LT(sock.size(), sizeof address.sun_path);
    std::copy(sock.begin(), sock.end(), address.sun_path);

    Generator gen(0x51c0);
    std::vector<std::pair<std::vector<std::string>, std::string>> sent_good;
    int inputs = 0, acknowledged = 0;
    std::string failure;
    serve_while([&] {
        for (int i = 0; i < 1500 && failure.empty(); ++i) {
            // Texts as the launcher sends them: broken UTF-8 comes through as U+FFFD.
            nlohmann::json good = {{"args", nlohmann::json::array()},
                                   {"cwd", i % 7 ? "/home/user" : gen.text()}};
            for (std::size_t n = gen.below(4); n > 0; --n)
                good["args"].push_back(gen.text());
            good = nlohmann::json::parse(test::fuzz::dump(good));
            const auto args = good["args"].get<std::vector<std::string>>();
            const auto cwd = good["cwd"].get<std::string>();
            std::string message;
            const bool well_formed = i % 4 == 0;
            switch (i % 4) {
            case 0:
                message = test::fuzz::dump(good);
                break;
            case 1:
                message = test::fuzz::dump(gen.mutate(good));
                break;
            case 2:
                message = gen.mutate(test::fuzz::dump(good));
                break;
            default:
                message = gen.chance(50) ? gen.bytes(200) : test::fuzz::dump(gen.json());
                break;
            }
            const bool fits = message.size() <= 64 * 1024;
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                failure = "can't connect after " + shown(message);
                ::close(fd);
                break;
            }
            ++inputs;
            auto answer = send_and_read(fd, message);
            ::close(fd);
            if (!answer) {
                failure = "no answer to " + shown(message);
                break;
            }
            const bool acked = *answer == "k";
            acknowledged += acked;
            if (well_formed && fits && !acked)
                failure = "a well-formed hand-over was not acknowledged: " + shown(message);
            if (well_formed && fits)
                sent_good.emplace_back(args, cwd);
        }
    });
    ASSERT_EQ(failure, "");
    // Only acknowledged hand-overs were passed on, the well-formed ones among them exactly as sent.
    ASSERT_EQ(static_cast<int>(received.size()), acknowledged);
    std::size_t next = 0;
    for (const auto& got : received)
        if (next < sent_good.size() && got == sent_good[next])
            ++next;
    EXPECT_EQ(next, sent_good.size());
    std::cout << "single-instance messages: " << inputs << " inputs, " << acknowledged << " handed over\n";
    fs::remove_all(dir);
}
