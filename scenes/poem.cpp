// S4 to S6, the tunnel with a cube that wears the tunnel's own image; the frame loop every
// scene runs (play_frame and the scene's own state); and the pieces every middle scene
// shares: the poem line under the picture, the copies of the clock into the path globals,
// layers drawn into the second page.
//
// S4 draws the small cube straight onto the screen tunnel; S5 draws it into a cleared second
// page and adds that onto the tunnel, black left out; S6 adds the large cube, the room round
// the eye, from a second page that is never cleared, so what earlier frames left there
// stays wherever the cube does not draw.
#include "data/texts.h"
#include "fx2d/blend.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/runner.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "screen/text.h"

namespace retrace {

void begin_scene_state(Show& s, ScenePart first, int32_t line_at) {
    s.scene = SceneState{};
    s.scene.part = first;
    s.scene.line.at = line_at;
}

bool play_frame(Show& s, FrameRoutine frame) {
    if (!frame(s)) return false;
    ++s.scene.part_frames;
    pace_frame(s);
    present_frame(s);
    return true;
}

void advance_poem_line(Show& s, PoemLineAdvance& line) {
    if (line.done || s.anim.scene_clock < line.at) return;
    advance_text_ptr(s, static_cast<int32_t>(poem_line_bytes));
    ++s.observe.text.index;
    line.done = true;
}

bool keystroke_waiting(Show& s) {
    RealModeRegisters r;
    r.eax = 0x0100;
    // Zero set beforehand: a BIOS that does not answer reads as an empty buffer.
    r.flags = cpu_flag_zero;
    host_real_mode_int(s.host, 0x16, r);
    return (r.flags & cpu_flag_zero) == 0;
}

Pixel* tunnel_image_1(Show& s) {
    return s.buffers.tunnel_frame;
}
Pixel* tunnel_image_2(Show& s) {
    return s.buffers.tunnel_frame + texture_pixels;
}

namespace middle {

void copy_clock_to_path(Show& s) {
    s.view.path_time = s.anim.scene_clock;
    s.view.path_offset = s.anim.fx_phase;
}

void begin_layer(Show& s) {
    s.buffers.back_buffer += page_pixels;
}
void end_layer(Show& s) {
    s.buffers.back_buffer -= page_pixels;
}

void next_line(Show& s) {
    advance_text_ptr(s, static_cast<int32_t>(poem_line_bytes));
    ++s.observe.text.index;
}

} // namespace middle

using namespace middle;

namespace {
constexpr int32_t s4_end = 3000;
constexpr int32_t s5_end = 5500;
constexpr int32_t s6_end = 8000;
} // namespace

void begin_s4(Show& s) {
    s.anim.fx_phase = 300;
    s.text.text_x = 25;
    s.text.text_y = 220;
    s.anim.text_ptr = poem_lines.data();
    s.observe.text.index = 0;
    begin_scene_state(s, ScenePart::whole, s4_line_at);
}

bool frame_s4(Show& s) {
    render_tunnel_image_2(s);
    render_tunnel_screen(s);
    // The grid's texture starts to breathe only once the phase is past 500.
    if (static_cast<uint32_t>(s.anim.fx_phase) > 500) pulse_grid_uv(s);
    if (s.anim.scene_clock >= s4_end) return false;
    copy_clock_to_path(s);
    s.view.current_texture = tunnel_image_2(s);
    s.view.depth_shift = 15;
    draw_small_cube(s);
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void begin_s5(Show& s) {
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s5_line_at);
}

bool frame_s5(Show& s) {
    if (s.anim.scene_clock >= s5_end) return false;
    copy_clock_to_path(s);
    render_tunnel_image_2(s);
    render_tunnel_screen(s);
    pulse_grid_uv(s);
    begin_layer(s);
    clear_back_buffer(s);
    s.view.current_texture = tunnel_image_2(s);
    s.view.depth_shift = 15;
    draw_small_cube(s);
    end_layer(s);
    blend_pages_masked(s);
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void begin_s6(Show& s) {
    next_line(s);
    begin_scene_state(s, ScenePart::whole, s6_line_at);
}

bool frame_s6(Show& s) {
    if (s.anim.scene_clock >= s6_end) return false;
    copy_clock_to_path(s);
    render_tunnel_images(s);
    render_tunnel_screen(s);
    pulse_grid_uv(s);
    begin_layer(s);
    s.view.current_texture = tunnel_image_2(s);
    s.view.depth_shift = 13;
    draw_large_cube(s);
    end_layer(s);
    blend_pages(s);
    advance_poem_line(s, s.scene.line);
    draw_text(s);
    return true;
}

void scene_s4(Show& s) {
    begin_s4(s);
    while (play_frame(s, frame_s4)) {
    }
}

void scene_s5(Show& s) {
    begin_s5(s);
    while (play_frame(s, frame_s5)) {
    }
}

void scene_s6(Show& s) {
    begin_s6(s);
    while (play_frame(s, frame_s6)) {
    }
}

} // namespace retrace
