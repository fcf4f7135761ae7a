#include "base/lazy_library.hpp"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

#include "base/log.hpp"

namespace vexlo {

namespace {

[[noreturn]] void cannot_load(std::string_view what, std::string_view why) {
    log_line("libraries", "the libraries for {} couldn't be loaded: {}", what, why);
    std::_Exit(127);
}

} // namespace

LazyLibrary::LazyLibrary(std::string_view what, std::initializer_list<const char*> files)
    : m_what(what), m_files(files) {}

void LazyLibrary::open() {
    std::call_once(m_opened, [this] {
        for (const char* file : m_files) {
            // As the loader would have at the start: functions bound at their first call, and
            // the libraries' symbols seen by those loaded after them.
            void* handle = dlopen(file, RTLD_LAZY | RTLD_GLOBAL);
            if (!handle)
                cannot_load(m_what, dlerror());
            m_handles.push_back(handle);
        }
    });
}

void* LazyLibrary::bind(const char* name, void** slot) {
    open();
    for (void* handle : m_handles)
        if (void* address = dlsym(handle, name)) {
            std::atomic_ref<void*>(*slot).store(address, std::memory_order_release);
            return address;
        }
    cannot_load(m_what, fmt::format("{} is missing", name));
}

} // namespace vexlo
