#pragma once
// Local files a page may show. The review page's <video> plays a recording straight from disk, by
// its file:// address: the web view reads the file itself and seeks in it as it needs. (Over
// HTTP it would copy the whole file to disk as it played, and a long recording's first Play
// waited on that copy.) A page is given the address only of a file the program allowed, and only
// while the same regular file is at that path.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "base/result.hpp"

namespace vexlo::platform::desktop {

class LocalFiles {
  public:
    // Allows exactly `path` (made absolute), as the file it is now, and returns its address. A
    // link or anything but a regular file is refused. Any thread.
    Result<std::string> allow(const std::filesystem::path& path);

    // The address of `path` if it was allowed and the same file is still there. Any thread.
    Result<std::string> url_for(const std::filesystem::path& path) const;

  private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    mutable std::mutex m_mutex;
    std::map<std::string, Identity> m_allowed; // by absolute, normal path
};

} // namespace vexlo::platform::desktop
