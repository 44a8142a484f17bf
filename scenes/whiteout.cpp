// S2, the fade to white: the title's last frame is brightened in place, each frame adding
// the grey of the level fade_step has reached. The additions pile up, so the picture burns
// out within a few frames; the scene ends after the frame on which the level reaches 26.
#include "fx2d/blend.h"
#include "runner/runner.h"
#include "scenes/scenes.h"
#include "screen/screen.h"

namespace retrace {

void add_grey(Show& s, Pixel grey) {
    Pixel* page = s.buffers.back_buffer;
    for (int i = 0; i < page_pixels; ++i) page[i] = add_pixels_saturated(s, page[i], grey);
}

void scene_whiteout(Show& s) {
    s.anim.fade_step = 0;
    while (true) {
        add_grey(s, grey_colour(s.anim.fade_step));
        pace_frame(s);
        present_frame(s);
        if (s.anim.fade_step >= 26) return;
    }
}

} // namespace retrace
