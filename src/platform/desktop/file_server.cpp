#include "platform/desktop/file_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/log.hpp"

namespace vexlo::platform::desktop {

namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
template <typename T> struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<char, GFree>;

Result<std::string> random_token() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(
                fmt::format("Couldn't get random bytes for the file server: {}.", std::strerror(errno)));
        filled += static_cast<size_t>(n);
    }
    std::string token;
    for (unsigned char byte : bytes)
        token += fmt::format("{:02x}", byte);
    return token;
}

// The form a path has on the allow-list and in addresses.
std::string normal_path(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return (error ? path : absolute).lexically_normal().native();
}

std::optional<uint64_t> parse_count(std::string_view text) {
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

struct Span {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    uint64_t first = 0; // inclusive, for Part
    uint64_t last = 0;
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n". Several ranges or a header we can't read
// are answered with the whole file, which HTTP allows.
Span parse_range(std::string_view header, uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos)
        return {};
    header.remove_prefix(unit.size());
    auto dash = header.find('-');
    if (dash == std::string_view::npos)
        return {};
    auto from = header.substr(0, dash);
    auto to = header.substr(dash + 1);

    if (from.empty()) {
        auto suffix = parse_count(to);
        if (!suffix)
            return {};
        if (*suffix == 0 || size == 0)
            return {.kind = Span::Kind::Unsatisfiable};
        return {.kind = Span::Kind::Part, .first = size - std::min(*suffix, size), .last = size - 1};
    }
    auto first = parse_count(from);
    auto last = to.empty() ? std::optional<uint64_t>(UINT64_MAX) : parse_count(to);
    if (!first || !last || *last < *first)
        return {};
    if (*first >= size)
        return {.kind = Span::Kind::Unsatisfiable};
    return {.kind = Span::Kind::Part, .first = *first, .last = std::min(*last, size - 1)};
}

const char* content_type(const std::string& path) {
    auto extension = std::filesystem::path(path).extension().native();
    return g_ascii_strcasecmp(extension.c_str(), ".mp4") == 0 ? "video/mp4" : "application/octet-stream";
}

void answer_status(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
}

// The file an allowed path named when it was allowed.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

// What a served file's body sends: read a piece at a time as libsoup writes them, never
// mapped, so a file cut short by another program meanwhile ends the answer instead of the
// program (a mapped page past the new end is a SIGBUS).
struct Sending {
    int fd = -1;
    uint64_t next = 0; // the next byte to read
    uint64_t end = 0;  // one past the last byte to send
    std::string path;
    ~Sending() {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr uint64_t piece_bytes = 256 * 1024;

// Appends the next piece to the body, or completes it when all was sent. False when the file
// no longer holds the bytes promised.
bool send_piece(SoupServerMessage* msg, Sending& sending) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (sending.next >= sending.end) {
        soup_message_body_complete(body);
        return true;
    }
    const auto want = static_cast<size_t>(std::min(piece_bytes, sending.end - sending.next));
    auto* piece = static_cast<char*>(g_malloc(want));
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::pread(sending.fd, piece + got, want - got, static_cast<off_t>(sending.next + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < want) {
        g_free(piece);
        return false;
    }
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(piece), want);
    sending.next += want;
    return true;
}

void on_wrote_piece(SoupServerMessage* msg, gpointer data) {
    auto& sending = *static_cast<Sending*>(data);
    if (send_piece(msg, sending))
        return;
    // Too late for another status: the promised length can't be met, so the connection is
    // closed and the player sees the answer end early.
    log_line("file server", "{} got shorter while it was being sent", sending.path);
    if (GSocket* socket = soup_server_message_get_socket(msg))
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    soup_message_body_complete(soup_server_message_get_response_body(msg));
}

void answer_file(SoupServerMessage* msg, const std::string& path, Identity identity, bool with_body) {
    // A link or another file put at the path after it was allowed is not served, and neither is
    // a FIFO (non-blocking, so opening one cannot stall the main loop).
    auto file = open_regular(path, OpenFor::Read);
    if (!file || file->device() != identity.device || file->inode() != identity.inode)
        return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    auto sending = std::make_unique<Sending>();
    sending->path = path;
    uint64_t size = file->bytes();
    sending->fd = file->release();

    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    const char* range_header = soup_message_headers_get_one(request, "Range");
    Span span = range_header ? parse_range(range_header, size) : Span{};
    // libsoup answers a Range itself when the handler leaves a 200 with a full body, but it
    // first copies the whole body into one buffer. Ranges are answered here instead, and the
    // header is dropped so libsoup never repeats the work on a 200.
    soup_message_headers_remove(request, "Range");

    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_replace(response, "Cache-Control", "no-store");
    if (span.kind == Span::Kind::Unsatisfiable) {
        soup_message_headers_replace(response, "Content-Range", fmt::format("bytes */{}", size).c_str());
        return answer_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }
    uint64_t first = 0;
    uint64_t length = size;
    if (span.kind == Span::Kind::Part) {
        first = span.first;
        length = span.last - span.first + 1;
    }
    if (with_body && length > 0) {
        // A recording of several gigabytes costs one piece at a time: sent pieces are let go.
        sending->next = first;
        sending->end = first + length;
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        soup_message_body_set_accumulate(body, FALSE);
        if (!send_piece(msg, *sending))
            return answer_status(msg, SOUP_STATUS_NOT_FOUND);
        Sending* kept = sending.release();
        g_object_set_data_full(G_OBJECT(msg), "vexlo-sending", kept,
                               [](gpointer data) { delete static_cast<Sending*>(data); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_piece), kept);
    }
    if (span.kind == Span::Kind::Part)
        soup_message_headers_set_content_range(response, static_cast<goffset>(span.first),
                                               static_cast<goffset>(span.last), static_cast<goffset>(size));
    soup_message_headers_set_content_type(response, content_type(path), nullptr);
    // Set for HEAD too, where no body is attached.
    soup_message_headers_set_content_length(response, static_cast<goffset>(length));
    answer_status(msg, span.kind == Span::Kind::Part ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK);
}

// Connections kept at once, and how long one may wait for (or dawdle over) a request.
constexpr size_t max_connections = 32;
constexpr unsigned idle_seconds = 5;

} // namespace

struct FileServer::Impl {
    SoupServer* server = nullptr;
    GSocketService* service = nullptr;
    std::string host;                        // the only Host header answered
    std::map<std::string, Identity> allowed; // by normal_path() form; main thread

    // A connection waiting for a request has a deadline; one whose request is being answered
    // has none, so a slow player reading a long recording is not cut off.
    struct Connection {
        GSocketConnection* stream = nullptr; // not owned; libsoup holds it while it is open
        guint deadline = 0;
    };
    std::map<uint16_t, Connection> connections; // by the client's port

    static uint16_t client_port(SoupServerMessage* msg) {
        GSocketAddress* address = soup_server_message_get_remote_address(msg);
        return G_IS_INET_SOCKET_ADDRESS(address)
                   ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address))
                   : 0;
    }

    void cut(Connection& connection) {
        if (connection.deadline)
            g_source_remove(connection.deadline);
        connection.deadline = 0;
        // libsoup sees the end of the stream and lets the connection go.
        g_socket_shutdown(g_socket_connection_get_socket(connection.stream), TRUE, TRUE, nullptr);
    }

    void arm(uint16_t port) {
        auto it = connections.find(port);
        if (it == connections.end())
            return;
        if (it->second.deadline)
            g_source_remove(it->second.deadline);
        struct Fire {
            Impl* impl;
            uint16_t port;
        };
        it->second.deadline = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, idle_seconds,
            [](gpointer data) -> gboolean {
                auto* fire = static_cast<Fire*>(data);
                auto found = fire->impl->connections.find(fire->port);
                if (found != fire->impl->connections.end()) {
                    found->second.deadline = 0; // this source ends on return
                    fire->impl->cut(found->second);
                }
                return G_SOURCE_REMOVE;
            },
            new Fire{this, port}, [](gpointer data) { delete static_cast<Fire*>(data); });
    }

    void disarm(uint16_t port) {
        auto it = connections.find(port);
        if (it != connections.end() && it->second.deadline) {
            g_source_remove(it->second.deadline);
            it->second.deadline = 0;
        }
    }

    static gboolean incoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer data) {
        auto& self = *static_cast<Impl*>(data);
        if (self.connections.size() >= max_connections) {
            // Make room by dropping the oldest connection that is only waiting; when every one
            // is busy answering, the newcomer is turned away.
            auto waiting = std::find_if(self.connections.begin(), self.connections.end(),
                                        [](const auto& entry) { return entry.second.deadline != 0; });
            if (waiting == self.connections.end())
                return TRUE; // closed when the service lets it go
            self.cut(waiting->second);
            self.connections.erase(waiting);
        }
        GSocketAddress* local = g_socket_connection_get_local_address(stream, nullptr);
        GSocketAddress* remote = g_socket_connection_get_remote_address(stream, nullptr);
        uint16_t port = G_IS_INET_SOCKET_ADDRESS(remote)
                            ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote))
                            : 0;
        GError* raw_error = nullptr;
        bool taken = local && remote &&
                     soup_server_accept_iostream(self.server, G_IO_STREAM(stream), local, remote, &raw_error);
        if (local)
            g_object_unref(local);
        if (remote)
            g_object_unref(remote);
        if (!taken) {
            ErrorPtr error(raw_error);
            log_line("file server", "couldn't take a connection: {}", error ? error->message : "no address");
            return TRUE;
        }
        self.connections[port] = {.stream = stream, .deadline = 0};
        self.arm(port);
        struct Gone {
            Impl* impl;
            uint16_t port;
            GSocketConnection* stream;
        };
        g_object_weak_ref(
            G_OBJECT(stream),
            [](gpointer gone_data, GObject*) {
                auto* gone = static_cast<Gone*>(gone_data);
                auto it = gone->impl->connections.find(gone->port);
                if (it != gone->impl->connections.end() && it->second.stream == gone->stream) {
                    if (it->second.deadline)
                        g_source_remove(it->second.deadline);
                    gone->impl->connections.erase(it);
                }
                delete gone;
            },
            new Gone{&self, port, stream});
        return TRUE;
    }

    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        const auto& self = *static_cast<const FileServer*>(data);
        // Only pages of this program, which name the loopback address and port; a name that
        // merely resolves here (another site rebound to 127.0.0.1) is turned away.
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        if (!host || self.m_impl->host != host)
            return answer_status(msg, SOUP_STATUS_BAD_REQUEST);
        const char* method = soup_server_message_get_method(msg);
        bool head = std::strcmp(method, SOUP_METHOD_HEAD) == 0;
        if (!head && std::strcmp(method, SOUP_METHOD_GET) != 0) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
            return answer_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        }
        std::string_view request_path(path);
        std::string prefix = fmt::format("/{}/", self.m_token);
        if (!request_path.starts_with(prefix))
            return answer_status(msg, SOUP_STATUS_NOT_FOUND);
        // libsoup hands over the path already percent-decoded; from the slash after the token
        // on, it is the absolute path.
        std::string file(request_path.substr(prefix.size() - 1));
        auto allowed = self.m_impl->allowed.find(file);
        if (allowed == self.m_impl->allowed.end())
            return answer_status(msg, SOUP_STATUS_NOT_FOUND);
        answer_file(msg, file, allowed->second, !head);
    }
};

Result<FileServer*> FileServer::start() {
    auto token = random_token();
    if (!token)
        return fail(token.error());

    // Connections are accepted here rather than by libsoup so they can be counted and timed.
    ObjectPtr<SoupServer> server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    ObjectPtr<GSocketService> service(g_socket_service_new());
    ObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    ObjectPtr<GSocketAddress> wanted(g_inet_socket_address_new(loopback.get(), 0));
    // Room for a burst of connections before the main loop gets to them.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(service.get()), 2 * max_connections);
    GSocketAddress* raw_bound = nullptr;
    GError* raw_error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), wanted.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &raw_bound, &raw_error)) {
        ErrorPtr error(raw_error);
        return fail(fmt::format("Couldn't start the local file server: {}.", error->message));
    }
    ObjectPtr<GSocketAddress> bound(raw_bound);
    int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    if (port <= 0)
        return fail("The local file server didn't get a port.");

    // Never freed: the server and its allow-list serve until the process ends. Requests are
    // only read once the main loop runs, so the handler may come after listening.
    auto* self = new FileServer();
    self->m_origin = fmt::format("http://127.0.0.1:{}", port);
    self->m_token = std::move(*token);
    self->m_impl = new Impl{};
    Impl* impl = self->m_impl;
    impl->server = server.release();
    impl->service = service.release();
    impl->host = fmt::format("127.0.0.1:{}", port);
    soup_server_add_handler(impl->server, nullptr, &Impl::handle, self, nullptr);
    g_signal_connect(impl->service, "incoming", G_CALLBACK(&Impl::incoming), impl);
    g_signal_connect(impl->server, "request-read",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer data) {
                         static_cast<Impl*>(data)->disarm(Impl::client_port(msg));
                     }),
                     impl);
    g_signal_connect(impl->server, "request-finished",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer data) {
                         static_cast<Impl*>(data)->arm(Impl::client_port(msg));
                     }),
                     impl);
    g_socket_service_start(impl->service);
    log_line("file server", "listening on {}", self->m_origin);
    return self;
}

std::string FileServer::allow(const std::filesystem::path& path) {
    // The file is pinned as it is now; a link or another file swapped in later is refused.
    std::string key = normal_path(path);
    struct stat info {};
    if (::lstat(key.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        m_impl->allowed[key] = {.device = info.st_dev, .inode = info.st_ino};
    else
        m_impl->allowed.erase(key);
    return url_for(path);
}

std::string FileServer::url_for(const std::filesystem::path& path) const {
    CharPtr escaped(g_uri_escape_string(normal_path(path).c_str(), "/", FALSE));
    return fmt::format("{}/{}{}", m_origin, m_token, escaped.get());
}

} // namespace vexlo::platform::desktop
