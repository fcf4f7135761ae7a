#pragma once
// The events the program sends its pages, written once: the name a page listens for, the
// window it goes to, and the key the pages know it by (names.js's EVENTS, written from this
// table at build time, so a page can't listen for an event nothing sends).
#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vexlo::app {

enum class Event {
    View,
    Ask,
    OutsideClick,
    MicLevel,
    ShortcutCapture,
    CardUpdate,
    EditSession,
    TrimFile,
    Transcript,
    BurnProgress,
    SnipMode,
    DrawClear,
    SnipVideo,
    SnipStart,
    SnipEnd,
    SnipInput,
};

struct EventRow {
    Event which;
    std::string_view key;  // the pages' name for it: EVENTS.outsideClick
    std::string_view name; // as sent: "outside-click"
    std::string_view to;   // the window's label; empty for every window
};

inline constexpr std::array<EventRow, 16> kEvents{{
    {Event::View, "view", "view", ""},                             // the View, on every publish
    {Event::Ask, "ask", "ask", "bar"},                             // a question the bar asks ("restart")
    {Event::OutsideClick, "outsideClick", "outside-click", "bar"}, // a press away from the bar
    {Event::MicLevel, "micLevel", "mic-level", "bar"},             // the microphone meter's level
    {Event::ShortcutCapture, "shortcutCapture", "shortcut-capture", "bar"}, // a step of capturing keys
    {Event::CardUpdate, "cardUpdate", "card-update", "card"},               // a newer snip for the open card
    {Event::EditSession, "editSession", "edit-session", "edit"},            // the editor's snips changed
    {Event::TrimFile, "trimFile", "trim-file", "trim"},                     // another recording to review
    {Event::Transcript, "transcript", "transcript", ""},            // a transcript written (its recording)
    {Event::BurnProgress, "burnProgress", "burn-progress", "trim"}, // caption burn-in's progress
    {Event::SnipMode, "snipMode", "snip-mode", ""},                 // the snip mode setting changed
    {Event::DrawClear, "drawClear", "clear", "draw"},               // wipe what was drawn
    // Sent by one snip overlay (vexlo.emit) and passed on by the program to the others.
    {Event::SnipVideo, "snipVideo", "snip-video", ""},
    // To one snip overlay kept loaded between snips: a new snip, its overlay is showing
    // ({"mark": 0xRRGGBB}, the colour its page puts on the top row of each of its layers with the
    // snip's picture).
    {Event::SnipStart, "snipStart", "snip-start", ""},
    // To each snip overlay as the snip ends and it hides: it lets go of the snip's picture.
    {Event::SnipEnd, "snipEnd", "snip-end", ""},
    // To the snip overlay under the pointer once it shows: the presses, moves and keys that came
    // since the snip's start, which it plays before any of its own.
    {Event::SnipInput, "snipInput", "snip-input", ""},
}};

// The row of `which`; the rows stand in the order of the enum.
constexpr const EventRow& event_row(Event which) {
    return kEvents[static_cast<std::size_t>(which)];
}

// Sends `which` to its window (or every window). Any thread.
void emit(Event which, nlohmann::json payload);
// Sends `which` to the window `label` alone. Any thread.
void emit_to(Event which, const std::string& label, nlohmann::json payload);

} // namespace vexlo::app
