#include "engine/ripples.hpp"

#include "platform/x11/pointer.hpp"

namespace vexlo::engine {

namespace {

namespace paint = platform::paint;

// 48 kHz frame of a media time.
std::uint64_t sound_frame(MediaTime t) {
    return static_cast<std::uint64_t>(t) * 48'000 / 10'000'000;
}

// Moves the clean picture out of a slot the ring will reuse, into the ring's own buffer.
void keep_clean(FrameRing& ring, std::optional<std::uint8_t>& clean_slot) {
    if (!clean_slot)
        return;
    copy_frame(ring.clean, ring.slots[*clean_slot]);
    clean_slot.reset();
}

} // namespace

void drain_clicks(SessionState& state) {
    if (!state.clicks)
        return;
    for (const Click& click : state.clicks->take()) {
        if (state.phase != SessionPhase::Running)
            continue;
        auto mt = media_time(state.clock, click.time);
        if (!mt)
            continue;
        if (state.flags.click_sound && state.flags.click_sound->load()) {
            std::uint64_t frame = sound_frame(*mt);
            if (frame >= state.mixer.position)
                state.mixer.click_sounds.push_back({frame, build_click_sound()});
        }
        if (state.flags.click_effect && state.flags.click_effect->load())
            state.ripples.push_back(click);
    }
}

void draw_ripples(SessionState& state, std::uint8_t slot, Instant now, bool captured) {
    FrameRing& ring = *state.ring;
    VideoBuffer& picture = ring.slots[slot];
    if (captured) {
        state.clean_slot = slot;
    } else {
        keep_clean(ring, state.clean_slot);
        copy_frame(picture, ring.clean);
        ring.last_capture.reset(); // a painting of its own: every row may differ
    }
    state.last_frame = slot;
    // On a starved machine the first picture after a click can come after the ripple's whole
    // life; the ripple then starts at that picture, so every click shows in the recording.
    for (Click& click : state.ripples) {
        if (click.painted || click.time > now)
            continue;
        if (now - click.time > ripple_lifetime - 1)
            click.time = now;
        click.painted = true;
    }
    state.ripples_shown = prune_ripples(state.ripples, now);

    bool highlight = state.flags.cursor_highlight && state.flags.cursor_highlight->load();
    if (state.ripples.empty() && !highlight)
        return;
    auto rect = capture_target_rect(state.target);
    if (!rect)
        return; // the window is gone: the plain picture
    auto marks = ripple_marks(state.ripples, now, rect->left, rect->top);
    std::optional<paint::RippleMark> pointer;
    if (highlight) {
        if (auto p = platform::x11::query_pointer())
            pointer = paint::RippleMark{static_cast<double>(p->x - rect->left),
                                        static_cast<double>(p->y - rect->top), 0};
    }
    if (marks.empty() && !pointer)
        return;
    if (captured) {
        keep_clean(ring, state.clean_slot);
        copy_frame(picture, picture); // painted on a copy: a borrowed picture stays as captured
    }
    // The marks move between pictures, and the next capture differs from this one by them too.
    picture.changed = ChangedRows::every();
    ring.last_capture.reset();
    paint::paint_click_marks({picture.pixels.data(), picture.width, picture.height, picture.width * 4}, marks,
                             pointer, static_cast<int>(picture.height));
}

bool ripples_need_redraw(const SessionState& state, Instant now) {
    return (state.ripples_shown || !state.ripples.empty()) && state.ring && state.last_frame &&
           now - state.last_write >= frame_interval(state.fps);
}

} // namespace vexlo::engine
