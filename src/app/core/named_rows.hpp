#pragma once
// A table of what a name runs, for the actions a page asks for by name: each row a name,
// matched exactly (letter case included), and the function it runs.
//
//     constexpr std::array<NamedRow<Action>, 2> kActions{{{"copy", copy}, {"pin", pin}}};
//     if (const auto* row = find_row(kActions, name)) return row->run(app);
#include <array>
#include <cstddef>
#include <string_view>

namespace vexlo::app {

template <typename Run> struct NamedRow {
    std::string_view name;
    Run run;
};

// The row named `name`, or null.
template <typename Run, std::size_t N>
constexpr const NamedRow<Run>* find_row(const std::array<NamedRow<Run>, N>& rows, std::string_view name) {
    for (const auto& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

} // namespace vexlo::app
