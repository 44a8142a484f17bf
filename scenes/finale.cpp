// S13, the finale: over the picture the reveal left in saved_frame, a ground plane, a ring
// of twenty crosses round an open box and one more cross on its lid, seen by an eye that
// circles the group and, from clock 8000, rolls. The crosses wear a small tunnel window
// rendered afresh every frame, the box the screen texture. A band along the bottom is
// inverted in the title image's shape and the greetings are written into it, one per 60
// ticks; after the last one the scene returns and the show ends.
#include "data/models.h"
#include "data/texts.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/runner.h"
#include "scenes/middle_frame.h"
#include "scenes/scenes.h"
#include "screen/screen.h"
#include "screen/text.h"
#include "texgen/texgen.h"

namespace retrace {

using namespace middle;

namespace {

// The band under the picture takes the title image's shape, 320x45, rows 195 to 239.
constexpr int band_first_row = page_height - title_image_height;
constexpr int band_bytes = title_image_bytes;

constexpr int32_t roll_from = 8000;
constexpr int32_t roll_mode = 1234567890;
constexpr int32_t show_end = 28000;

void set_offsets(Show& s, int32_t x, int32_t y, int32_t z) {
    s.view.object_offset_x = x;
    s.view.object_offset_y = y;
    s.view.object_offset_z = z;
}

// text_ptr is compared as an address: the ticks may move it past the table's end.
bool greetings_done(const Show& s) {
    const auto end = reinterpret_cast<uintptr_t>(greetings.data() + greetings.size());
    return reinterpret_cast<uintptr_t>(s.anim.text_ptr) >= end;
}

} // namespace

void invert_title_band(Show& s) {
    host_charge(s.host, WorkKind::stencil_pixel, band_bytes);
    const uint8_t* image = title_image();
    Pixel* band = s.buffers.back_buffer + band_first_row * page_width;
    for (int i = 0; i < band_bytes; ++i)
        if (image[i] != 0) band[i] = static_cast<Pixel>(~band[i]);
}

void begin_finale(Show& s) {
    s.anim.text_ptr = greetings.data();
    s.observe.text.index = 0;
    build_open_box(s);
    s.view.depth_shift = 15;
    s.view.draw_mode = 1;
    build_crosses(s);
    s.anim.fx_phase = -4800;
    s.anim.greeting_timer = 0;
    begin_scene_state(s, ScenePart::whole);
}

bool frame_finale(Show& s) {
    Buffers& b = s.buffers;
    View& v = s.view;
    render_tunnel_window(s);
    // The roll (scene_clock + fx_phase) jumps in at 4800 tenths of a degree.
    if (s.anim.scene_clock >= roll_from) v.draw_mode = roll_mode;
    copy_page(s, b.back_buffer, b.saved_frame);
    if (s.anim.scene_clock >= show_end) exit_through(s, s.exits.shut_down);
    copy_clock_to_path(s);

    // The large cube's +y face is the ground, 1150 below the eye.
    set_offsets(s, 0, -20162, 0);
    v.cull_mode = 99;
    v.current_texture = b.texture_a;
    draw_grid_mesh(s, large_cube_face(s, CubeFace::pos_y));

    // Both sides of every cross show (cull_mode still 99).
    for (int32_t k = 0; k < cross_position_count; ++k) {
        set_offsets(s, cross_positions[k].x, 0, cross_positions[k].z);
        draw_cross(s, k);
    }

    set_offsets(s, 0, -1150, 0);
    v.current_texture = b.screen_texture;
    draw_open_box(s);

    set_offsets(s, 0, -2050, 0);
    v.current_texture = tunnel_image_1(s);
    v.cull_mode = 99;
    draw_cross(s, 0);

    invert_title_band(s);
    if (greetings_done(s)) return false;
    s.text.text_x = 180;
    s.text.text_y = 210;
    draw_text(s);
    return true;
}

void scene_finale(Show& s) {
    begin_finale(s);
    while (play_frame(s, frame_finale)) {
    }
}

} // namespace retrace
