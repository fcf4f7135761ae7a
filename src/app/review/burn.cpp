#include "app/review/burn.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/core/events.hpp"
#include "app/core/places.hpp"
#include "app/core/state.hpp"
#include "engine/encoder.hpp"
#include "engine/encoder_config.hpp"
#include "engine/gpu.hpp"
#include "review/burn.hpp"
#include "review/recording_paths.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// The cancel of each burn that has begun. A burn's own cancel is made as its command starts,
// so a Cancel that comes before its thread runs is kept, and one burn finishing never clears
// another's.
class BurnCancels {
  public:
    review::BurnCancel add() {
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        std::scoped_lock hold(m_lock);
        m_running.push_back(cancel);
        return cancel;
    }
    void remove(const review::BurnCancel& cancel) {
        std::scoped_lock hold(m_lock);
        std::erase(m_running, cancel);
    }
    void cancel_all() {
        std::scoped_lock hold(m_lock);
        for (const auto& cancel : m_running)
            cancel->store(true);
    }

  private:
    std::mutex m_lock; // guards m_running
    std::vector<review::BurnCancel> m_running;
};

BurnCancels& burn_cancels() {
    static BurnCancels cancels;
    return cancels;
}

} // namespace

Result<nlohmann::json> captions_save_cmd(App& app, std::string_view path_text, double start, double end) {
    auto path = check_recording_path(app, path_text);
    if (!path)
        return fail(path.error());
    platform::paint::CaptionStyle style;
    engine::FileSize file_size;
    {
        auto st = app.state.lock();
        style = {.scale = review::caption_scale(st->settings.captionSize),
                 .top = st->settings.captionTop,
                 .outline = st->settings.captionOutline};
        file_size = file_size_of(st->settings.fileSize);
    }
    // The copy is encoded as a recording of its size would be: the same bitrate model, the
    // same switch to HEVC for large pictures, and the adapter recordings use.
    review::EncoderChoice encoder = [file_size](Size picture, std::uint32_t fps) {
        const engine::GpuChoice gpu = engine::choose_encoder_gpu();
        auto config = engine::encoder_config(picture, {}, file_size, fps, gpu.hardware, true);
        return engine::mp4_settings(config, gpu.index);
    };
    auto progress = [](double fraction) { emit(Event::BurnProgress, fraction); };

    const review::BurnCancel cancel = burn_cancels().add();
    ++app.state.lock()->burns;
    auto copy = review::save_captioned_copy({.source = *path,
                                             .start = start,
                                             .end = end,
                                             .style = style,
                                             .encoder = encoder,
                                             .progress = progress,
                                             .cancel = cancel});
    burn_cancels().remove(cancel);
    --app.state.lock()->burns;
    if (!copy)
        return fail(copy.error());
    // Built as a JSON value, so its keys come in alphabetical order like every such answer.
    return nlohmann::json{{"path", review::path_key(*copy)}, {"name", review::stem_text(*copy)}};
}

void cancel_burns() {
    burn_cancels().cancel_all();
}

} // namespace vexlo::app
