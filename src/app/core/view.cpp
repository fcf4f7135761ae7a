/*
 * Builds the one JSON object that shows the pages the application's state. The work has two steps:
 * facts that need a lookup of sources, folders or files are gathered from copied inputs, which can
 * be done without the state lock, and the object is then built from the state and those facts. The
 * facts carry the inputs they were asked with, so the second step notices when the state has moved
 * on and asks again. The primary screen's size is kept outside the state, in an atomic of its own.
 */
#include "app/core/view.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include <fmt/format.h>

#include "app/core/fixed_shortcuts.hpp"
#include "app/core/folders.hpp"
#include "app/core/state.hpp"
#include "base/identity.hpp"
#include "engine/encoder_config.hpp"
#include "engine/gpu.hpp"
#include "engine/sources.hpp"
#include "platform/desktop/tray.hpp"
#include "review/models.hpp"
#include "review/recording_paths.hpp"
#include "review/transcript.hpp"

namespace vexlo::app {

namespace {

using ojson = nlohmann::ordered_json;

// Both halves share one atomic, so a reader never pairs the width of one size with the height of
// another.
std::atomic<std::uint64_t> g_primary_size{0}; // width << 32 | height; 0 while unknown

std::optional<Size> primary_size() {
    auto packed = g_primary_size.load();
    if (packed == 0)
        return std::nullopt;
    // The narrowing cast drops the width in the upper half and leaves the height.
    return Size{static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

ojson text_or_null(const std::optional<std::string>& text) {
    return text ? ojson(*text) : ojson(nullptr);
}

// Numbers that are not finite have no JSON form: they become null.
ojson number(double v) {
    return std::isfinite(v) ? ojson(v) : ojson(nullptr);
}

// `transcript` is handed in because finding it out means looking for a file, which `ask` has
// already done.
ojson saved_json(const SavedRecording& saved, bool transcript) {
    return ojson{{"name", saved.name},
                 {"path", review::path_key(saved.path)},
                 {"seconds", number(saved.seconds)},
                 {"megabytes", number(saved.megabytes)},
                 {"copied", saved.copied},
                 {"transcript", transcript}};
}

// Copies every input that `ask` reads. A fact that comes to depend on another setting needs that
// setting here too, or build_view's comparison would miss its change and show an old answer.
ViewFacts::Asked asked_of(const AppState& state) {
    const Settings& s = state.settings;
    return {.last_source = s.lastSource,
            .output_dir = s.outputDir,
            .clip_output_dir = s.clipOutputDir,
            .snip_output_dir = s.snipOutputDir,
            .accurate = s.transcribeAccurate,
            .english = s.transcribeEnglish,
            .saved = state.saved ? std::optional(state.saved->path) : std::nullopt};
}

// Works from the copied inputs alone, so it needs no lock. The folder functions take a whole
// Settings, so one is made with defaults and only the copied fields filled in; they would see the
// default of any other field.
ViewFacts ask(ViewFacts::Asked asked) {
    Settings s;
    s.lastSource = asked.last_source;
    s.outputDir = asked.output_dir;
    s.clipOutputDir = asked.clip_output_dir;
    s.snipOutputDir = asked.snip_output_dir;
    ViewFacts facts;
    // The label of the source a new recording would use: `lastSource` when it resolves.
    facts.record_label = "Screen 1";
    // A source that no longer resolves, such as a closed window, keeps the label set above.
    if (asked.last_source)
        if (auto target = engine::resolve_source(*asked.last_source))
            facts.record_label = target->label;
    facts.recordings_dir = recordings_dir(s).string();
    facts.clips_dir = clips_dir(s).string();
    facts.snips_dir = snips_dir(s).string();
    if (asked.saved)
        facts.transcript = review::has_transcript_file(*asked.saved);
    facts.model_ready = review::model_ready(review::chosen_model(asked.accurate, asked.english));
    // Moved last, since the lines above still read `asked`.
    facts.asked = std::move(asked);
    return facts;
}

// Recorded time without the pauses. A session too busy to answer shows 0 rather than holding
// up the view.
std::uint64_t elapsed_ms(const AppState& state) {
    if (!state.recording_session)
        return 0;
    // The session counts in units of 100 nanoseconds: 15,000,000 becomes 1,500 ms. A negative time
    // must become 0, as the unsigned cast would turn it into a huge number.
    auto elapsed = state.recording_session->elapsed();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed / 10'000) : 0;
}

} // namespace

// Does its lookups while the caller holds the state lock; gather_view_facts is the way to get the
// same facts without holding it.
ViewFacts view_facts(const AppState& state) {
    return ask(asked_of(state));
}

ViewFacts gather_view_facts(App& app) {
    // The lock goes with the statement: the asking below runs without it.
    ViewFacts::Asked asked = asked_of(*app.state.lock());
    return ask(std::move(asked));
}

// These facts come from the very state being shown, so the comparison in the other overload
// matches and nothing is asked twice.
ojson build_view(const AppState& state) {
    return build_view(state, view_facts(state));
}

void set_primary_screen_size(std::uint32_t width, std::uint32_t height) {
    // The width is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
    // size of 0 by 0 makes the size unknown again.
    g_primary_size.store(static_cast<std::uint64_t>(width) << 32 | height);
}

ojson build_view(const AppState& state, const ViewFacts& gathered) {
    const Settings& s = state.settings;
    // Facts asked for an older state are asked again, so a View never shows an older answer.
    std::optional<ViewFacts> fresh;
    if (gathered.asked != asked_of(state))
        fresh = view_facts(state);
    // Refers to `fresh` or to the caller's facts without a copy; both outlive the building below.
    const ViewFacts& facts = fresh ? *fresh : gathered;

    // The adapter list and the choice are copied once; both are empty until the self-test ends.
    auto choice = engine::current_gpu();
    ojson gpus = ojson::array();
    // An adapter counts as ok only if it passed and its index isn't among those that have failed.
    if (auto adapters = engine::built_adapter_list()) {
        auto failed = engine::failed_gpus();
        for (const auto& a : *adapters)
            gpus.push_back(
                {{"name", a.name},
                 {"ok", a.ok && std::find(failed.begin(), failed.end(), a.index) == failed.end()}});
    }

    // Chosen by the same two settings the facts were asked with, so modelReady and modelMb speak
    // of the same model.
    const auto& model = review::chosen_model(s.transcribeAccurate, s.transcribeEnglish);
    const auto primary = primary_size();
    const std::uint32_t clip_rate =
        engine::estimate_mb_per_minute(primary, resolution_of(s.clipResolution), file_size_of(s.clipFileSize),
                                       usable_count(s, &Settings::clipFps));

    ojson transcribing = nullptr;
    if (state.transcribing)
        transcribing = {{"path", review::path_key(state.transcribing->path)},
                        {"stage", state.transcribing->stage},
                        {"progress", number(state.transcribing->progress)}};

    // The ordered object keeps the keys as written here. "source" is null when idle even if the
    // state still holds one, and "gpuInUse" is null both before a choice exists and with a
    // software encoder. "clipsMb" multiplies before it divides, to lose only the last fraction: 60
    // seconds at 45 MB a minute give 90 * 45 / 60 = 67, where dividing first would give 45.
    return ojson{
        {"phase", phase_name(state.phase)},
        // Which countdown this is: the bar counts each one once, even when the views between
        // two of them never reached it.
        {"countdown", state.phase == Phase::Countdown ? ojson(state.countdowns) : ojson(nullptr)},
        {"elapsedMs", elapsed_ms(state)},
        {"settings", settings_json(s)},
        {"saved", state.saved ? saved_json(*state.saved, facts.transcript) : ojson(nullptr)},
        {"error", text_or_null(state.error)},
        {"source", state.source && state.phase != Phase::Idle ? ojson(state.source->label) : ojson(nullptr)},
        {"windowSource", state.source && state.phase != Phase::Idle && state.source->is_window},
        {"hotkey", fixed_shortcut(Fixed::Record).label},
        {"pauseHotkey", fixed_shortcut(Fixed::Pause).label},
        {"restartHotkey", fixed_shortcut(Fixed::Restart).label},
        {"hideHotkey", fixed_shortcut(Fixed::Show).label},
        // Without a tray on screen, hiding the bar says how to bring it back.
        {"trayShown", platform::desktop::tray_shown()},
        {"hasMic", state.hasMic},
        {"softwareEncoder", choice && !choice->hardware},
        {"outputDir", facts.recordings_dir},
        {"estimateMb",
         engine::estimate_mb_per_minute(primary, resolution_of(s.resolution), file_size_of(s.fileSize),
                                        usable_count(s, &Settings::fps))},
        {"inlay", state.inlay_window ? ojson(state.inlay_title) : ojson(nullptr)},
        {"drawing", state.drawing},
        {"canDraw", state.canDraw},
        {"drawHotkey", fixed_shortcut(Fixed::Draw).label},
        {"transcribing", transcribing},
        {"transcribeError", text_or_null(state.transcribeError)},
        {"modelReady", facts.model_ready},
        {"modelMb", review::model_mb(model)},
        {"gpus", gpus},
        {"gpuInUse", choice && choice->hardware ? ojson(choice->name) : ojson(nullptr)},
        {"clipsOn", state.clips_session.has_value()},
        {"clipsError", s.clips ? text_or_null(state.clipsError) : ojson(nullptr)},
        {"clipSaving", state.clipSaving},
        {"clipHotkey", hotkey_label(s.clipHotkey)},
        {"clipHotkeyError", text_or_null(state.clipHotkeyError)},
        {"clipsDir", facts.clips_dir},
        {"clipsMb",
         static_cast<std::uint32_t>((usable_count(s, &Settings::clipSeconds) + 30u) * clip_rate / 60u)},
        {"recordLabel", facts.record_label},
        {"snipHotkey", hotkey_label(s.snipHotkey)},
        {"repeatSnipHotkey", fixed_shortcut(Fixed::RepeatSnip).label},
        {"snipHotkeyError", text_or_null(state.snipHotkeyError)},
        {"snipsDir", facts.snips_dir},
        // No system snipping tool claims the Print Screen key on this desktop.
        {"printScreenWindows", false},
        {"snipCountdown", state.snipCountdown ? ojson(*state.snipCountdown) : ojson(nullptr)},
        {"version", kVersion},
        {"updateReady", state.pending_update ? ojson(state.pending_update->release.version) : ojson(nullptr)},
        {"updateNote", text_or_null(state.updateNote)},
        {"updateInstalling", state.update_installing},
    };
}

// Shows one decimal below 10 MB and whole megabytes from there on. Negative, NaN and infinite
// sizes all read "0.0 MB".
std::string size_text(double megabytes) {
    double mb = std::isfinite(megabytes) ? std::max(0.0, megabytes) : 0.0;
    // The form is chosen after rounding to tenths: 9.94 gives 99 and "9.9 MB", while 9.96 gives
    // 100 and so "10 MB", not "10.0 MB". The cap keeps the cast within 64 bits.
    auto tenths = static_cast<std::uint64_t>(std::min(std::floor(mb * 10 + 0.5), 1e18));
    if (tenths < 100)
        return fmt::format("{}.{} MB", tenths / 10, tenths % 10);
    // Rounds the size itself, not the tenths: 10.46 gives 10, where rounding its 105 tenths again
    // would give 11.
    return fmt::format("{} MB", static_cast<std::uint64_t>(std::min(std::floor(mb + 0.5), 1e17)));
}

// Takes the state lock twice, briefly to copy the inputs and then for the whole build. A change
// between the two is caught by build_view.
ojson get_view_cmd(App& app) {
    const ViewFacts facts = gather_view_facts(app);
    return build_view(*app.state.lock(), facts);
}

} // namespace vexlo::app
