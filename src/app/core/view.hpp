#pragma once
// The View: the whole state as the pages see it, 42 keys, built fresh from AppState each time.
// publish sends it as the event "view"; the command get_view answers it.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/core/app_types.hpp"

namespace vexlo::app {

// What the View shows that the X server and the disk answer, asked before the state lock is
// taken: the source a new recording would use, the folders, whether the saved recording has
// a transcript and whether the speech model is there. Each is kept with what it was asked
// for, so a View whose state moved on meanwhile asks again rather than show an older answer.
struct ViewFacts {
    struct Asked {
        std::optional<std::string> last_source, output_dir, clip_output_dir, snip_output_dir;
        bool accurate = false, english = false;
        std::optional<std::filesystem::path> saved;
        bool operator==(const Asked&) const = default;
    } asked;
    std::string record_label;
    std::string recordings_dir, clips_dir, snips_dir;
    bool transcript = false; // the saved recording has one beside it
    bool model_ready = false;
};

// The facts for `state`, asked while the caller holds the state lock.
ViewFacts view_facts(const AppState& state);
// The facts asked without the lock: it is held only to copy what they are asked for.
ViewFacts gather_view_facts(App& app);

// Builds the View as JSON, keys in their fixed order, with facts gathered before. The caller
// holds the state lock. Never fails: every value that can't be found has its fallback.
nlohmann::ordered_json build_view(const AppState& state, const ViewFacts& facts);
// As above, asking the facts under the lock.
nlohmann::ordered_json build_view(const AppState& state);

// The body of get_view: gathers the facts, then takes the state lock itself.
nlohmann::ordered_json get_view_cmd(App& app);

// A size in megabytes as the bar shows it ("4.6 MB", "37 MB"): rounded once, to tenths, half
// away from zero, and without the tenths from 10 on. The log writes sizes with it too.
std::string size_text(double megabytes);

// The primary screen's size in physical pixels, as last seen on the main thread.
void set_primary_screen_size(std::uint32_t width, std::uint32_t height);

} // namespace vexlo::app
