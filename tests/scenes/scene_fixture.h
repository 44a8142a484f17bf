// A Show ready for the middle scenes: textures, blend tables, a display mode and the tables
// built between the reveal and the first middle scene, no music (frames run in virtual time),
// and a log of what every presented frame left behind.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runner/script/script.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "support/test_show.h"

namespace retrace::testing {

// The state right after a frame was presented (its pace has run the ticks already).
struct PresentedFrame {
    int32_t scene_clock = 0;
    int32_t fx_phase = 0;
    uint32_t ticks = 0;
    const uint8_t* text_ptr = nullptr;
    Pixel* texture_a = nullptr;
    int32_t shape_param_a = 0;
    int32_t shape_param_b = 0;
    int32_t anim_frame_a = 0;
    // scene_clock as the frame saw it while drawing, before its ticks ran (every scene here
    // adds 20 per tick; S12 and S13 too).
    int32_t drawn_clock() const { return scene_clock - 20 * static_cast<int32_t>(ticks); }
};

inline pc::MachineConfig scene_machine(bool keystroke_waiting = false) {
    pc::MachineConfig config;
    config.keystroke_waiting = keystroke_waiting;
    return config;
}

struct SceneShow {
    explicit SceneShow(bool keystroke_waiting = false)
        : t(scene_machine(keystroke_waiting), false) {
        Show& show = t.s();
        start_up_steps(show, StartUpUntil::precomputation);
        select_display_mode(show);
        show.pacer.music_plays = 0;
        presents = show.observe.presents.add([this](Show& shown) { record(shown); });
    }
    // Start-up tables and the precomputation before S4, with the script's globals for S4.
    void prepare_middle() {
        Show& show = t.s();
        precompute_before_s4(show);
        show.anim.scene_clock = 0;
        show.anim.anim_frame_a = 0;
        show.anim.anim_frame_b = 60;
    }

    void record(Show& show) {
        const Anim& a = show.anim;
        frames.push_back({a.scene_clock, a.fx_phase, show.observe.last_tick_count, a.text_ptr,
                          show.buffers.texture_a, a.shape_param_a, a.shape_param_b,
                          a.anim_frame_a});
        if (after_present) after_present(show);
    }

    TestShow t;
    Watchers<Show&>::Registration presents;
    Show& s() { return t.s(); }
    std::vector<PresentedFrame> frames;
    std::function<void(Show&)> after_present;
};

} // namespace retrace::testing
