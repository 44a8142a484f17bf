// The scene script: thirteen scenes in a fixed order, each with its tick routine and rate,
// and the table building between the third and the fourth and before the last.
#include <array>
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
    host_charge(s.host, WorkKind::clear_byte, 154244);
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

namespace {

// The script's steps: each step's set-up keeps exactly the statements the script has always
// run before its scene, and the scene's frames follow. The last step ends the show.
void set_up_s1(Show& s) {
    set_tick_routine(s, tick_s1, 60);
    begin_scene(s, 1);
    begin_title(s);
}
void set_up_s2(Show& s) {
    set_tick_routine(s, tick_s2, 13);
    begin_scene(s, 2);
    begin_whiteout(s);
}
void set_up_s3(Show& s) {
    set_tick_routine(s, tick_s3, 31);
    begin_scene(s, 3);
    begin_reveal(s);
}
void set_up_s4(Show& s) {
    Anim& a = s.anim;
    a.scene_clock = 0;
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    set_tick_routine(s, tick_s4, 22);
    begin_scene(s, 4);
    begin_s4(s);
}
void set_up_s5(Show& s) {
    begin_scene(s, 5);
    begin_s5(s);
}
void set_up_s6(Show& s) {
    set_tick_routine(s, tick_s4, 12);
    begin_scene(s, 6);
    begin_s6(s);
}
void set_up_s7(Show& s) {
    begin_scene(s, 7);
    begin_s7(s);
}
void set_up_s8(Show& s) {
    set_tick_routine(s, tick_s4, 18);
    begin_scene(s, 8);
    begin_s8(s);
}
void set_up_s9(Show& s) {
    set_tick_routine(s, tick_s9, 18);
    begin_scene(s, 9);
    begin_s9(s);
}
void set_up_s10(Show& s) {
    Anim& a = s.anim;
    set_tick_routine(s, tick_s4, 20);
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    a.scene_clock = 15500;
    begin_scene(s, 10);
    begin_s10(s);
}
void set_up_s11(Show& s) {
    set_tick_routine(s, tick_s11, 20);
    begin_scene(s, 11);
    begin_s11(s);
}
void set_up_s12(Show& s) {
    Anim& a = s.anim;
    a.anim_frame_a = 0;
    a.anim_frame_b = 60;
    set_tick_routine(s, tick_s12, 21);
    begin_scene(s, 12);
    begin_s12(s);
}
void before_s13(Show& s) {
    pulse_grid_uv(s);
    build_path_finale(s);
}
void set_up_s13(Show& s) {
    s.anim.scene_clock = 0;
    s.view.draw_mode = 1;
    set_tick_routine(s, tick_s2, 46);
    begin_scene(s, 13);
    begin_finale(s);
}

constexpr std::array<ScriptStep, script_step_count> steps = {{
    {set_up_s1, frame_title, 1,
     "the title: strips slide in with the credits, the group's name zooms in"},
    {set_up_s2, frame_whiteout, 2, "the whiteout: the title's last frame burns out to white"},
    {set_up_s3, frame_reveal, 3,
     "the reveal: a negative picture fades in, a positive one is laid over it"},
    {precompute_before_s4, nullptr, 0, "tunnel tables, span animation, paths, torus and grid"},
    {set_up_s4, frame_s4, 4, "the tunnel with a cube wearing its image; the poem begins"},
    {set_up_s5, frame_s5, 5, "the tunnel and the cube go on, the poem's next lines"},
    {set_up_s6, frame_s6, 6, "the tunnel and the cube at a slow pace"},
    {set_up_s7, frame_s7, 7, "inside the large cube, a sphere wearing the first tunnel image"},
    {set_up_s8, frame_s8, 8, "inside the large cube, a sphere that swells and shrinks"},
    {set_up_s9, frame_s9, 9, "inside the large cube, a ring whose tube and radius grow"},
    {set_up_s10, frame_s10, 10, "the ring on its own path, inverting discs flip its colours"},
    {set_up_s11, frame_s11, 11, "the bridge: the kept picture returns, tori pile up over it"},
    {set_up_s12, frame_s12, 12, "the torus on the circle, its tube shrinking, textures traded"},
    {before_s13, nullptr, 0, "the grid's pulse and the finale's path"},
    {set_up_s13, frame_finale, 13, "the finale: greetings on a path of crosses round an open box"},
}};

} // namespace

const std::array<ScriptStep, script_step_count>& script_steps() {
    return steps;
}

int script_step_of_scene(int scene) {
    for (int i = 0; i < script_step_count; ++i)
        if (steps[static_cast<size_t>(i)].scene == scene) return i;
    return -1;
}

void advance_script(Show& s) {
    ScriptPosition& at = s.script;
    if (at.step < 0 || at.step >= script_step_count) shut_down(s);
    const ScriptStep& step = steps[static_cast<size_t>(at.step)];
    if (at.stage == StepStage::set_up) {
        s.observe.script_steps.notify(s, at.step);
        step.set_up(s);
        if (step.frame)
            at.stage = StepStage::frames;
        else
            ++at.step;
        return;
    }
    if (play_frame(s, step.frame)) return;
    at = {at.step + 1, StepStage::set_up};
    if (at.step == script_step_count) {
        // The finale has ended: the show ends with it.
        s.observe.script_finished = true;
        shut_down(s);
    }
}

void resume_script(Show& s) {
    while (true) advance_script(s);
}

void run_script_from(Show& s, int first_step) {
    s.script = {first_step < 0 ? 0 : first_step, StepStage::set_up};
    resume_script(s);
}

void run_script(Show& s) {
    run_script_from(s, 0);
}

} // namespace retrace
