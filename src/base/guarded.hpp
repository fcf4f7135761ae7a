#pragma once
// A value reachable only while its mutex is held. lock() hands out a handle that holds the
// mutex for as long as it lives and reaches the value through `->` and `*`:
//
//     Guarded<Counts> counts;
//     {
//         auto c = counts.lock();        // held until `c` goes out of scope
//         c->seen += 1;
//     }
//     int seen = counts.lock()->seen;    // held for this one expression
//
// A pointer or reference taken through the handle must not outlive it, and a handle made
// inside an expression lives to the expression's end: `use(counts.lock()->seen)` still holds
// the mutex while `use` runs. The handle can be neither copied nor moved, so the mutex is
// always released in the scope that took it.
#include <mutex>
#include <utility>

namespace vexlo {

template <typename T> class Guarded {
  public:
    template <typename... Args> explicit Guarded(Args&&... args) : m_value(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Locked {
      public:
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

        T* operator->() const { return m_value; }
        T& operator*() const { return *m_value; }

      private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}

        std::scoped_lock<std::mutex> m_lock;
        T* m_value;
    };

    // Waits for the mutex. The handle is returned in place, never moved.
    [[nodiscard]] Locked lock() { return Locked(m_mutex, m_value); }

  private:
    std::mutex m_mutex;
    T m_value;
};

} // namespace vexlo
