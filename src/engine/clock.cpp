/*
 * Reads the monotonic clock and maps instants to media time by taking off the start and the
 * pauses. Starting, pausing and resuming alter the Clock those mappings read. ClockFace keeps a
 * reduced copy behind its own mutex, so it shows a change only once show is called again.
 */
#include "engine/clock.hpp"

#include <time.h>

namespace vexlo::engine {

Instant clock_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts); // cannot fail for this clock
    return static_cast<Instant>(ts.tv_sec) * units_per_second + ts.tv_nsec / 100;
}

MediaTime clock_elapsed(const Clock& clock, Instant now) {
    if (!clock.start)
        return 0;
    // An open pause replaces now, which freezes the result. Start 100, a closed pause from 150 to
    // 170 and now 200 give 80.
    Instant t = clock.paused_at.value_or(now);
    MediaTime paused = 0;
    for (const auto& [a, b] : clock.pauses)
        paused += b - a;
    return t - *clock.start - paused;
}

std::optional<MediaTime> media_time(const Clock& clock, Instant t) {
    if (!clock.start || t < *clock.start)
        return std::nullopt;
    if (clock.paused_at && t >= *clock.paused_at)
        return std::nullopt;
    MediaTime paused = 0;
    // With that same clock, 149 maps to 49, 150 to 169 map to nothing, and 170 maps to 50.
    for (const auto& [a, b] : clock.pauses) {
        if (t >= b)
            paused += b - a;
        else if (t >= a)
            return std::nullopt;
    }
    return t - *clock.start - paused;
}

void clock_start(Clock& clock, Instant now) {
    clock.start = now;
    clock.paused_at.reset();
    clock.pauses.clear();
}

void clock_pause(Clock& clock, Instant now) {
    if (clock.start && !clock.paused_at)
        clock.paused_at = now;
}

void clock_resume(Clock& clock, Instant now) {
    if (auto at = std::exchange(clock.paused_at, std::nullopt))
        clock.pauses.emplace_back(*at, now);
}

void ClockFace::show(const Clock& clock) {
    std::optional<Instant> origin;
    std::optional<MediaTime> frozen;
    if (clock.start) {
        MediaTime paused = 0;
        for (const auto& [a, b] : clock.pauses)
            paused += b - a;
        // Start 100 plus 20 paused puts the origin at 120, so elapsed needs one subtraction and no
        // list.
        origin = *clock.start + paused;
        if (clock.paused_at)
            frozen = *clock.paused_at - *origin;
    }
    std::scoped_lock hold(m_mutex);
    m_origin = origin;
    m_frozen = frozen;
}

MediaTime ClockFace::elapsed(Instant now) const {
    std::scoped_lock hold(m_mutex);
    if (!m_origin)
        return 0;
    return m_frozen ? *m_frozen : now - *m_origin;
}

} // namespace vexlo::engine
