#pragma once
// An HTTP server on the loopback address that hands out one model file, well or badly.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace vexlo::review {

// Serves GET /<route>/<file>: "ok" the model, "bad" the model with one byte changed,
// "long" the model twice over, "trickle" the model 1 KB every 50 ms, "stall" a quarter of it
// and then nothing; anything else 404.
class ModelServer {
  public:
    explicit ModelServer(std::string body) : m_body(std::move(body)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_accept = std::jthread([this] { accept_loop(); });
    }
    ~ModelServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_accept.join();
        std::scoped_lock lock(m_lock);
        m_clients.clear(); // joins them; each sees m_stop
        ::close(m_listen);
    }

    std::string url(std::string_view route) const {
        return fmt::format("http://127.0.0.1:{}/{}/", m_port, route);
    }

  private:
    void accept_loop() {
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::scoped_lock lock(m_lock);
            m_clients.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const auto start = request.find(' ') + 2;
        const std::string route = request.substr(start, request.find('/', start) - start);
        std::string body = m_body;
        if (route == "bad")
            body[1000] ^= 1;
        else if (route == "long")
            body += m_body;
        else if (route != "ok" && route != "trickle" && route != "stall") {
            send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                                 body.size()));
        if (route == "stall") {
            // More than the download tool keeps in its write buffer, so the file grows first.
            send_all(fd, std::string_view(body).substr(0, 50'000));
            while (!m_stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        if (route == "trickle") {
            for (std::size_t at = 0; at < body.size() && !m_stop; at += 1024) {
                if (!send_all(fd, std::string_view(body).substr(at, 1024)))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return;
        }
        send_all(fd, body);
    }

    std::string m_body;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock; // guards m_clients
    std::vector<std::jthread> m_clients;
    std::jthread m_accept;
};

} // namespace vexlo::review
