// The top of the show: start-up and the two ways out, and the scene script. It stands on
// every other show folder; nothing in them includes it.
#pragma once

#include <array>

#include "runner/runner.h"

namespace retrace {

// The program's entry: prints, allocates, precomputes, sets the display and the music up
// and runs the script. It never returns: the show ends by host_exit / host_fatal_exit.
[[noreturn]] void start_up(Show& s);
[[noreturn]] void shut_down(Show& s);
[[noreturn]] void escape_exit(Show& s);

// Start-up steps 1 to 10 without the script (asset export and the soundtrack player use
// them): up to the precomputation (steps 1 to 7) or up to the music set-up (1 to 10). The
// first step installs the ways out (s.exits) and the pacer's music clock.
enum class StartUpUntil { precomputation, music };
void start_up_steps(Show& s, StartUpUntil until);

// The steps between S3 and S4 that build tables (the asset export runs them on their own).
void precompute_before_s4(Show& s);

// The script is a fixed sequence of steps: the thirteen scenes, each with its tick routine
// and the globals it starts from, and the two table buildings between them (before S4 and
// before S13). Where the script stands is in the Show (s.script: the step, and whether its
// set-up has run), and so is whatever a scene keeps from frame to frame (s.scene): before
// a step, between its set-up and its first frame, and between any two of its frames the
// show's whole state is in the Show and the machine, so the script can go on from there on
// a machine and Show put back to that moment.
struct ScriptStep {
    // The step's set-up: the tick routine, the globals and the scene's own set-up; the whole
    // of a step that builds tables.
    ShowRoutine set_up = nullptr;
    FrameRoutine frame = nullptr; // the scene's frame routine; null for a table building
    int scene = 0;                // 1..13, or 0 for a step that builds tables
    const char* about = "";       // a few words on what it shows
};
inline constexpr int script_step_count = 15;
const std::array<ScriptStep, script_step_count>& script_steps();
// The step that runs scene 1..13; -1 for any other number.
int script_step_of_scene(int scene);

[[noreturn]] void run_script(Show& s);
// The script from step `first_step` on (0 is the whole script). Before each step it calls
// the watchers of s.observe.script_steps.
[[noreturn]] void run_script_from(Show& s, int first_step);
// The script on from where s.script stands.
[[noreturn]] void resume_script(Show& s);
// The script on by one piece from where s.script stands: a step's set-up (all of a step
// that builds tables), or one frame of the running scene, drawn, paced and presented, or,
// when the scene's end test holds instead, the move to the next step. After the finale it
// ends the show. resume_script is this, over and over.
void advance_script(Show& s);

} // namespace retrace
