/*
 * Finds open snips by id and makes ids not yet taken, both by scanning state.open_snips.
 */
#include "app/snips.hpp"

#include <algorithm>

#include "app/state.hpp"

namespace vexlo::app {

OpenSnip* find_open_snip_locked(AppState& state, std::string_view id) {
    auto it = std::ranges::find_if(state.open_snips, [&](const OpenSnip& s) { return s.id == id; });
    return it == state.open_snips.end() ? nullptr : &*it;
}

std::string unique_snip_id_locked(const AppState& state, const std::string& stem) {
    auto taken = [&](const std::string& id) {
        return std::ranges::any_of(state.open_snips, [&](const OpenSnip& s) { return s.id == id; });
    };
    // The stem itself is tried first; with "a" and "a (2)" taken, the loop ends at "a (3)".
    std::string id = stem;
    for (int n = 2; taken(id); ++n)
        id = stem + " (" + std::to_string(n) + ")";
    return id;
}

} // namespace vexlo::app
