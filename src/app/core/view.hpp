#pragma once
// The View: the whole state as the pages see it, 42 keys, built fresh from AppState each time.
// publish sends it as the event "view"; the command get_view answers it.
#include <nlohmann/json.hpp>

#include "app/core/state.hpp"

namespace vexlo::app {

// Builds the View as JSON, keys in their fixed order. The caller holds the state lock.
// Never fails: every value that can't be found has its fallback.
nlohmann::ordered_json build_view(const AppState& state);

// The body of get_view: takes the state lock itself.
nlohmann::ordered_json get_view_cmd(App& app);

// A size in megabytes as the bar shows it ("4.6 MB", "37 MB"): rounded once, to tenths, half
// away from zero, and without the tenths from 10 on. The log writes sizes with it too.
std::string size_text(double megabytes);

// The primary screen's size in physical pixels, as last seen on the main thread.
void set_primary_screen_size(std::uint32_t width, std::uint32_t height);

} // namespace vexlo::app
