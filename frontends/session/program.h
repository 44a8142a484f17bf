// What the session runs on a machine: the program (the show, or only its soundtrack), once
// or, with --loop, again after each finale.
#pragma once

#include <functional>
#include <string>

#include "frontends/session/run_options.h"
#include "runner/show.h"

namespace retrace::frontends {

// What runs the script in place of run_script, from its first step on (the seeker does, so
// that it can seek within it). It ends the way run_script does, by the show's exit.
class ScriptRunner {
  public:
    virtual ~ScriptRunner() = default;
    // A run of the program begins (the first, or another after a finale with --loop), before
    // its start-up.
    virtual void begin_run() {}
    [[noreturn]] virtual void run_script() = 0;
};

// Makes the Show of the next run of the program and keeps it: the caller owns it, hooks its
// watchers into it, and may drop the previous one.
using FreshShow = std::function<Show&()>;

// Runs the chosen program on the machine until it ends; returns the exit code. Catches the
// show's exit and the front end's stop request. Each run gets its Show from `fresh_show`;
// with --loop, a run that ended with the finale is followed by Host::end_program and another
// run, as a person at the prompt would start it again. With a script runner (a seeker, bound to the
// one Show `fresh_show` gives), the script runs through it.
int run_program(Host& host, const RunOptions& options, const FreshShow& fresh_show,
                ScriptRunner* script = nullptr);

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
