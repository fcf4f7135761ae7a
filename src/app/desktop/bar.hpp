#pragma once
// The control bar window "bar": a large transparent window of which only the page's pill and
// its menus take the mouse. show_bar and hide_bar are the one way to show or hide it; its
// place and scale are kept in App::bar_place for the hit-test thread.
//
// Every function here runs on any thread without the state lock held, except
// update_bar_input and bar_window_event, which run on the main thread.
#include <chrono>
#include <optional>
#include <span>

#include "app/core/app_types.hpp"
#include "app/core/settings.hpp"
#include "platform/desktop/monitors.hpp"
#include "platform/desktop/window.hpp"

namespace vexlo::app {

// Marks the bar visible, shows the window (creating it on the main loop's next turn when there
// is none) and publishes.
void show_bar(App& app);

// Makes the bar window hidden, when there is none yet, so that its page is loaded and drawn by
// the time the bar is first shown (started in the tray, the first countdown shows it). Returns
// at once.
void prepare_bar(App& app);

// While recording (or counting down, paused, saving) only hides the window; while idle closes
// it, clears the saved recording and the error, stops the microphone meter and publishes.
void hide_bar(App& app);

// After clips were turned on (AppState::clips_hide_bar_at set): 600 ms later, calls
// hide_bar_for_clips. Returns at once.
void hide_bar_later(App& app);

// Closes the bar when clips were turned on at least 600 ms ago, their ring runs, and the phase
// is idle; a ring that starts later calls it again. Once it closed the bar (or left it for want
// of a tray, see bar_may_go_for_clips) it does nothing more.
void hide_bar_for_clips(App& app);

// Whether the bar, about to go because clips run in the tray, may go: only while a tray shows
// the icon. Otherwise it stays, marked to go once a tray shows the icon (bar_tray_changed).
// State lock held.
bool bar_may_go_for_clips(App& app, AppState& st);

// A tray came or went: a bar shown only for want of one (AppState::bar_until_tray) goes once a
// tray shows the icon, while idle with nothing to say. Main thread.
void bar_tray_changed(App& app);

inline constexpr auto kClipsHideBarDelay = std::chrono::milliseconds(600);

// The action "barMoved": stores the bar's present corner as the setting `bar` and writes
// settings.json. Publishes nothing.
void bar_moved(App& app);

// Keeps bar_place in step with the window's moves and scale changes. Main thread.
void bar_window_event(App& app, const platform::desktop::WindowEvent& event);

// Makes exactly the page's hit rectangles, grown by the margin, take the mouse; the rest of
// the window lets clicks through. Called after set_hit and scale changes. Main thread.
void update_bar_input(App& app);

// Where a new bar window goes: the saved corner when a monitor lies under it, else the bottom
// centre of the primary monitor's work area. Physical pixels.
BarPosition bar_position(const std::optional<BarPosition>& saved,
                         std::span<const platform::desktop::Monitor> monitors);

// Logical size of the bar window, and the margin around hit rectangles in CSS pixels.
inline constexpr int kBarWidth = 1000, kBarHeight = 540;
inline constexpr double kHitMargin = 6;

} // namespace vexlo::app
