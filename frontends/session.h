// What both front ends run on a machine: the show, or only its soundtrack.
#pragma once

#include "frontends/run_options.h"
#include "runner/show.h"

namespace retrace::frontends {

// Runs the chosen program on the Show until it ends; returns the exit code. Catches the
// show's exit and the front end's stop request.
int run_program(Show& s, const RunOptions& options);

} // namespace retrace::frontends
