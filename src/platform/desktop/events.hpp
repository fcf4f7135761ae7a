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
// A page changed what lies under a resting pointer by itself (a menu opened at a click): the web
// view hears of it, its tooltip above all, only once a pointer motion is replayed where it rests.
void replay_pointer(const std::string& label);

} // namespace vexlo::platform::desktop
