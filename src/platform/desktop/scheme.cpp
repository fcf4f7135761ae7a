// The vexlo://localhost/ scheme: page files from the compiled-in table, page commands at
// /__ipc/<name> and the layer's own page operations at /__fw/<op>.
#include <unordered_map>

#include <fmt/format.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "platform/desktop/main_thread.hpp"
#include "platform/desktop/page_ops.hpp"
#include "platform/desktop/registry.hpp"

namespace vexlo::platform::desktop {

// Holds the pending request until the answer is finished on the main thread.
struct ReplyState {
    WebKitURISchemeRequest* request = nullptr; // owned reference
    WebKitWebView* view = nullptr;             // identity only; checked against the live windows
    // Both the sink in dispatch() and the answer it posts share this state, so the reference is
    // dropped only after the last of them is gone, on whatever thread that happens.
    ~ReplyState() {
        if (request) {
            // GObjects are released on the main thread, where WebKit expects them.
            auto* r = request;
            MainThread::post([r] { g_object_unref(r); });
        }
    }
};

Reply::Reply(Sink sink) : m_sink(std::move(sink)) {}

// A sink still set here means no answer was given. Sending an error finishes the page's request
// and frees its waiting slot, so a command that forgets its reply can't hang the page.
Reply::~Reply() {
    if (m_sink)
        error("The program didn't answer.");
}

// The body is valid JSON by itself; the separate kind lets the page tell "no value" from a JSON
// answer without parsing.
void Reply::null() {
    finish("null", "application/json", {'n', 'u', 'l', 'l'});
}

void Reply::json(nlohmann::json value) {
    // Compact output with UTF-8 left as it is. With `replace`, a broken byte sequence in a string
    // becomes U+FFFD; the default handler would throw here.
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    finish("json", "application/json; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Same answer as json(), but the object's keys keep the order in which they were inserted.
void Reply::json_ordered(const nlohmann::ordered_json& value) {
    auto text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    finish("json", "application/json; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end()));
}

void Reply::bytes(std::vector<std::uint8_t> data) {
    finish("bytes", "application/octet-stream", std::move(data));
}

// The sentence is plain text, not JSON. In dispatch() the "error" kind also sends it to the log.
void Reply::error(std::string sentence) {
    finish("error", "text/plain; charset=utf-8", std::vector<std::uint8_t>(sentence.begin(), sentence.end()));
}

void Reply::finish(std::string kind, std::string content_type, std::vector<std::uint8_t> body) {
    // The first answer wins; later ones are ignored.
    if (!m_sink)
        return;
    // The sink is emptied before it is called, so neither the destructor nor an answer given
    // during the call can send a second one.
    auto sink = std::exchange(m_sink, nullptr);
    sink(Answer{std::move(kind), std::move(content_type), std::move(body)});
}

namespace detail {

// Finishes the request but leaves the caller's reference to it alone: whoever took one with
// g_object_ref must still drop it.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::vector<std::uint8_t> body,
                    std::initializer_list<std::pair<const char*, std::string>> headers) {
    // WebKit may read the stream after this function has returned, so the body moves to the heap
    // and belongs to the GBytes, whose free function deletes the vector with the last reference.
    auto* data = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        data->data(), data->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        data);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Content-Type", content_type.c_str());
    soup_message_headers_append(h, "Cache-Control", "no-store");
    for (auto& [name, value] : headers)
        soup_message_headers_append(h, name, value.c_str());
    // This call takes over `h`, which is why it isn't released with the others below.
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response keeps the stream and the stream keeps the bytes, so only the local references
    // go here.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace detail

namespace {

// "save%20as" becomes "save as". A malformed escape such as "%zz" makes GLib return null, which
// turns into an empty string here.
std::string percent_decode(const char* text) {
    char* decoded = g_uri_unescape_string(text, nullptr);
    std::string out = decoded ? decoded : "";
    g_free(decoded);
    return out;
}

void serve_page(WebKitURISchemeRequest* request, const std::string& path) {
    auto& shared = detail::shared();
    auto served = serve_asset(*shared.app->context().assets, path);
    if (!served) {
        std::string text = "Not found";
        detail::finish_request(request, 404, "text/plain; charset=utf-8", {text.begin(), text.end()}, {});
        return;
    }
    // finish_request() needs a vector it can own, so the asset's bytes are copied out of the
    // table.
    std::vector<std::uint8_t> body(served->bytes.begin(), served->bytes.end());
    // The policy governs documents, so only HTML gets the header; scripts, styles and pictures go
    // without it.
    if (served->asset->mime.starts_with("text/html"))
        detail::finish_request(request, 200, std::string(served->asset->mime), std::move(body),
                               {{"Content-Security-Policy", shared.csp}});
    else
        detail::finish_request(request, 200, std::string(served->asset->mime), std::move(body), {});
}

// The commands of each web view that wait for their answers: counted from their arrival to the
// answer's finish, on the main thread only.
std::unordered_map<WebKitWebView*, std::size_t> g_waiting;

// The first command of a view creates its entry at zero. Each true result must be matched by
// exactly one free_waiting_slot(), or the view slowly runs out of slots; after false there is
// nothing to free.
bool take_waiting_slot(WebKitWebView* view) {
    auto& waiting = g_waiting[view];
    if (waiting >= kMaxWaitingCommands)
        return false;
    ++waiting;
    return true;
}

// The entry goes when its count reaches zero, so closed views leave nothing behind. The pointer is
// only a key and is never followed, so the view may be gone already.
void free_waiting_slot(WebKitWebView* view) {
    auto it = g_waiting.find(view);
    if (it != g_waiting.end() && --it->second == 0)
        g_waiting.erase(it);
}

// Carries a command across the asynchronous read of its body. It owns a reference to the request,
// which passes on to dispatch(), and the stream that collects the body, which on_body_read()
// releases.
struct PendingCall {
    WebKitURISchemeRequest* request;
    WebKitWebView* view;
    std::string path;
    GOutputStream* sink;
};

// Called with the whole request body read.
void dispatch(WebKitURISchemeRequest* request, WebKitWebView* view, const std::string& path,
              std::vector<std::uint8_t> body) {
    // Looked up after the body was read, so a window that closed in the meantime is refused here
    // as well.
    auto* entry = detail::find(view);
    if (!entry) {
        // Only the program's own windows may call it; anything else gets its answer at once,
        // so nothing waits on a request that would otherwise never be finished.
        const std::string text = "Only Vexlo's own windows can send commands.";
        detail::finish_request(request, 403, "text/plain; charset=utf-8", {text.begin(), text.end()},
                               {{"X-Vexlo-Kind", "error"}});
        // No ReplyState exists yet, so the reference and the slot are given back by hand.
        g_object_unref(request);
        free_waiting_slot(view);
        return;
    }
    auto state = std::make_shared<ReplyState>();
    state->request = request; // takes the reference
    state->view = view;
    // A refusal is the user's sentence on the page; the log keeps it too, with what refused it.
    const std::string what = percent_decode(path.c_str() + (path.starts_with("/__fw/") ? 6 : 7));
    // May run on whatever thread answers, so it only logs and posts; the slot count, the windows
    // and WebKit are touched on the main thread.
    auto sink = [state, what](Answer answer) {
        if (answer.kind == "error")
            log_line(what, "{}",
                     std::string_view(reinterpret_cast<const char*>(answer.body.data()), answer.body.size()));
        MainThread::post([state, answer = std::move(answer)]() mutable {
            // Freed before the window check, so the count also goes down for an answer that is
            // dropped.
            free_waiting_slot(state->view);
            // An answer for a window that has gone is dropped.
            if (!detail::find(state->view))
                return;
            // Errors of a command go out with status 200 too; the page tells them apart by
            // X-Vexlo-Kind.
            detail::finish_request(state->request, 200, answer.content_type, std::move(answer.body),
                                   {{"X-Vexlo-Kind", answer.kind}});
        });
    };
    // From here on the reply is responsible for the request: if `call` is destroyed unanswered,
    // its destructor sends the error.
    CommandCall call{.name = {},
                     .window = entry->label,
                     .args = std::nullopt,
                     .body = {},
                     .headers = {},
                     .reply = Reply(std::move(sink))};

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* type = headers ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    // A prefix match, so parameters after the type don't matter. A missing Content-Type means JSON
    // arguments.
    bool raw = type && g_str_has_prefix(type, "application/octet-stream");
    if (raw) {
        SoupMessageHeadersIter it;
        const char *name, *value;
        soup_message_headers_iter_init(&it, headers);
        while (soup_message_headers_iter_next(&it, &name, &value)) {
            // Header names ignore case, so the key is lowered: "X-Vexlo-Arg-Name" gives "name",
            // what follows the 12 characters of the prefix. If a key comes twice, the last value
            // stays.
            if (g_ascii_strncasecmp(name, "X-Vexlo-Arg-", 12) == 0) {
                std::string key = name + 12;
                for (auto& c : key)
                    c = static_cast<char>(g_ascii_tolower(c));
                call.headers[key] = percent_decode(value);
            }
        }
        call.body = std::move(body);
    } else {
        // Bounded in depth while it is read: a command may walk over its arguments.
        auto parsed = parse_json({reinterpret_cast<const char*>(body.data()), body.size()});
        // Valid JSON isn't enough: an array or a bare number is refused, so handlers can look up
        // arguments by name.
        if (!parsed || !parsed->is_object()) {
            call.reply.error("The command's arguments couldn't be read.");
            return;
        }
        call.args = std::move(*parsed);
    }

    if (path.starts_with("/__fw/")) {
        // Page operations leave `call.name` empty; the operation is what follows the six
        // characters of "/__fw/".
        detail::run_page_op(percent_decode(path.c_str() + 6), call);
        return;
    }
    call.name = percent_decode(path.c_str() + 7);
    auto& handler = detail::shared().handler;
    // A handler returns false for a name it doesn't know, which ends like having no handler at
    // all.
    if (!handler || !handler(call))
        call.reply.error(fmt::format("Command {} not found.", call.name));
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<PendingCall*>(data);
    GError* error = nullptr;
    g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
    std::vector<std::uint8_t> body;
    // A failed read goes on with an empty body, so dispatch() still runs and the reference and the
    // slot aren't lost.
    if (error) {
        g_error_free(error);
    } else {
        auto* mem = G_MEMORY_OUTPUT_STREAM(pending->sink);
        auto* bytes = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(mem));
        // The data size counts the bytes written, not the larger buffer. The buffer belongs to the
        // stream, so it is copied before the stream is released.
        body.assign(bytes, bytes + g_memory_output_stream_get_data_size(mem));
    }
    g_object_unref(pending->sink);
    dispatch(pending->request, pending->view, pending->path, std::move(body));
    delete pending;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!g_str_has_prefix(uri, "vexlo://localhost/") || !path) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Unknown address");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string p = path;
    bool call = p.starts_with("/__ipc/") || p.starts_with("/__fw/");
    if (!call) {
        serve_page(request, p);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || g_strcmp0(method, "POST") != 0) {
        std::string text = "Commands are sent with POST.";
        detail::finish_request(request, 405, "text/plain; charset=utf-8", {text.begin(), text.end()},
                               {{"X-Vexlo-Kind", "error"}});
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    // Once the slot is taken, dispatch() must be reached, now or after the read: it frees the slot
    // itself or through the reply.
    if (!take_waiting_slot(view)) {
        // Refused before its body is read: what a flood costs is this answer alone.
        const std::string_view text = kBusySentence;
        detail::finish_request(request, 200, "text/plain; charset=utf-8", {text.begin(), text.end()},
                               {{"X-Vexlo-Kind", "error"}});
        return;
    }
    // Keeps the request alive after this callback returns, until its answer is finished.
    g_object_ref(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
        dispatch(request, view, p, {});
        return;
    }
    auto* pending = new PendingCall{request, view, p, g_memory_output_stream_new_resizable()};
    g_output_stream_splice_async(pending->sink, body,
                                 static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                                                       G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
                                 G_PRIORITY_DEFAULT, nullptr, on_body_read, pending);
    // The running splice holds its own reference to the body stream.
    g_object_unref(body);
}

} // namespace

namespace detail {

void register_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "vexlo", on_request, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Pages count as a secure context, which some web features require.
    webkit_security_manager_register_uri_scheme_as_secure(security, "vexlo");
    // Lets pages make cross-origin requests to this scheme under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vexlo");
    // Pages may show local files (the review page's video plays the recording from disk); each
    // page's policy lets only media come from there.
    webkit_security_manager_register_uri_scheme_as_local(security, "vexlo");
}

} // namespace detail

} // namespace vexlo::platform::desktop
