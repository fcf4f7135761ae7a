#pragma once
// The local-file endpoint: WebKitGTK cannot play <video> from a custom scheme, so files the
// program allows are served over loopback HTTP (libsoup 3 on 127.0.0.1, random port) under a
// random per-run token: http://127.0.0.1:<port>/<token>/<percent-encoded absolute path>.
// Only exact allowed paths are answered (404 otherwise), and only while the same regular file is
// there; GET and HEAD, Range answered 206. Only Host 127.0.0.1:<port> is answered, connections
// are capped, and one that waits for a request more than a few seconds is closed.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vexlo::platform::desktop {

class FileServer {
  public:
    // Starts listening on the default GLib main context. Main thread. The server lives until
    // the process ends.
    [[nodiscard]] static Result<FileServer*> start();

    // "http://127.0.0.1:<port>", for the page policy's media-src.
    const std::string& origin() const { return m_origin; }

    // Adds exactly `path` (made absolute) to the allow-list and returns its address. Main thread.
    std::string allow(const std::filesystem::path& path);

    // The address `path` has (or would have) on this server. Any thread.
    std::string url_for(const std::filesystem::path& path) const;

  private:
    FileServer() = default;
    std::string m_origin;
    std::string m_token;
    struct Impl;
    Impl* m_impl = nullptr;
};

} // namespace vexlo::platform::desktop
