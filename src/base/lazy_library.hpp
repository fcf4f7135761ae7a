#pragma once
// Shared libraries opened at the first call of one of their functions instead of at the
// program's start (cmake/lazy_libraries.cmake). The libraries for recording, text recognition
// and updates bring well over a hundred others with them, whose loading was half the time
// to the bar. The build links stubs in their place; a stub's first call lands in
// LazyLibrary::bind, which opens the libraries, finds the real function and puts it where the
// stub jumps from then on.
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <vector>

namespace vexlo {

class LazyLibrary {
  public:
    // `what` names the group in the log; `files` are the libraries' sonames, opened in order.
    LazyLibrary(std::string_view what, std::initializer_list<const char*> files);

    // Opens the libraries (once), finds `name` in them, stores its address in `slot` and
    // returns it. A library that can't be opened or lacks the function ends the program with a
    // line in the log, as the system's loader would have done at the start. Any thread.
    void* bind(const char* name, void** slot);

  private:
    void open();

    std::string_view m_what;
    std::vector<const char*> m_files;
    std::once_flag m_opened;
    std::vector<void*> m_handles;
};

} // namespace vexlo
