// S2, the fade to white: the title's last frame is brightened in place, each frame adding
// the grey of the level fade_step has reached. The additions pile up, so the picture burns
// out within a few frames; the scene ends after the frame on which the level reaches 26.
#include "fx2d/blend.h"
#include "runner/runner.h"
#include "scenes/scenes.h"
#include "screen/screen.h"

namespace retrace {

void add_grey(Show& s, Pixel grey) {
    host_charge(s.host, WorkKind::grey_pixel, page_pixels);
    Pixel* page = s.buffers.back_buffer;
    for (int i = 0; i < page_pixels; ++i) page[i] = add_pixels_saturated(s, page[i], grey);
}

void begin_whiteout(Show& s) {
    s.anim.fade_step = 0;
    begin_scene_state(s, ScenePart::whole);
}

bool frame_whiteout(Show& s) {
    // The end test follows each presented frame.
    if (s.scene.part_frames > 0 && s.anim.fade_step >= 26) return false;
    add_grey(s, grey_colour(s.anim.fade_step));
    return true;
}

void scene_whiteout(Show& s) {
    begin_whiteout(s);
    while (play_frame(s, frame_whiteout)) {
    }
}

} // namespace retrace
