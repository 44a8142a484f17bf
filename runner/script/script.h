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
// before S13). Between two steps the show's whole state is in the Show and the machine, so
// the script can start at any step on a machine that holds the state of that moment.
struct ScriptStep {
    ShowRoutine run = nullptr;
    int scene = 0;          // 1..13, or 0 for a step that builds tables
    const char* about = ""; // a few words on what it shows
};
inline constexpr int script_step_count = 15;
const std::array<ScriptStep, script_step_count>& script_steps();
// The step that runs scene 1..13; -1 for any other number.
int script_step_of_scene(int scene);

[[noreturn]] void run_script(Show& s);
// The script from step `first_step` on (0 is the whole script). Before each step it calls
// s.observe.on_script_step, if set.
[[noreturn]] void run_script_from(Show& s, int first_step);

} // namespace retrace
