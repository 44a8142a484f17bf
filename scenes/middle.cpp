// S7 to S9: the eye inside the large cube, whose walls wear the second tunnel image, with a
// second object in the room wearing the first: a sphere (S7), a sphere that swells and
// shrinks (S8), a ring whose tube and radius grow (S9). Nothing clears the visible page; the
// room is drawn first, without culling, and is every frame's background. S7 also adds the
// screen tunnel onto the picture, so white walls stay white and black ones show the tunnel.
#include <cmath>

#include "fx2d/blend.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/int32.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"
#include "screen/text.h"

namespace retrace {

using namespace middle;

namespace {

constexpr int32_t s7_end = 10500;
constexpr int32_t s8_end = 13000;
constexpr int32_t s9_end = 15500;

void draw_room(Show& s) {
    s.view.current_texture = tunnel_image_2(s);
    s.view.depth_shift = 13;
    draw_large_cube(s);
}

} // namespace

void begin_s7(Show& s) {
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s7_line_at);
}

bool frame_s7(Show& s) {
    if (s.anim.scene_clock >= s7_end) return false;
    copy_clock_to_path(s);
    render_tunnel_images(s);
    pulse_grid_uv(s);
    draw_room(s);
    s.view.current_texture = tunnel_image_1(s);
    s.view.cull_mode = 1;
    draw_grid_mesh_alt_uv(s, sphere_vertices(s));
    begin_layer(s);
    render_tunnel_screen(s);
    end_layer(s);
    blend_pages(s);
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void begin_s8(Show& s) {
    s.anim.shape_param_b = 0;
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s8_line_at);
}

bool frame_s8(Show& s) {
    Anim& a = s.anim;
    if (a.scene_clock >= s8_end) return false;
    copy_clock_to_path(s);
    render_tunnel_images(s);
    pulse_grid_uv(s);
    // The radius swings between 200 and 12200 with the phase shape_param_b.
    a.shape_param_a = wrap_add(round_to_int32(std::cos(a.shape_param_b * 0.01319996) * 6000), 6200);
    build_sphere(s);
    draw_room(s);
    s.view.current_texture = tunnel_image_1(s);
    s.view.cull_mode = 1;
    draw_grid_mesh_alt_uv(s, sphere_vertices(s));
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void begin_s9(Show& s) {
    s.anim.shape_param_a = 200;
    s.anim.shape_param_b = 300;
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s9_line_at);
}

bool frame_s9(Show& s) {
    // Rebuilt every frame, also after tick_s9 has stopped both radii.
    build_ring(s, ring_vertices(s), 17);
    if (s.anim.scene_clock >= s9_end) return false;
    copy_clock_to_path(s);
    render_tunnel_images(s);
    pulse_grid_uv(s);
    draw_room(s);
    s.view.current_texture = tunnel_image_1(s);
    s.view.cull_mode = 0;
    s.view.depth_shift = 13;
    draw_grid_mesh_alt_uv(s, ring_vertices(s));
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void scene_s7(Show& s) {
    begin_s7(s);
    while (play_frame(s, frame_s7)) {
    }
}

void scene_s8(Show& s) {
    begin_s8(s);
    while (play_frame(s, frame_s8)) {
    }
}

void scene_s9(Show& s) {
    begin_s9(s);
    while (play_frame(s, frame_s9)) {
    }
}

} // namespace retrace
