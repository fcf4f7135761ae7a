/*
 * Performs a blocking GET on a fresh libcurl handle and turns its outcome into a response or a
 * sentence for the user. While the transfer runs, libcurl hands header lines and body chunks to
 * two callbacks, which fill one Transfer on the caller's stack. The callbacks also enforce the
 * size cap and leave a flag that is read once the transfer has ended. URL parsing uses the same
 * library, and both entry points go through the one-time global setup first.
 */
#include "platform/update/https.hpp"

#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/log.hpp"

namespace vexlo::platform::update {

namespace {

// One overload for each handle type lets the three smart pointers share this deleter.
struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using HeaderList = std::unique_ptr<curl_slist, CurlFree>;
using UrlPtr = std::unique_ptr<CURLU, CurlFree>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with https_get. `over` records that on_body stopped the transfer, which
// the curl code alone can't tell from other write errors.
struct Transfer {
    Response response;
    std::size_t max_bytes = 0;
    bool over = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Checked before appending, so the body never grows past the cap: with a cap of 10 and 8 bytes
    // held, a chunk of 3 is refused, a chunk of 2 fits.
    if (transfer->response.body.size() + bytes > transfer->max_bytes) {
        transfer->over = true;
        return 0; // ends the transfer with a write error
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

// Keeps the reason phrase of the last status line, the one after any redirects.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // The data isn't null-terminated, so the length has to come from the arguments.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found" is cut to " 404 Not Found", "404 Not Found", " Not Found" and
        // then "Not Found". Each min turns a search without a hit into the end of the line, so a
        // status line with no phrase gives an empty reason.
        std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size())); // before the code
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));              // the code
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n'))
            rest.remove_suffix(1);
        transfer->response.reason = std::string(rest);
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

} // namespace

Result<std::string> url_scheme(const std::string& text) {
    global_init();
    UrlPtr url(curl_url());
    // Schemes libcurl can't transfer are accepted, so the caller can judge the scheme itself. Text
    // without a scheme fails, as no default is asked for.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return fail("not an absolute URL");
    char* scheme = nullptr;
    char* host = nullptr;
    const bool parts = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                       curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // Copied before the free below; the scheme may have been read even when the host was not, so
    // both are freed before `parts` is tested.
    std::string out = scheme ? scheme : "";
    curl_free(scheme);
    curl_free(host);
    if (!parts)
        return fail("not an absolute URL");
    return out;
}

namespace {

std::string_view failure_sentence(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return "The update server took too long to answer. Try again later.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return "Couldn't make a secure connection to the update server.";
    default:
        return "Couldn't reach the update server. Check your internet connection.";
    }
}

} // namespace

Result<Response> https_get(const Request& request) {
    global_init();
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return fail("The network library couldn't start.");
    Transfer transfer;
    transfer.max_bytes = request.max_bytes;
    char error[CURL_ERROR_SIZE] = {};
    // libcurl keeps only the pointer to this list, so it must live until the transfer is over.
    HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // Only HTTPS, for the first address and every redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // The L matters: curl_easy_setopt is variadic and reads a long here.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
    // Lets libcurl refuse a body whose announced length is too large; on_body counts the bytes
    // when no length is announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    // Keeps libcurl from using signals for its timeouts, which wouldn't suit a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vexlo updater");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    if (!request.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());

    const CURLcode done = curl_easy_perform(c);
    // Must come before the general error branch: a stop by on_body surfaces as a write error and
    // would otherwise be reported as a connection problem.
    if (transfer.over || done == CURLE_FILESIZE_EXCEEDED)
        return fail(request.too_big);
    if (done == CURLE_UNSUPPORTED_PROTOCOL)
        return fail("The update server sent Vexlo to an address that isn't HTTPS.");
    if (done != CURLE_OK) {
        // The client's own text is for the log; the user gets what it means for them.
        log_line("update", "{}: {}", request.url, error[0] ? error : curl_easy_strerror(done));
        return fail(std::string(failure_sentence(done)));
    }
    // An HTTP error such as 404 is still a successful transfer here; the caller has to look at the
    // status.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

} // namespace vexlo::platform::update
