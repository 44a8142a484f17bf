// The scene script: thirteen scenes in a fixed order, each with its tick routine and rate,
// and the table building between the third and the fourth and before the last.
#include <cstring>

#include "fx2d/spans.h"
#include "fx2d/tunnel.h"
#include "render3d/render3d.h"
#include "runner/script/script.h"
#include "scenes/scenes.h"

namespace retrace {

namespace {

// Each scene, and the table the text line it draws comes from.
void begin_scene(Show& s, int32_t number) {
    static constexpr TextKind text_of_scene[14] = {
        TextKind::none, TextKind::none, TextKind::none, TextKind::none,    TextKind::poem,
        TextKind::poem, TextKind::poem, TextKind::poem, TextKind::poem,    TextKind::poem,
        TextKind::none, TextKind::poem, TextKind::poem, TextKind::greeting};
    s.observe.scene_number = number;
    s.observe.text.kind = text_of_scene[number];
}

} // namespace

void precompute_before_s4(Show& s) {
    // The first page and one more row are cleared, then the visible page moves one row on:
    // from here a spare row lies in front of it.
    std::memset(s.buffers.back_buffer, 0, 154244);
    s.buffers.back_buffer += page_width;
    build_tunnel_tables(s);
    build_span_animation(s);
    build_path_circle(s);
    s.anim.shape_param_a = 18000;
    s.anim.shape_param_b = 12000;
    s.anim.shape_param_c = 10000;
    build_torus(s);
    s.view.draw_mode = 8789;
    s.view.object_offset_x = 0;
    s.view.object_offset_z = 0;
    s.view.object_offset_y = 0;
    build_grid_objects(s);
    build_path_main(s);
}

void run_script(Show& s) {
    Anim& a = s.anim;
    set_tick_routine(s, tick_s1, 60);
    begin_scene(s, 1);
    scene_title(s);
    set_tick_routine(s, tick_s2, 13);
    begin_scene(s, 2);
    scene_whiteout(s);
    set_tick_routine(s, tick_s3, 31);
    begin_scene(s, 3);
    scene_reveal(s);

    precompute_before_s4(s);

    a.scene_clock = 0;
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    set_tick_routine(s, tick_s4, 22);
    begin_scene(s, 4);
    scene_s4(s);
    begin_scene(s, 5);
    scene_s5(s);
    set_tick_routine(s, tick_s4, 12);
    begin_scene(s, 6);
    scene_s6(s);
    begin_scene(s, 7);
    scene_s7(s);
    set_tick_routine(s, tick_s4, 18);
    begin_scene(s, 8);
    scene_s8(s);
    set_tick_routine(s, tick_s9, 18);
    begin_scene(s, 9);
    scene_s9(s);
    set_tick_routine(s, tick_s4, 20);
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    a.scene_clock = 15500;
    begin_scene(s, 10);
    scene_s10(s);
    set_tick_routine(s, tick_s11, 20);
    begin_scene(s, 11);
    scene_s11(s);
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    set_tick_routine(s, tick_s12, 21);
    begin_scene(s, 12);
    scene_s12(s);

    pulse_grid_uv(s);
    build_path_finale(s);

    a.scene_clock = 0;
    s.view.draw_mode = 1;
    set_tick_routine(s, tick_s2, 46);
    begin_scene(s, 13);
    scene_finale(s);
    s.observe.script_finished = true;
    shut_down(s);
}

} // namespace retrace
