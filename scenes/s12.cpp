// S12: the torus along the circular path, rebuilt every frame while its tube shrinks, with
// both inverting disc cycles over it from clock 2000 and 2500. For the whole scene texture_a
// and texture_b (and their negated copies) trade places, so the torus wears the other
// texture; the finale goes on drawing with them so. Only the keystroke cut trades them back.
#include <utility>

#include "fx2d/spans.h"
#include "render3d/render3d.h"
#include "runner/runner.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace retrace {

using namespace middle;

namespace {
constexpr int32_t s12_start = 1000;
constexpr int32_t s12_end = 6000;
constexpr uint32_t first_disc_from = 2000;
constexpr uint32_t second_disc_from = 2500;
} // namespace

void exchange_texture_roles(Show& s) {
    Buffers& b = s.buffers;
    std::swap(b.texture_a, b.texture_b);
    std::swap(b.texture_a_neg, b.texture_b_neg);
}

void begin_s12(Show& s) {
    next_line(s);
    exchange_texture_roles(s);
    s.anim.shape_param_a = 18000;
    s.anim.shape_param_b = 12000;
    s.anim.shape_param_c = 10000;
    // From here to the end of the show the circle is the path.
    s.view.active_path_table = s.buffers.path_table_2;
    s.anim.scene_clock = s12_start;
    begin_scene_state(s, ScenePart::whole, s12_line_at);
}

bool frame_s12(Show& s) {
    // The keystroke check follows each presented frame.
    if (s.scene.part_frames > 0 && keystroke_waiting(s)) {
        // Trades the names back whatever the disc players exchanged in between.
        exchange_texture_roles(s);
        return false;
    }
    copy_clock_to_path(s);
    build_torus(s);
    if (s.anim.scene_clock >= s12_end) return false;
    s.view.depth_shift = 14;
    s.view.cull_mode = 1;
    draw_torus(s);
    const auto clock = static_cast<uint32_t>(s.anim.scene_clock);
    if (clock >= first_disc_from) {
        play_spans_invert_a(s);
        if (clock >= second_disc_from) play_spans_invert_b(s);
    }
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void scene_s12(Show& s) {
    begin_s12(s);
    while (play_frame(s, frame_s12)) {
    }
}

} // namespace retrace
