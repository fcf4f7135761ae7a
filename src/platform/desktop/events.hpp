#pragma once
// Events from the program to its pages. Any thread; delivery happens on the main thread.
// A page receives them through `on(name, handler)` of its bridge; the payload is any JSON value.
#include <nlohmann/json.hpp>
#include <string>

namespace vexlo::platform::desktop {

void emit_all(const std::string& name, nlohmann::json payload);
// The same with the payload already serialised as JSON text (keeps its key order).
void emit_all_text(const std::string& name, std::string payload_json);
void emit_to(const std::string& label, const std::string& name, nlohmann::json payload);

} // namespace vexlo::platform::desktop
