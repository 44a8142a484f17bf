// S10: the ring, wearing the first tunnel image, on a path of its own; from clock 16400 the
// first inverting disc cycle runs over it, from 16900 the second. Each completed cycle
// exchanges texture_a with its negated copy, so the ring's colours flip. No text is drawn,
// though the line pointer still moves on (the two lines it passes are never shown).
#include "fx2d/spans.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"

namespace retrace {

using namespace middle;

namespace {
constexpr int32_t s10_end = 19900;
constexpr uint32_t first_disc_from = 16400;
constexpr uint32_t second_disc_from = 16900;
} // namespace

void begin_s10(Show& s) {
    build_grid_faces(s, GridFaceOrder::ascending_columns);
    s.anim.shape_param_a = 9000;
    s.anim.shape_param_b = 10500;
    build_ring(s, ring_vertices(s), 15);
    build_grid_uv(s, grid_uv_fine(s), 24575, 2, 3);
    build_path_alt(s);
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s10_line_at);
}

bool frame_s10(Show& s) {
    render_tunnel_images(s);
    if (s.anim.scene_clock >= s10_end) return false;
    copy_clock_to_path(s);
    s.view.current_texture = tunnel_image_1(s);
    s.view.cull_mode = 1;
    s.view.depth_shift = 14;
    draw_grid_mesh_alt_uv(s, ring_vertices(s));
    const auto clock = static_cast<uint32_t>(s.anim.scene_clock);
    if (clock >= first_disc_from) play_spans_invert_a(s);
    if (clock >= second_disc_from) play_spans_invert_b(s);
    advance_poem_line(s, s.scene.line);
    return true;
}

void scene_s10(Show& s) {
    begin_s10(s);
    while (play_frame(s, frame_s10)) {
    }
}

} // namespace retrace
