// The runner's floor: the frame pacer, the tick routines and the way out that the routines
// above call. The start-up, the scene script and the shut-down stand on every show folder
// and live above them all, in runner/script/.
#pragma once

#include <cstdint>

#include "runner/show.h"

namespace retrace {

void set_tick_routine(Show& s, TickRoutine routine, int32_t rate);
void pace_frame(Show& s);

// Leaves the show through one of s.exits (s.exits.shut_down, s.exits.escape_exit). Both end
// in host_exit and never return; one that is not installed is a fault of the caller.
[[noreturn]] void exit_through(Show& s, ShowRoutine exit);

void tick_s1(Show& s);
void tick_s2(Show& s);
void tick_s3(Show& s);
void tick_s4(Show& s);
void tick_s9(Show& s);
void tick_s11(Show& s);
void tick_s12(Show& s);

// Where the script is: the scene that starts at each step, for the frame log and --from.
inline constexpr const char* scene_names[14] = {"",   "S1", "S2", "S3",  "S4",  "S5",  "S6",
                                                "S7", "S8", "S9", "S10", "S11", "S12", "S13"};

} // namespace retrace
