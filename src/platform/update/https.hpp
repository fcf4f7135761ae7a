#pragma once
// One HTTPS GET with libcurl, for the updater. Only "https" is spoken, also after a redirect;
// every request has a connect and a total time limit and a cap on the body's size.
//
//     auto got = https_get({.url = url, .accept = "application/json", .max_bytes = 1 << 20});
//     if (!got) return fail(got.error());   // a sentence; the client's own text is in the log
//     if (got->status == 204) ...
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace vexlo::platform::update {

struct Request {
    std::string url;
    std::string accept;        // the Accept header
    std::size_t max_bytes = 0; // a longer body fails with `too_big`
    std::string too_big;       // the sentence for that
    std::chrono::milliseconds connect_limit{15'000};
    std::chrono::milliseconds total_limit{60'000};
    std::string ca_file; // empty: the system's certificate authorities
};

struct Response {
    long status = 0;
    std::string reason; // the status line's reason phrase ("Not Found")
    std::string body;
};

// Blocks until the answer is complete or a limit is reached. Any thread, no lock held.
[[nodiscard]] Result<Response> https_get(const Request& request);

// Whether `text` parses as an absolute URL (scheme and host), and its scheme in lower case.
[[nodiscard]] Result<std::string> url_scheme(const std::string& text);

} // namespace vexlo::platform::update
