// The scenes' times under a run's options: --list-scenes, and the check that a --from time
// lies within the show.
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"

namespace retrace::app {

// A retrace's show time as m:ss.ss (m:ss.sss above 100 Hz), rounded up so that --from with
// it names that retrace again.
std::string show_time_of_retrace(uint64_t retrace, uint32_t retrace_hz);

// --list-scenes: one line per scene (its name, start time, length and what it shows) and the
// show's end, from an unseen run with the command line's options. Returns the exit code.
int list_scenes(const CommandLine& command);

// A --from time must leave at least one frame of the show after it: false, with the message,
// when the show ends first (an unseen run, as far as the time, tells).
bool from_time_within_show(const CommandLine& command, std::string& error);

} // namespace retrace::app
