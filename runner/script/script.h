// The top of the show: start-up and the two ways out, and the scene script. It stands on
// every other show folder; nothing in them includes it.
#pragma once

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

[[noreturn]] void run_script(Show& s);

} // namespace retrace
