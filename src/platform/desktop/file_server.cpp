#include "platform/desktop/file_server.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <glib.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include "base/log.hpp"

namespace vexlo::platform::desktop {

namespace {

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
template <typename T> struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using ObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<char, GFree>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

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

void answer_file(SoupServerMessage* msg, const std::string& path, bool with_body) {
    std::error_code error;
    // Only regular files: opening a FIFO to map it would block the main loop.
    if (!std::filesystem::is_regular_file(path, error))
        return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    GError* raw_error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, &raw_error);
    if (!mapped) {
        ErrorPtr map_error(raw_error);
        log_line("file server", "{}: {}", path, map_error->message);
        return answer_status(msg, SOUP_STATUS_NOT_FOUND);
    }
    // Mapped, not read: a recording of several gigabytes costs only the pages sent.
    BytesPtr bytes(g_mapped_file_get_bytes(mapped));
    g_mapped_file_unref(mapped);
    uint64_t size = g_bytes_get_size(bytes.get());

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
        soup_message_headers_set_content_range(response, static_cast<goffset>(span.first),
                                               static_cast<goffset>(span.last), static_cast<goffset>(size));
    }
    soup_message_headers_set_content_type(response, content_type(path), nullptr);
    // Set for HEAD too, where no body is attached.
    soup_message_headers_set_content_length(response, static_cast<goffset>(length));
    if (with_body && length > 0) {
        BytesPtr slice(g_bytes_new_from_bytes(bytes.get(), first, length));
        soup_message_body_append_bytes(soup_server_message_get_response_body(msg), slice.get());
    }
    answer_status(msg, span.kind == Span::Kind::Part ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK);
}

} // namespace

struct FileServer::Impl {
    SoupServer* server = nullptr;
    std::set<std::string> allowed; // normal_path() forms; main thread

    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        const auto& self = *static_cast<const FileServer*>(data);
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
        if (!self.m_impl->allowed.contains(file))
            return answer_status(msg, SOUP_STATUS_NOT_FOUND);
        answer_file(msg, file, !head);
    }
};

Result<FileServer*> FileServer::start() {
    auto token = random_token();
    if (!token)
        return fail(token.error());

    ObjectPtr<SoupServer> server(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr)));
    GError* raw_error = nullptr;
    if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
        ErrorPtr error(raw_error);
        return fail(fmt::format("Couldn't start the local file server: {}.", error->message));
    }
    GSList* uris = soup_server_get_uris(server.get());
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0)
        return fail("The local file server didn't get a port.");

    // Never freed: the server and its allow-list serve until the process ends. Requests are
    // only read once the main loop runs, so the handler may come after listening.
    auto* self = new FileServer();
    self->m_origin = fmt::format("http://127.0.0.1:{}", port);
    self->m_token = std::move(*token);
    self->m_impl = new Impl{.server = server.release(), .allowed = {}};
    soup_server_add_handler(self->m_impl->server, nullptr, &Impl::handle, self, nullptr);
    log_line("file server", "listening on {}", self->m_origin);
    return self;
}

std::string FileServer::allow(const std::filesystem::path& path) {
    m_impl->allowed.insert(normal_path(path));
    return url_for(path);
}

std::string FileServer::url_for(const std::filesystem::path& path) const {
    CharPtr escaped(g_uri_escape_string(normal_path(path).c_str(), "/", FALSE));
    return fmt::format("{}/{}{}", m_origin, m_token, escaped.get());
}

} // namespace vexlo::platform::desktop
