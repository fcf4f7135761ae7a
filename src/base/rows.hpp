#pragma once
// Which rows of a picture may differ from the picture before it: spans [top, bottom), sorted and
// apart, or every row. What lets a still screen convert only the rows that changed; whoever is
// unsure says every row.
//
//     ChangedRows rows;                  // none
//     rows.add(100, 116);                // a line of text
//     rows.add(ChangedRows::every());    // a window moved: every row
#include <cstdint>
#include <vector>

namespace vexlo {

class ChangedRows {
  public:
    struct Span {
        std::int32_t top = 0, bottom = 0;
        bool operator==(const Span&) const = default;
    };

    static ChangedRows every() {
        ChangedRows rows;
        rows.m_every = true;
        return rows;
    }
    // Adds rows [top, bottom); an empty span adds nothing.
    void add(std::int64_t top, std::int64_t bottom);
    void add(const ChangedRows& other);
    bool every_row() const { return m_every; }
    bool none() const { return !m_every && m_spans.empty(); }
    // Sorted and apart; meaningless when every_row().
    const std::vector<Span>& spans() const { return m_spans; }
    // The rows moved down by `dy` and cut to [0, height); every row stays every row.
    ChangedRows shifted(std::int64_t dy, std::int64_t height) const;
    bool operator==(const ChangedRows&) const = default;

  private:
    // Past this many spans they become one from the first to the last: a few more rows to
    // convert, never a list that grows with the damage.
    static constexpr std::size_t most_spans = 16;
    std::vector<Span> m_spans;
    bool m_every = false;
};

} // namespace vexlo
