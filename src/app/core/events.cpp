#include "app/core/events.hpp"

#include "platform/desktop/events.hpp"

namespace vexlo::app {

namespace {

// The table's rows stand in the order of the enum, so event_row can index it.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < kEvents.size(); ++i)
        if (static_cast<std::size_t>(kEvents[i].which) != i)
            return false;
    return true;
}
static_assert(rows_in_order());

} // namespace

void emit(Event which, nlohmann::json payload) {
    const EventRow& row = event_row(which);
    if (row.to.empty())
        platform::desktop::emit_all(std::string(row.name), std::move(payload));
    else
        platform::desktop::emit_to(std::string(row.to), std::string(row.name), std::move(payload));
}

void emit_to(Event which, const std::string& label, nlohmann::json payload) {
    platform::desktop::emit_to(label, std::string(event_row(which).name), std::move(payload));
}

} // namespace vexlo::app
