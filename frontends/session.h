// What both front ends run on a machine: the show, or only its soundtrack.
#pragma once

#include <string>

#include "frontends/run_options.h"
#include "runner/show.h"

namespace retrace::frontends {

class Seeker;

// Runs the chosen program on the Show until it ends; returns the exit code. Catches the
// show's exit and the front end's stop request. With a seeker, the script runs through it.
int run_program(Show& s, const RunOptions& options, Seeker* seeker = nullptr);

// --quiet and a render: the show's own text (its start-up lines) is held back from the
// terminal. Its last line is kept, so that a show that stops with an error ("Not Enough
// Memory") still says why, on standard error, through report().
class HeldBackText {
  public:
    void attach(Host& host);
    // When `code` is not 0: the last line the show printed, as one line on standard error.
    void report(int code) const;

  private:
    std::string last_;
};

} // namespace retrace::frontends
