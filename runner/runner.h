// The demo runner: start-up and the two ways out, the scene script, the tick routines and
// the frame pacer.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

// The program's entry: prints, allocates, precomputes, sets the display and the music up
// and runs the script. It never returns: the show ends by host_exit / host_fatal_exit.
[[noreturn]] void start_up(Show& s);
[[noreturn]] void shut_down(Show& s);
[[noreturn]] void escape_exit(Show& s);

// Start-up steps 1 to 10 without the script (asset export and the soundtrack player use
// them): up to the precomputation (steps 1 to 7) or up to the music set-up (1 to 10).
enum class StartUpUntil { precomputation, music };
void start_up_steps(Show& s, StartUpUntil until);

// The steps between S3 and S4 that build tables (the asset export runs them on their own).
void precompute_before_s4(Show& s);

[[noreturn]] void run_script(Show& s);
void set_tick_routine(Show& s, TickRoutine routine, int32_t rate);
void pace_frame(Show& s);

void tick_s1(Show& s);
void tick_s2(Show& s);
void tick_s3(Show& s);
void tick_s4(Show& s);
void tick_s9(Show& s);
void tick_s11(Show& s);
void tick_s12(Show& s);

// Where the script is: the scene that starts at each step, for the frame log and --from.
inline constexpr const char* scene_names[14] = {"",   "S1", "S2",  "S3",  "S4",  "S5",  "S6",
                                                "S7", "S8", "S9", "S10", "S11", "S12", "S13"};

} // namespace retrace
