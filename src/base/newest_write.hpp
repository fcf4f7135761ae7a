#pragma once
// A file several threads write from copies of a value that some lock guards. Each copy is
// numbered while that lock is held, and written once it is released; writes run one at a
// time, and a copy older than one already written is skipped, so the file always ends up
// holding the newest copy however the writers race.
//
//     NewestWrite<Settings>::Copy copy;
//     {
//         auto st = state.lock();
//         st->settings.fps = 60;
//         copy = settings_file.copy(st->settings);
//     }
//     settings_file.write(copy);         // no lock held
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

namespace vexlo {

template <typename T> class NewestWrite {
  public:
    // A copy as taken; a default one writes nothing.
    struct Copy {
        std::uint64_t number = 0;
        T value{};
    };

    // `write` puts one value on disk; it runs with no lock held but this object's own.
    explicit NewestWrite(std::function<void(const T&)> write) : m_write(std::move(write)) {}
    NewestWrite(const NewestWrite&) = delete;
    NewestWrite& operator=(const NewestWrite&) = delete;

    // Call with the lock that guards the value held, so that the numbers follow the changes.
    [[nodiscard]] Copy copy(T value) { return {m_taken.fetch_add(1) + 1, std::move(value)}; }

    // Call with that lock released: the write may block on the disk and on a write of another
    // thread. Skips `copy` when a newer one has been written already.
    void write(const Copy& copy) {
        std::scoped_lock lock(m_write_lock);
        if (copy.number <= m_written)
            return;
        m_write(copy.value);
        m_written = copy.number;
    }

  private:
    std::function<void(const T&)> m_write;
    std::atomic<std::uint64_t> m_taken{0};
    std::mutex m_write_lock; // guards m_written and makes writes one at a time
    std::uint64_t m_written = 0;
};

} // namespace vexlo
