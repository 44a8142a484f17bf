// The tick routines: what one tick of each scene's clock advances. Comparisons are unsigned
// unless the routine says signed; every sum wraps at 32 bits (16 for s3_timer).
#include "runner/int32.h"
#include "runner/runner.h"

namespace retrace {

namespace {
// The cast makes a negative value count as huge: -1 becomes 4294967295 and passes every bound.
constexpr bool at_least(int32_t value, uint32_t bound) {
    return static_cast<uint32_t>(value) >= bound;
}
} // namespace

void tick_s1(Show& s) {
    View& v = s.view;
    Anim& a = s.anim;
    v.object_offset_x = wrap_add(v.object_offset_x, 522);
    v.object_offset_y = wrap_add(v.object_offset_y, 29);
    a.title_slide = wrap_sub(a.title_slide, 4);
    // Signed on purpose of the clamp: 2 - 4 gives -2, which is held at 0.
    if (a.title_slide < 0) a.title_slide = 0;
    a.scene_clock = wrap_add(a.scene_clock, 8);
}

// Scenes 2 and 13 share this routine, at 13 and 46 ticks per second, so a change here affects
// both.
void tick_s2(Show& s) {
    Anim& a = s.anim;
    a.fade_step = wrap_add(a.fade_step, 1);
    a.scene_clock = wrap_add(a.scene_clock, 20);
    a.fx_phase = wrap_add(a.fx_phase, 4);
    a.greeting_timer = wrap_add(a.greeting_timer, 1);
    // The 60th tick moves the pointer 12 bytes; the observed index must step with it to name the
    // same entry.
    if (at_least(a.greeting_timer, 60)) {
        advance_text_ptr(s, 12);
        ++s.observe.text.index;
        a.greeting_timer = 0;
    }
}

void tick_s3(Show& s) {
    s.anim.s3_timer = static_cast<int16_t>(s.anim.s3_timer - 1);
}

// Serves scenes 4 to 8 and 10; the script varies only the rate.
void tick_s4(Show& s) {
    Anim& a = s.anim;
    a.shape_param_b = wrap_add(a.shape_param_b, 13);
    a.scene_clock = wrap_add(a.scene_clock, 20);
    a.fx_phase = wrap_add(a.fx_phase, 8);
    // Tests the clock already advanced: from 15500, the 45th tick reaches 16400.
    if (at_least(a.scene_clock, 16400)) a.anim_frame_a = wrap_add(a.anim_frame_a, 1);
    if (at_least(a.scene_clock, 16900)) a.anim_frame_b = wrap_add(a.anim_frame_b, 1);
}

void tick_s9(Show& s) {
    Anim& a = s.anim;
    a.shape_param_a = wrap_add(a.shape_param_a, 100);
    a.shape_param_b = wrap_add(a.shape_param_b, 120);
    // Takes back both steps, so the two stop together: 5400 + 100 reaches 5500 and returns to
    // 5400.
    if (at_least(a.shape_param_a, 5500)) {
        a.shape_param_a = wrap_sub(a.shape_param_a, 100);
        a.shape_param_b = wrap_sub(a.shape_param_b, 120);
    }
    a.scene_clock = wrap_add(a.scene_clock, 20);
    a.fx_phase = wrap_add(a.fx_phase, 8);
}

void tick_s11(Show& s) {
    Anim& a = s.anim;
    a.scene_clock = wrap_add(a.scene_clock, 20);
    a.fx_phase = wrap_add(a.fx_phase, 8);
    a.anim_frame_b = wrap_add(a.anim_frame_b, 1);
    // A signed comparison, unlike at_least: a negative clock still advances the frame.
    if (a.scene_clock < 20400) a.anim_frame_a = wrap_add(a.anim_frame_a, 1);
}

void tick_s12(Show& s) {
    Anim& a = s.anim;
    a.scene_clock = wrap_add(a.scene_clock, 20);
    if (at_least(a.scene_clock, 2000)) {
        // Tested before subtracting, so the value settles just below the bound: 4000 becomes 3880,
        // then stays.
        if (at_least(a.shape_param_c, 4000)) a.shape_param_c = wrap_sub(a.shape_param_c, 120);
        if (at_least(a.shape_param_a, 4000)) a.shape_param_a = wrap_sub(a.shape_param_a, 160);
        a.anim_frame_a = wrap_add(a.anim_frame_a, 1);
        if (at_least(a.scene_clock, 2500)) a.anim_frame_b = wrap_add(a.anim_frame_b, 1);
    }
}

} // namespace retrace
