/*
 * Keeps row spans sorted and apart by folding each new span into those it meets. Joining two sets
 * and shifting one both go through that same step, so their results keep the order too.
 */
#include "base/rows.hpp"

#include <algorithm>
#include <climits>
#include <iterator>

namespace vexlo {

void ChangedRows::add(std::int64_t top, std::int64_t bottom) {
    // Clamped before the casts below, which would otherwise wrap large values.
    top = std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX);
    bottom = std::clamp<std::int64_t>(bottom, INT32_MIN, INT32_MAX);
    if (m_every || bottom <= top)
        return;
    Span span{static_cast<std::int32_t>(top), static_cast<std::int32_t>(bottom)};
    // Spans that touch or overlap the new one merge into it.
    auto first =
        std::find_if(m_spans.begin(), m_spans.end(), [&](const Span& s) { return s.bottom >= span.top; });
    // With [0, 10) and [20, 30) held, adding [10, 20) meets both and leaves [0, 30).
    auto last = std::find_if(first, m_spans.end(), [&](const Span& s) { return s.top > span.bottom; });
    if (first != last) {
        span.top = std::min(span.top, first->top);
        span.bottom = std::max(span.bottom, std::prev(last)->bottom);
    }
    auto at = m_spans.erase(first, last);
    m_spans.insert(at, span);
    if (m_spans.size() > most_spans)
        m_spans = {Span{m_spans.front().top, m_spans.back().bottom}};
}

void ChangedRows::add(const ChangedRows& other) {
    if (other.m_every) {
        m_every = true;
        // Emptied so that two every-row values compare equal.
        m_spans.clear();
        return;
    }
    for (const Span& s : other.m_spans)
        add(s.top, s.bottom);
}

ChangedRows ChangedRows::shifted(std::int64_t dy, std::int64_t height) const {
    if (m_every)
        return *this;
    ChangedRows out;
    // A span moved wholly outside ends up with bottom <= top, which add drops: [0, 10) by -12
    // becomes [0, -2).
    for (const Span& s : m_spans)
        out.add(std::max<std::int64_t>(s.top + dy, 0), std::min<std::int64_t>(s.bottom + dy, height));
    return out;
}

} // namespace vexlo
