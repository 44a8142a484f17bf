// S11, the bridge to the end. First the ring goes on along its path while the second disc
// opens onto the picture kept from the reveal (saved_frame); then that picture fills the
// screen and the disc opens onto the torus, drawn over the same picture into a second page
// that is never cleared, so each frame's torus lands on the tori of earlier frames. A
// keystroke waiting in the keyboard buffer cuts either part short after its frame.
#include <utility>

#include "fx2d/spans.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/runner.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace retrace {

using namespace middle;

namespace {
constexpr int32_t ring_part_end = 20800;
constexpr int32_t first_disc_until = 20400;
constexpr int32_t torus_part_end = 1000;

// The keystroke check follows each presented frame of a part.
bool cut_short(Show& s) {
    return s.scene.part_frames > 0 && keystroke_waiting(s);
}
} // namespace

void begin_s11(Show& s) {
    next_line(s);
    begin_scene_state(s, ScenePart::s11_ring);
}

bool frame_s11_ring(Show& s) {
    Buffers& b = s.buffers;
    copy_clock_to_path(s);
    if (s.anim.scene_clock >= ring_part_end) return false;
    render_tunnel_images(s);
    s.view.current_texture = tunnel_image_1(s);
    s.view.cull_mode = 1;
    s.view.depth_shift = 14;
    draw_grid_mesh_alt_uv(s, ring_vertices(s));
    if (s.anim.scene_clock < first_disc_until) play_spans_invert_a(s);
    copy_page(s, b.back_buffer + page_pixels, b.saved_frame);
    play_spans_reveal(s);
    return true;
}

void begin_s11_torus(Show& s) {
    s.anim.scene_clock = 0;
    s.anim.anim_frame_b = 60;
    next_line(s);
    begin_scene_state(s, ScenePart::s11_torus);
}

bool frame_s11_torus(Show& s) {
    Buffers& b = s.buffers;
    copy_clock_to_path(s);
    if (s.anim.scene_clock >= torus_part_end) return false;
    copy_page(s, b.back_buffer, b.saved_frame);
    begin_layer(s);
    s.view.active_path_table = b.path_table_2;
    s.view.depth_shift = 14;
    s.view.cull_mode = 1;
    // draw_torus wears texture_a; for this layer that is the buffer texture_b designates.
    std::swap(b.texture_a, b.texture_b);
    draw_torus(s);
    std::swap(b.texture_a, b.texture_b);
    s.view.active_path_table = b.path_table;
    end_layer(s);
    play_spans_reveal(s);
    return true;
}

bool frame_s11(Show& s) {
    if (s.scene.part == ScenePart::s11_ring) {
        if (!cut_short(s) && frame_s11_ring(s)) {
            draw_text(s);
            return true;
        }
        begin_s11_torus(s);
    }
    if (cut_short(s) || !frame_s11_torus(s)) return false;
    draw_text(s);
    return true;
}

void scene_s11(Show& s) {
    begin_s11(s);
    while (play_frame(s, frame_s11)) {
    }
}

} // namespace retrace
